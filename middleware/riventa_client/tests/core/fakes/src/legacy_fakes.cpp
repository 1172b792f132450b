/*
 * Answers the platform module's and the embedded service's C calls from memory, so that the core
 * can be driven and observed without either. All state lives in one process-wide Fakes record
 * behind one recursive mutex, and handles are keys into its maps. A test sets the results of the
 * next creations there, then steers and inspects the Module or Service filed under a handle. A
 * module has to exist before a service can be created on it. The service's runtime has no thread
 * of its own and advances only when hxis_embedded_process is called.
 */
#include "riventa_core_legacy_fakes/legacy_fakes.h"

#include <stdio.h>
#include <string.h>

namespace legacy_fakes {

// The event is built inside memory_, so it is tied to this object's address; that is why an Event
// can be neither copied nor moved.
Event::Event() { transport_event_create(&event_, memory_, sizeof memory_, nullptr); }
Event::~Event() {
  if (event_) transport_event_destroy(event_);
}
// The wait object belongs to the event and is only lent; it must not be used after this Event is
// gone.
transport_wait_object_t* Event::object() { return transport_event_wait_object(event_); }
void Event::signal() { transport_event_signal(event_); }

Fakes& fakes() {
  static Fakes instance;
  return instance;
}

// Recursive because the fakes lock it and then call record and module, which lock it again. A
// plain mutex would deadlock there.
std::recursive_mutex& mutex() {
  static std::recursive_mutex instance;
  return instance;
}

// Puts the settings and records back to their defaults but leaves uuid_counter running, so that no
// UUID comes up twice in one process.
void reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  Fakes& f = fakes();
  f.uuid_fails = false;
  f.create_result = PLATMOD_ERROR_NO_ERROR;
  f.service_result = HXIS_ERROR_NO_ERROR;
  // Only the pointer is dropped; the response it points to stays with the test that set it.
  f.connect_answer = nullptr;
  f.calls.clear();
  f.modules.clear();
  f.services.clear();
}

// Gives null for an unknown handle. The lock ends with the call, so a test that reads or changes
// the module while other threads run has to hold mutex() itself, and the pointer dies with
// platmod_destroy.
Module* module(platmod_t* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  auto found = fakes().modules.find(handle);
  return found == fakes().modules.end() ? nullptr : found->second.get();
}

Service* service(hxis_t* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  auto found = fakes().services.find(handle);
  return found == fakes().services.end() ? nullptr : found->second.get();
}

// Compares whole names. platmod_has_pending_data and platmod_qlp_stream_supported record nothing,
// so their count stays 0.
size_t count(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  size_t n = 0;
  for (const std::string& call : fakes().calls) n += call == name ? 1 : 0;
  return n;
}

namespace {

void record(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  fakes().calls.push_back(name);
}

}  // namespace

}  // namespace legacy_fakes

using legacy_fakes::fakes;
using legacy_fakes::mutex;

extern "C" {

bool platmod_generate_device_uuid(char* text, size_t capacity) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("platmod_generate_device_uuid");
  // A UUID as text takes 36 characters and a terminator, hence at least 37 bytes.
  if (fakes().uuid_fails || !text || capacity < 37) return false;
  // The fixed part has 24 characters and the counter fills the other 12, so the first UUID ends in
  // 000000000001.
  snprintf(text, capacity, "00000000-0000-4000-8000-%012d", ++fakes().uuid_counter);
  return true;
}

platmod_error_t platmod_create(platmod_t** out, const platmod_config_t* config) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("platmod_create");
  // On a failure set by the test, the out parameter is left untouched and no module is filed.
  if (fakes().create_result != PLATMOD_ERROR_NO_ERROR) return fakes().create_result;
  // The caller's memory block itself serves as the handle. Nothing is written into it; it is only
  // the key under which the state is kept.
  auto* handle = static_cast<platmod_t*>(config->memory);
  auto state = std::make_unique<legacy_fakes::Module>();
  state->url = config->url;
  state->device_id = config->device_id;
  state->memory_size = config->memory_size;
  state->log_context = config->log_context;
  fakes().modules[handle] = std::move(state);
  *out = handle;
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_destroy(platmod_t* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("platmod_destroy");
  // Drops the record and its events, while the memory behind the handle stays with the caller. An
  // unknown handle is also answered with success.
  fakes().modules.erase(handle);
  return PLATMOD_ERROR_NO_ERROR;
}

platmod_error_t platmod_process(platmod_t* handle, int64_t clock_offset_us) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("platmod_process");
  legacy_fakes::Module* m = legacy_fakes::module(handle);
  if (!m) return PLATMOD_ERROR_INTERNAL;
  // The offset is noted before the result is chosen, so passes that the test lets fail are seen
  // too.
  m->process_offsets.push_back(clock_offset_us);
  return m->process_result;
}

int32_t platmod_has_pending_data(platmod_t* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::Module* m = legacy_fakes::module(handle);
  return m && m->pending ? 1 : 0;
}

void platmod_clear_stream_buffers(platmod_t* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("platmod_clear_stream_buffers");
  if (legacy_fakes::Module* m = legacy_fakes::module(handle)) ++m->clear_calls;
}

int32_t platmod_qlp_stream_supported(platmod_t* handle, uint32_t stream_id) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::Module* m = legacy_fakes::module(handle);
  if (!m) return 0;
  // Every question is noted, including those for streams without a set answer, which get 0.
  m->asked_streams.push_back(stream_id);
  auto found = m->streams.find(stream_id);
  return found == m->streams.end() ? 0 : found->second;
}

platmod_error_t platmod_get_wait_objects(platmod_t* handle, platmod_wait_objects_t* objects) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("platmod_get_wait_objects");
  legacy_fakes::Module* m = legacy_fakes::module(handle);
  if (!m) return PLATMOD_ERROR_INTERNAL;
  // Counted before the refusal, so failed attempts show up in get_wait_calls as well.
  ++m->get_wait_calls;
  if (!m->lend_objects) return PLATMOD_ERROR_INTERNAL;
  objects->tracker_transport = m->data.object();
  objects->operation_waiting = m->lock_wanted.object();
  objects->operation_done = m->lock_free.object();
  objects->data_processed = m->data_queued.object();
  objects->services = nullptr;
  // All four events are handed out even when the lock is not lent; only this flag tells the caller
  // the difference.
  objects->lock_lent = m->lock_lent ? 1 : 0;
  return PLATMOD_ERROR_NO_ERROR;
}

void platmod_release_wait_objects(platmod_t* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("platmod_release_wait_objects");
  // Just counted: the lent events belong to the Module and live on until it is destroyed.
  if (legacy_fakes::Module* m = legacy_fakes::module(handle)) ++m->release_calls;
}

HXIS_ERROR hxis_create_embedded(hxis_t** out, platmod_t* handle, const hxis_custom_log_t* logger,
                                const ovren_custom_alloc_t* allocator) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("hxis_create_embedded");
  // Missing arguments are reported before any failure set by the test, so a wrong call cannot hide
  // behind service_result.
  if (!out || !handle || !logger || !allocator) return HXIS_ERROR_INVALID_PARAMETER;
  if (fakes().service_result != HXIS_ERROR_NO_ERROR) return fakes().service_result;
  legacy_fakes::Module* m = legacy_fakes::module(handle);
  if (!m) return HXIS_ERROR_INTERNAL;
  auto state = std::make_unique<legacy_fakes::Service>();
  state->module = handle;
  fake_runtime::Options options;
  // The runtime takes the module's UUID as its name, which is what lets the client find it under
  // the embedded address.
  options.name = m->device_id;
  options.embedded = true;
  options.threaded = false;
  state->runtime = std::make_unique<fake_runtime::FakeRuntime>(options);
  // Has to come before start, so that the first client to connect already gets this answer.
  if (fakes().connect_answer) state->runtime->set_connect_answer(*fakes().connect_answer);
  if (!state->runtime->start()) return HXIS_ERROR_INTERNAL;
  // The address of the Service serves as the handle. It is taken before the move, which hands over
  // ownership and leaves the address as it is.
  auto* service = reinterpret_cast<hxis_t*>(state.get());
  fakes().services[service] = std::move(state);
  *out = service;
  return HXIS_ERROR_NO_ERROR;
}

void hxis_embedded_process(hxis_t* handle) {
  fake_runtime::FakeRuntime* runtime = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex());
    legacy_fakes::record("hxis_embedded_process");
    legacy_fakes::Service* s = legacy_fakes::service(handle);
    if (!s) return;
    ++s->process_calls;
    runtime = s->runtime.get();
  }
  // Pumped outside the lock, so that other fake calls can go on meanwhile. The service therefore
  // must not be destroyed until this returns.
  runtime->process();
}

void hxis_embedded_process_subscriptions(hxis_t* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex());
  legacy_fakes::record("hxis_embedded_process_subscriptions");
  if (legacy_fakes::Service* s = legacy_fakes::service(handle)) ++s->subscription_calls;
}

HXIS_ERROR hxis_destroy(hxis_t* handle) {
  std::unique_ptr<legacy_fakes::Service> state;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex());
    legacy_fakes::record("hxis_destroy");
    auto found = fakes().services.find(handle);
    if (found == fakes().services.end()) return HXIS_ERROR_INVALID_PARAMETER;
    // The service leaves the map under the lock but is stopped after it is released. The runtime
    // is freed only when state goes out of scope, after the stop.
    state = std::move(found->second);
    fakes().services.erase(found);
  }
  state->runtime->stop();
  return HXIS_ERROR_NO_ERROR;
}

}  // extern "C"
