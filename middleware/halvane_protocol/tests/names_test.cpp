/*
 * Pins the texts that the codec's lookup functions return and the state in which a message is left
 * by clearing. The count value that closes an enum still has a name, as operation 12 does, while
 * 13 gets a fallback text with the number in hex. That text is built in a buffer, so a pointer
 * returned earlier is checked again after another table has been asked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hxp/hxp_codec.h"

namespace {

TEST(Names, KnownValues) {
  EXPECT_STREQ(hxp_error_text(HXP_ERROR_BUFFER_TOO_SMALL), "HXP_ERROR_BUFFER_TOO_SMALL");
  EXPECT_STREQ(hxp_error_string(HXP_ERROR_NO_ERROR), "HXP_ERROR_NO_ERROR");
  EXPECT_STREQ(hxp_error_enum_string(HXP_ERROR_ENUM_CONNECTION_FAILED), "HXP_ERROR_ENUM_CONNECTION_FAILED");
  EXPECT_STREQ(hxp_error_enum_string(19), "HXP_ERROR_ENUM_UNAUTHORIZED");
  EXPECT_STREQ(hxp_operation_string(HXP_OPERATION_ENUM_COMMAND_RESPONSE), "HXP_OPERATION_ENUM_COMMAND_RESPONSE");
  EXPECT_STREQ(hxp_operation_string(12), "HXP_OPERATIONCOUNT");
  EXPECT_STREQ(hxp_stream_string(HXP_STREAM_ENUM_GAZE_POINT), "HXP_STREAM_ENUM_GAZE_POINT");
  EXPECT_STREQ(hxp_stream_string(32), "HXP_STREAMCOUNT");
  EXPECT_STREQ(hxp_compound_stream_string(4), "HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED");
  EXPECT_STREQ(hxp_compound_stream_string(5), "HXP_COMPOUNDSTREAMCOUNT");
  EXPECT_STREQ(hxp_property_string(24), "HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL");
  EXPECT_STREQ(hxp_property_string(25), "HXP_PROPERTYCOUNT");
  // Two names for one value; a switch that lists both would not compile.
  EXPECT_EQ(HXP_COMMAND_ENUM_NOTIFICATION_START, HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START);
  EXPECT_EQ(HXP_COMMAND_ENUM_NOTIFICATION_STOP, HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP);
}

TEST(Names, EachTableKeepsItsOwnFallback) {
  // This table's fallback is a fixed text without the number, unlike the one for the same code
  // below.
  EXPECT_STREQ(hxp_error_text(6), "Unknown transport error");
  EXPECT_STREQ(hxp_error_string(6), "Undefined hxp error (0x6).");
  // 17 is a gap inside the enum, since 19 has a name.
  EXPECT_STREQ(hxp_error_enum_string(17), "Undefined hxp_enum error (0x11).");
  EXPECT_STREQ(hxp_error_enum_string(25), "Undefined hxp_enum error (0x19).");
  EXPECT_STREQ(hxp_operation_string(13), "Undefined hxp operation (0xd).");
  EXPECT_STREQ(hxp_stream_string(0xabc), "Undefined hxp stream (0xabc).");
  EXPECT_STREQ(hxp_compound_stream_string(9), "Undefined hxp stream (0x9).");
  EXPECT_STREQ(hxp_property_string(26), "Undefined hxp property (0x1a).");
  // Separate buffers: one table's fallback does not overwrite another's.
  const char* stream = hxp_stream_string(40);
  const char* property = hxp_property_string(40);
  // Compared after both calls: with a shared buffer the stream text would now read as the
  // property's.
  EXPECT_EQ(std::string(stream), "Undefined hxp stream (0x28).");
  EXPECT_EQ(std::string(property), "Undefined hxp property (0x28).");
  EXPECT_STREQ(hxp_error_enum_string(0xffffffffu), "Undefined hxp_enum error (0xffffffff).");
}

TEST(Names, ClearingAMessage) {
  hxp_message_t m;
  // Filled with 0xab first, so that the zeros below must come from the call.
  std::memset(&m, 0xab, sizeof m);
  EXPECT_EQ(hxp_message_clear(&m), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(m.operation_enum, uint32_t{HXP_OPERATION_ENUM_INVALID_OPERATION});
  EXPECT_EQ(m.transaction_id, 0u);
  EXPECT_EQ(m.operation_union.invalid_operation.error, 0u);
  EXPECT_EQ(hxp_message_clear(nullptr), HXP_ERROR_INVALID_PARAMETER);
}

}  // namespace
