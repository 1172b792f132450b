/*
 * Checks the texts of the error codes and the log lines built from them. One table drives the name
 * and message checks, and codes outside it exercise the fallback texts. The log tests pass an
 * owner whose callback collects each line in a vector, so a test can compare the returned code,
 * the level and the exact text. Device errors reach that same owner through the pointer at the
 * start of the device record.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error_log.h"
#include "logging/internal_log.h"
#include "ovren/ovren_errors.h"

namespace {

struct Texts {
  int value;
  const char* name;
  const char* message;
};

// Value 2 has no row and 20 is the last, so 2 and 21 serve below as undefined codes.
const Texts kTable[] = {
    {0, "OVREN_ERROR_NO_ERROR", "No error."},
    {1, "OVREN_ERROR_INTERNAL", "Internal error. Not recoverable. Please contact support."},
    {3, "OVREN_ERROR_NOT_SUPPORTED", "Attempt to use a feature which is not supported."},
    {4, "OVREN_ERROR_NOT_AVAILABLE", "No device is available."},
    {5, "OVREN_ERROR_CONNECTION_FAILED", "Connection to the eye tracker was lost or could not be established."},
    {6, "OVREN_ERROR_TIMED_OUT", "The wait timed out after the specified time period."},
    {7, "OVREN_ERROR_ALLOCATION_FAILED", "Memory could not be allocated."},
    {8, "OVREN_ERROR_INVALID_PARAMETER", "API usage error: Invalid parameter."},
    {9, "OVREN_ERROR_CALIBRATION_ALREADY_STARTED", "API usage error: Calibration already started."},
    {10, "OVREN_ERROR_CALIBRATION_NOT_STARTED", "API usage error: Calibration not started."},
    {11, "OVREN_ERROR_ALREADY_SUBSCRIBED", "API usage error: Already subscribed."},
    {12, "OVREN_ERROR_NOT_SUBSCRIBED", "API usage error: Not subscribed."},
    {13, "OVREN_ERROR_OPERATION_FAILED", "Operation failed."},
    {14, "OVREN_ERROR_CONFLICTING_API_INSTANCES", "API usage error: Conflicting API instances."},
    {15, "OVREN_ERROR_CALIBRATION_BUSY", "Another client is currently calibrating the device."},
    {16, "OVREN_ERROR_CALLBACK_IN_PROGRESS",
     "API usage error: An API function was called from within an API callback."},
    {17, "OVREN_ERROR_TOO_MANY_SUBSCRIBERS", "Too many subscribers for requested stream."},
    {18, "OVREN_ERROR_CONNECTION_FAILED_DRIVER", "A connection failure occurred in the halvane driver."},
    {19, "OVREN_ERROR_UNAUTHORIZED", "The caller does not have the rights required for the requested operation."},
    {20, "OVREN_ERROR_FIRMWARE_UPGRADE_IN_PROGRESS", "Tracker firmware upgrade is in progress."},
};

// Lets a test pass a bare number, including one that has no enumerator.
ovren_error_t E(int v) { return static_cast<ovren_error_t>(v); }

TEST(OvrenErrors, EveryNameAndMessage) {
  for (const auto& t : kTable) {
    EXPECT_STREQ(ovren_error_string(E(t.value)), t.name);
    EXPECT_STREQ(ovren_error_message(E(t.value)), t.message);
    EXPECT_STREQ(log_error_string(E(t.value)), t.name);
  }
}

// The number is printed in hex without padding: 21 is 16 + 5, so 0x15. A negative value shows as
// its 32-bit pattern, so -1 gives 0xffffffff.
TEST(OvrenErrors, FallbackTexts) {
  EXPECT_STREQ(ovren_error_string(E(2)), "Undefined ovren error (0x2).");
  EXPECT_STREQ(ovren_error_message(E(2)), "Undefined error (0x2). Please contact support.");
  EXPECT_STREQ(ovren_error_string(E(21)), "Undefined ovren error (0x15).");
  EXPECT_STREQ(ovren_error_message(E(-1)), "Undefined error (0xffffffff). Please contact support.");
}

TEST(OvrenErrors, FallbackBuffersBelongToTheirThread) {
  // Keeps the pointer, not a copy: were the buffer shared between threads, the later call for 99
  // (0x63) would overwrite this text.
  const char* mine = ovren_error_string(E(21));
  std::string other;
  // Copies the text into a string inside the thread, since the thread's buffer need not outlive
  // it.
  std::thread t([&] { other = ovren_error_string(E(99)); });
  t.join();
  EXPECT_STREQ(mine, "Undefined ovren error (0x15).");
  EXPECT_EQ(other, "Undefined ovren error (0x63).");
}

struct Api {
  logging_owner_t owner{};
  std::vector<std::pair<int, std::string>> lines;
  // The callback keeps this object's address, so a copied or moved Api would still log into the
  // original.
  Api() { owner.log = {this, &Api::log}; }
  static void log(void* self, ovren_log_level_t level, const char* text) {
    static_cast<Api*>(self)->lines.emplace_back(static_cast<int>(level), text);
  }
};

// Its address is passed as the device, so api must stay the first field.
struct Device {
  void* api;  // a device record begins with its api
  int other;
};

TEST(ErrorLog, WritesOneLineForNonZeroErrors) {
  Api api;
  EXPECT_EQ(log_api_error(&api.owner, OVREN_ERROR_NO_ERROR, "/src/x.cpp", "ovren_fn", 10), OVREN_ERROR_NO_ERROR);
  EXPECT_TRUE(api.lines.empty());
  EXPECT_EQ(log_api_error(&api.owner, OVREN_ERROR_TIMED_OUT, "/a/b/core.cpp", "ovren_wait_for_callbacks", 77),
            OVREN_ERROR_TIMED_OUT);
  // Stops the test here if no line came, because the next checks index into the vector.
  ASSERT_EQ(api.lines.size(), 1u);
  EXPECT_EQ(api.lines[0].first, 0);
  EXPECT_EQ(api.lines[0].second,
            "core.cpp(77): error \"OVREN_ERROR_TIMED_OUT\" (00000006) in function \"ovren_wait_for_callbacks\"");
  // Backslash paths are cut to the file name too, and the code is padded to eight hex digits, 21
  // becoming 00000015.
  EXPECT_EQ(log_api_error_level(&api.owner, E(21), OVREN_LOG_LEVEL_INFO, "c:\\dir\\w.cpp", "f", 1), E(21));
  ASSERT_EQ(api.lines.size(), 2u);
  EXPECT_EQ(api.lines[1].first, 2);
  EXPECT_EQ(api.lines[1].second, "w.cpp(1): error \"Undefined ovren error (0x15).\" (00000015) in function \"f\"");
}

TEST(ErrorLog, DeviceErrorsUseTheDevicesApi) {
  Api api;
  Device device{&api.owner, 0};
  EXPECT_EQ(log_device_error(&device, OVREN_ERROR_NOT_SUPPORTED, "d.cpp", "ovren_device_create", 5),
            OVREN_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(api.lines.size(), 1u);
  EXPECT_EQ(api.lines[0].second,
            "d.cpp(5): error \"OVREN_ERROR_NOT_SUPPORTED\" (00000003) in function \"ovren_device_create\"");
  // A null device has no api to log to: the result is the invalid-parameter error whatever code
  // was passed, even no error, and the line count stays at one.
  EXPECT_EQ(log_device_error(nullptr, OVREN_ERROR_NO_ERROR, "d.cpp", "f", 1), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(log_device_error(nullptr, OVREN_ERROR_TIMED_OUT, "d.cpp", "f", 1), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(api.lines.size(), 1u);
}

}  // namespace
