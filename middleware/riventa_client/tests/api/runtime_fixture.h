// A device on the stand-in runtime over real pipes, with its api's log lines
// captured. Tests shape the connect answer before connect() and read what the
// runtime received afterwards.
#ifndef RIVENTA_CLIENT_TESTS_API_RUNTIME_FIXTURE_H
#define RIVENTA_CLIENT_TESTS_API_RUNTIME_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/internal_device.h"
#include "fake_runtime/fake_runtime.h"
#include "hxp/hxp_codec.h"
#include "hxp/hxp_message.h"
#include "log_capture.h"
#include "ovren/ovren.h"
#include "ovren/ovren_streams.h"
#include "testsupport/pipe_directory.h"

namespace api_test {

template <typename List>
void add_to(List& list, uint32_t value) {
  list.values[list.count++] = value;
}

class RuntimeFixture : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override {
    ovren_custom_log_t record = log_.record();
    ASSERT_EQ(ovren_api_create(&api_, nullptr, &record), OVREN_ERROR_NO_ERROR);
    fake_runtime::Options options;
    options.name = "Dev1";
    runtime_ = std::make_unique<fake_runtime::FakeRuntime>(options);
    answer_ = runtime_->connect_answer();
  }

  void TearDown() override {
    if (device_) {
      EXPECT_EQ(ovren_device_destroy(device_), OVREN_ERROR_NO_ERROR);
    }
    device_ = nullptr;
    if (runtime_) runtime_->stop();
    if (api_) {
      EXPECT_EQ(ovren_api_destroy(api_), OVREN_ERROR_NO_ERROR);
    }
  }

  // Starts the runtime with answer_ and connects the device; the log starts
  // empty afterwards.
  void connect() {
    runtime_->set_connect_answer(answer_);
    ASSERT_TRUE(runtime_->start());
    ASSERT_EQ(ovren_device_create(api_, runtime_->client_url().c_str(), OVREN_FIELD_OF_USE_INTERACTIVE, &device_),
              OVREN_ERROR_NO_ERROR);
    base_requests_ = runtime_->requests().size();
    log_.clear();
  }

  // Requests of one operation (and, for commands, one command) received since
  // connect().
  std::vector<hxp_message_t> requests(uint32_t operation, uint32_t command = 0) const {
    std::vector<hxp_message_t> found;
    auto all = runtime_->requests();
    for (size_t i = base_requests_; i < all.size(); ++i) {
      const hxp_message_t& m = all[i]->message;
      if (all[i]->timesync || m.operation_enum != operation) continue;
      if (operation == HXP_OPERATION_ENUM_COMMAND_REQUEST && command &&
          m.operation_union.command_request.command_enum != command) {
        continue;
      }
      found.push_back(m);
    }
    return found;
  }
  size_t commands(uint32_t command) const { return requests(HXP_OPERATION_ENUM_COMMAND_REQUEST, command).size(); }
  size_t request_count() const { return runtime_->requests().size() - base_requests_; }

  void push(const hxp_message_t& message) { ASSERT_TRUE(runtime_->push(message)); }

  // Processes until pred holds (the runtime's pushes arrive on its thread).
  template <typename Pred>
  bool process_until(Pred pred) {
    return testsupport::wait_until([&] {
      ovren_device_process_callbacks(device_);
      return pred();
    });
  }

  LogCapture log_;
  ovren_api_t* api_ = nullptr;
  ovren_device_t* device_ = nullptr;
  std::unique_ptr<fake_runtime::FakeRuntime> runtime_;
  hxp_connect_response_t answer_{};
  size_t base_requests_ = 0;
};

inline hxp_message_t gaze_package(float x) {
  hxp_message_t message;
  hxp_message_clear(&message);
  message.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  message.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  message.operation_union.stream_package.stream_union.gaze_point.timestamp_us = 1000;
  message.operation_union.stream_package.stream_union.gaze_point.validity = true;
  message.operation_union.stream_package.stream_union.gaze_point.position = {x, 0.5f};
  return message;
}

}  // namespace api_test

#endif
