// Link-time stand-ins of the legacy platform module and the embedded runtime
// service for the core's tests. The module fakes record their calls and lend
// wake events as wait objects; the service fake serves "hxp-embedded://" +
// the module's UUID with the stand-in runtime's embedded variant, pumped by
// hxis_embedded_process, so that the real HXP client connects to it.
#ifndef RIVENTA_CORE_TESTS_LEGACY_FAKES_H
#define RIVENTA_CORE_TESTS_LEGACY_FAKES_H

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_runtime/fake_runtime.h"
#include "hxis/hxis.h"
#include "platmod_qlp.h"
#include "transport/transport.h"

namespace legacy_fakes {

// One wake event in its own memory.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  transport_wait_object_t* object();
  void signal();

 private:
  alignas(8) unsigned char memory_[TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* event_ = nullptr;
};

struct Module {
  // What platmod_create was given.
  std::string url;
  std::string device_id;
  uint64_t memory_size = 0;
  const void* log_context = nullptr;
  // Answers.
  platmod_error_t process_result = PLATMOD_ERROR_NO_ERROR;
  bool pending = false;
  std::map<uint32_t, int32_t> streams;  // module stream type -> answer (absent: 0)
  bool lend_objects = true;             // platmod_get_wait_objects succeeds
  bool lock_lent = true;                // and lends the tracker lock
  // Observations.
  std::vector<int64_t> process_offsets;
  std::vector<uint32_t> asked_streams;
  int get_wait_calls = 0;
  int release_calls = 0;
  int clear_calls = 0;
  // The lent objects.
  Event data, lock_wanted, lock_free, data_queued;
};

struct Service {
  platmod_t* module = nullptr;
  std::unique_ptr<fake_runtime::FakeRuntime> runtime;
  int process_calls = 0;
  int subscription_calls = 0;
};

// Settings for the next creations, and every call in order by name.
struct Fakes {
  bool uuid_fails = false;
  platmod_error_t create_result = PLATMOD_ERROR_NO_ERROR;
  HXIS_ERROR service_result = HXIS_ERROR_NO_ERROR;
  // Applied to the runtime a service serves, before it starts.
  hxp_connect_response_t* connect_answer = nullptr;
  std::vector<std::string> calls;
  std::map<platmod_t*, std::unique_ptr<Module>> modules;
  std::map<hxis_t*, std::unique_ptr<Service>> services;
  int uuid_counter = 0;
};

// The process-wide record; reset clears it (every module and service must
// be gone by then).
Fakes& fakes();
void reset();
std::recursive_mutex& mutex();
Module* module(platmod_t* handle);
Service* service(hxis_t* handle);
// The calls of one name so far.
size_t count(const std::string& name);

}  // namespace legacy_fakes

#endif
