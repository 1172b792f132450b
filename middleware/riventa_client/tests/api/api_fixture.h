// A test fixture that owns one api whose log lines it captures.
#ifndef RIVENTA_CLIENT_TESTS_API_API_FIXTURE_H
#define RIVENTA_CLIENT_TESTS_API_API_FIXTURE_H

#include <gtest/gtest.h>

#include "log_capture.h"
#include "ovren/ovren.h"

namespace api_test {

class ApiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ovren_custom_log_t record = log_.record();
    ASSERT_EQ(ovren_api_create(&api_, nullptr, &record), OVREN_ERROR_NO_ERROR);
  }
  void TearDown() override {
    if (api_) ovren_api_destroy(api_);
  }
  ovren_api_t* api() { return api_; }
  LogCapture& log() { return log_; }

 private:
  LogCapture log_;
  ovren_api_t* api_ = nullptr;
};

}  // namespace api_test

#endif
