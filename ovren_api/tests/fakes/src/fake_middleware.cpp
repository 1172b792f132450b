/*
 * Answers the middleware client's C functions from one process-wide state that a test scripts
 * beforehand and inspects afterwards. The setters choose what creation, sending and display
 * lookups return; the extern "C" functions read those choices, count what happens and keep the
 * statistics they are given. The state is guarded by a single non-recursive mutex, so nothing that
 * locks it may be called while it is held. Settings and counters carry over between uses until
 * reset() is called.
 */
#include <deque>
#include <mutex>

#include "ovren_api_test_fakes/fake_ovren.h"

struct ovren_middleware_api_t {
  int unused;
};

namespace fake {
namespace middleware {
namespace {

struct State {
  std::mutex mutex;
  ovren_middleware_error_t createResult = OVREN_MIDDLEWARE_ERROR_NO_ERROR;
  // Results for the next creations, front first, each used once; createResult applies while this
  // is empty.
  std::deque<ovren_middleware_error_t> createQueue;
  ovren_middleware_error_t sendResult = OVREN_MIDDLEWARE_ERROR_NO_ERROR;
  // Keyed by device URL. The result is stored beside the info so that a lookup can fail for one
  // display and succeed for another.
  std::map<std::string, std::pair<ovren_middleware_error_t, ovren_middleware_display_info_t>> displays;
  int creates = 0;
  int attempts = 0;
  int destroys = 0;
  int live = 0;
  std::vector<std::pair<std::string, std::string>> sent;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

// The live count is left alone: it tracks handles that still exist, and zeroing it would take it
// to -1 once a handle created earlier is destroyed.
void reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.createResult = OVREN_MIDDLEWARE_ERROR_NO_ERROR;
  s.createQueue.clear();
  s.sendResult = OVREN_MIDDLEWARE_ERROR_NO_ERROR;
  s.displays.clear();
  s.creates = s.attempts = s.destroys = 0;
  s.sent.clear();
}

void setCreateResult(ovren_middleware_error_t r) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().createResult = r;
}

void queueCreateResults(const std::vector<ovren_middleware_error_t>& results) {
  std::lock_guard<std::mutex> lock(state().mutex);
  for (auto r : results) state().createQueue.push_back(r);
}

void setSendResult(ovren_middleware_error_t r) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().sendResult = r;
}

void setDisplayInfo(const std::string& url, ovren_middleware_error_t r, const ovren_middleware_display_info_t& info) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().displays[url] = {r, info};
}

int creates() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().creates;
}
int attempts() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().attempts;
}
int destroys() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().destroys;
}
int live() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().live;
}
std::vector<std::pair<std::string, std::string>> sent() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().sent;
}

}  // namespace middleware
}  // namespace fake

using fake::middleware::state;

extern "C" {

ovren_middleware_error_t ovren_middleware_api_create(const ovren_middleware_custom_alloc_t*,
                                                     const ovren_middleware_custom_log_t*,
                                                     ovren_middleware_api_t** api) {
  if (api == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(state().mutex);
  ++state().attempts;
  ovren_middleware_error_t r = state().createResult;
  // With one error queued and createResult at no error, the first call fails and the second
  // succeeds, leaving attempts at 2 and creates at 1.
  if (!state().createQueue.empty()) {
    r = state().createQueue.front();
    state().createQueue.pop_front();
  }
  // On failure the caller's pointer is left unwritten and only the attempt has been counted.
  if (r != OVREN_MIDDLEWARE_ERROR_NO_ERROR) return r;
  *api = new ovren_middleware_api_t{0};
  ++state().creates;
  ++state().live;
  return r;
}

ovren_middleware_error_t ovren_middleware_api_destroy(ovren_middleware_api_t* api) {
  if (api == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  delete api;
  std::lock_guard<std::mutex> lock(state().mutex);
  ++state().destroys;
  --state().live;
  return OVREN_MIDDLEWARE_ERROR_NO_ERROR;
}

ovren_middleware_error_t ovren_middleware_send_statistics(ovren_middleware_api_t* api,
                                                          const ovren_middleware_statistics_t* statistics) {
  if (api == nullptr || statistics == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(state().mutex);
  // Stored before the result is returned, so a send that is set to fail still appears in sent().
  state().sent.emplace_back(statistics->name, statistics->value);
  return state().sendResult;
}

ovren_middleware_error_t ovren_middleware_get_display_info(ovren_middleware_api_t* api, const char* device_url,
                                                           ovren_middleware_display_info_t* info) {
  if (api == nullptr || info == nullptr) return OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = state().displays.find(device_url != nullptr ? device_url : "");
  // A URL without a setDisplayInfo entry is reported as not available; info is filled only when
  // the stored result is no error.
  if (it == state().displays.end()) return OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE;
  if (it->second.first == OVREN_MIDDLEWARE_ERROR_NO_ERROR) *info = it->second.second;
  return it->second.first;
}

}  // extern "C"
