/*
 * Checks the text platmod_error_string gives for error codes and the API version that C and C++
 * callers see. Codes 0 to 11 must give their enumerator names; the codes tried from 12 up give a
 * formatted text with the value in hex, kept in a buffer that each thread has for itself. The
 * version is read twice, once directly and once through a function compiled as C, so the header is
 * used from both languages.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platmod.h"

extern "C" int platmod_header_check_c(void);

TEST(PlatmodErrors, NamesEveryValue) {
  const char* names[] = {"PLATMOD_ERROR_NO_ERROR",
                         "PLATMOD_ERROR_INTERNAL",
                         "PLATMOD_ERROR_INVALID_PARAMETER",
                         "PLATMOD_ERROR_NOT_SUPPORTED",
                         "PLATMOD_ERROR_NOT_AVAILABLE",
                         "PLATMOD_ERROR_ALREADY_SUBSCRIBED",
                         "PLATMOD_ERROR_NOT_SUBSCRIBED",
                         "PLATMOD_ERROR_CONNECTION_FAILED",
                         "PLATMOD_ERROR_CALIBRATION_IN_PROGRESS",
                         "PLATMOD_ERROR_CALIBRATION_NOT_STARTED",
                         "PLATMOD_ERROR_OPERATION_FAILED",
                         "PLATMOD_ERROR_UNAUTHORIZED"};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(names[i], platmod_error_string(static_cast<platmod_error_t>(i))) << i;
}

TEST(PlatmodErrors, UnknownValuesShareOnePerThreadBuffer) {
  const char* first = platmod_error_string(static_cast<platmod_error_t>(12));
  EXPECT_STREQ("Undefined platmod error (0xc).", first);
  const char* second = platmod_error_string(static_cast<platmod_error_t>(0xffffffffu));
  // Both calls return the same address, so the text behind first has been overwritten and only
  // second may be compared from here on.
  EXPECT_EQ(first, second);
  EXPECT_STREQ("Undefined platmod error (0xffffffff).", second);
  std::string other;
  std::thread([&] { other = platmod_error_string(static_cast<platmod_error_t>(99)); }).join();
  EXPECT_EQ("Undefined platmod error (0x63).", other);
  // The other thread formatted 99 as 0x63 in its own buffer, so this thread's last text must be
  // unchanged.
  EXPECT_STREQ("Undefined platmod error (0xffffffff).", second);
}

TEST(PlatmodErrors, ApiVersionAndCHeader) {
  EXPECT_EQ(56, platmod_get_api_version());
  EXPECT_EQ(56, platmod_header_check_c());
}
