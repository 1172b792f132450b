// A module started against the simulated tracker (and, when asked, the
// simulated services process) over real pipes, with a captured log.
#ifndef LEGACY_QLP_PLATMOD_FIXTURE_H
#define LEGACY_QLP_PLATMOD_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/log_format.h"
#include "platmod.h"
#include "platmod_internal.h"
#include "sim_services/sim_services.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/failing_allocator.h"
#include "testsupport/pipe_directory.h"

namespace platmod_test {

// The owner record every module line goes to, with the failing test
// allocator.
struct Owner {
  logging_owner_t base;
  testsupport::FailingAllocator heap;
  std::mutex mutex;
  std::vector<std::string> lines;

  Owner() {
    // The module's config takes its allocator from this record, so a test can make a chosen
    // allocation inside the module fail.
    base.allocator = heap.record<ovren_custom_alloc_t>();
    base.log.log_context = this;
    // A lambda without captures converts to the plain function pointer the record needs; the owner
    // therefore comes back through log_context.
    base.log.log_func = [](void* context, ovren_log_level_t, const char* text) {
      Owner* owner = static_cast<Owner*>(context);
      // logged and line_count take the same lock, so a line may arrive on one thread while a test
      // searches the list on another.
      std::lock_guard<std::mutex> lock(owner->mutex);
      owner->lines.push_back(text);
    };
  }

  bool logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  size_t line_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.size();
  }
};

inline void ignore_log(uint32_t, const char*, void*) {}

struct DeviceReport {
  int count = 0;
  // Starts with all bits set, so a report for device 0 can be told from no report at all.
  uint64_t device = ~0ull;
  std::unique_ptr<platmod_device_list_changed_data_t> record{new platmod_device_list_changed_data_t()};
};

inline void on_device(platmod_t*, uint64_t device, const platmod_device_list_changed_data_t* data, void* user) {
  auto* report = static_cast<DeviceReport*>(user);
  ++report->count;
  report->device = device;
  *report->record = *data;
}

inline bool has_id(const platmod_id_list_t& list, int32_t id) {
  for (uint32_t i = 0; i < list.count; ++i)
    if (list.ids[i] == id) return true;
  return false;
}

// Copies just the used part of the array and keeps its order, so tests that compare the result
// check the order of the ids too.
inline std::vector<int32_t> ids(const platmod_id_list_t& list) {
  return std::vector<int32_t>(list.ids, list.ids + list.count);
}

// Tests start the simulators first and the module after them, because platmod_start connects to
// the tracker before it returns. The module uses block_ as its memory, so the block must outlive
// it.
class PlatmodTest : public testsupport::PipeDirectoryTest {
 protected:
  // The module is stopped before it is destroyed, and both happen while the simulators still run.
  // A test that has destroyed the module itself must set module_ to null, or it would be destroyed
  // a second time here.
  void TearDown() override {
    if (started_) platmod_stop(module_);
    if (module_ != nullptr) platmod_destroy(module_);
    if (services_) services_->stop();
    if (sim_) sim_->stop();
  }

  void start_sim(sim::Options options = sim::Options()) {
    // Must match the name at the end of url_, or the module finds no tracker; a name set by the
    // caller is overwritten.
    options.pipe_name = "sim";
    sim_.reset(new sim::SimTracker(options));
    ASSERT_TRUE(sim_->start());
  }

  void start_services() {
    services_.reset(new sim_services::Simulator());
    ASSERT_TRUE(services_->start());
  }

  platmod_config_t config() {
    platmod_config_t c;
    // Fields not set below stay zero, so a test changes only the ones it is about.
    memset(&c, 0, sizeof c);
    c.log_context = &owner_.base;
    c.allocator = owner_.base.allocator;
    c.url = url_.c_str();
    c.device_id = "device-1";
    c.memory = block_.get();
    c.memory_size = PLATMOD_CORE_BLOCK_SIZE;
    return c;
  }

  platmod_error_t create() {
    platmod_config_t c = config();
    return platmod_create(&module_, &c);
  }

  platmod_error_t create_and_start() {
    platmod_error_t created = create();
    if (created != PLATMOD_ERROR_NO_ERROR) return created;
    platmod_device_list_changed_t changed{on_device, &report_};
    platmod_logging_t logging{ignore_log, nullptr, nullptr};
    platmod_error_t result = platmod_start(module_, &changed, &logging);
    // Set even when platmod_start failed, so TearDown also stops a module that got only part of
    // the way; a failed create returns earlier and leaves it false.
    started_ = true;
    return result;
  }

  // Runs process steps, waiting on the module's wait objects in between,
  // until the condition holds or the deadline passes.
  bool process_until(const std::function<bool()>& condition, int timeout_ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      // The result is ignored, so stepping goes on through errors. A condition that is about the
      // result has to call platmod_process itself.
      platmod_process(module_, clock_offset_us_);
      // Tested before the deadline, so at least one step and one check happen even with a timeout
      // of 0.
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      platmod_wait_objects_t objects;
      if (platmod_get_wait_objects(module_, &objects) == PLATMOD_ERROR_NO_ERROR) {
        transport_wait_object_t* list[2] = {objects.tracker_transport, objects.services};
        uint32_t index = 0;
        // The services entry is null without a services process, and then only the first entry of
        // the list is waited on.
        transport_wait(list, objects.services != nullptr ? 2 : 1, 10000, &index);
        // Each successful platmod_get_wait_objects is paired with one release before the next
        // step.
        platmod_release_wait_objects(module_);
      }
    }
  }

  platmod_t* raw() { return module_; }

  Owner owner_;
  std::string url_ = "ovren-qlp://sim";
  // An array of 64-bit words gives the block 8-byte alignment, and the trailing parentheses zero
  // it. Dividing by 8 turns the size in bytes into a number of words.
  std::unique_ptr<uint64_t[]> block_{new uint64_t[PLATMOD_CORE_BLOCK_SIZE / 8]()};
  std::unique_ptr<sim::SimTracker> sim_;
  std::unique_ptr<sim_services::Simulator> services_;
  platmod_t* module_ = nullptr;
  bool started_ = false;
  DeviceReport report_;
  // Passed to each step of process_until. Records delivered in system time carry the device time
  // plus this value: 1000000 with an offset of 7000 becomes 1007000.
  int64_t clock_offset_us_ = 0;
};

// A gaze record with both eyes valid at a display point.
inline tracker_gaze_data_t gaze_at(int64_t timestamp_us, float x, float y, uint32_t left_validity = 0,
                                   uint32_t right_validity = 0) {
  tracker_gaze_data_t g;
  // What is not set below stays zero, including the combined point and the extras. For the two
  // eyes a validity of 0 means valid; the tests pass 4 for an eye that is not.
  memset(&g, 0, sizeof g);
  g.timestamp_us = timestamp_us;
  g.left_gaze_point_2d[0] = x;
  g.left_gaze_point_2d[1] = y;
  g.right_gaze_point_2d[0] = x;
  g.right_gaze_point_2d[1] = y;
  g.left_validity = left_validity;
  g.right_validity = right_validity;
  g.left_gaze_origin[2] = 600;
  g.right_gaze_origin[2] = 600;
  return g;
}

// Calls the module's receiving function directly on the test's thread, so exact time stamps can be
// queued without the simulated tracker. Subscribers hear of the record in a later platmod_process.
inline void feed(platmod_t* module, const tracker_gaze_data_t& gaze) {
  platmod_impl::receive_gaze_data_tracker(module, &gaze);
}

// Returns 1 when the module took the frame and 0 when it dropped it.
inline uint32_t feed_frame(platmod_t* module, const tracker_image_t& frame, const void* bytes) {
  return platmod_impl::receive_image_tracker(module, &frame, bytes);
}

}  // namespace platmod_test

#endif
