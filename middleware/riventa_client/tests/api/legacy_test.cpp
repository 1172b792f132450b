/*
 * Checks the calls that only a platform module can serve, and how the device behaves with and
 * without one. A table pairs each public call with the module function it should reach and the
 * arguments expected there; one test runs it on a plain runtime device, where the calls must be
 * refused, and another on a device with a module handle. The fake module keeps its recorded calls
 * and planned results in globals, so they are reset before use. Further tests cover texts,
 * receivers, failures, capabilities, reconnection and notifications, where module and runtime both
 * take part.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "call_table.h"
#include "ovren/ovren_advanced.h"
#include "ovren/ovren_internal.h"
#include "ovren/ovren_legacy.h"
#include "platmod_fake.h"
#include "runtime_fixture.h"

namespace {

using api_test::add_to;
using api_test::RuntimeFixture;
using fake_platmod::word;

// Storage that gives the fake module handle a distinct, non-null address. The tests compare that
// address and do not read anything behind it.
uint8_t module_block[64];
platmod_t* const kModule = reinterpret_cast<platmod_t*>(module_block);

// One row of the table. The call wraps the public function with its arguments already filled in,
// so the tests can run all rows in the same loop with nothing but a device.
struct LegacyCall {
  std::string name;    // the public call
  std::string module;  // the module function it reaches
  std::function<ovren_error_t(ovren_device_t*)> call;
  // Empty has two meanings: the call takes nothing more, or its arguments are not compared in the
  // loop, as with string literals, whose addresses the table cannot name.
  std::vector<uintptr_t> args;  // what the module receives after its handle
};

// The outputs live at file scope so that the table can name their addresses and a test can look at
// them after a call, for example to see that a refused call wrote nothing.
char text[512];
int32_t flag;
ovren_display_info_t display_info;
const uint8_t kKey[16] = {1, 2, 3};
int user;
// An address unlike the others in the table, so user data that is dropped or swapped with the
// callback is noticed.
void* const kUser = &user;

// The callbacks and receivers here have empty bodies because only their addresses matter: the
// module is expected to receive the same pointer that the caller passed in.
void record_callback(const void*, void*) {}
void data_receiver(const void*, size_t, void*) {}
void stream_type_receiver(const ovren_stream_type_t*, void*) {}
void column_receiver(const ovren_stream_type_column_t*, void*) {}
void extension_receiver(const ovren_extension_t*, void*) {}
void text_receiver(const char*, void*) {}

// Builds a new table on each call. A new legacy function needs a row here to be covered by both
// the refusal test and the forwarding test.
std::vector<LegacyCall> legacy_calls() {
  return {
      {"ovren_gaze_raw_subscribe",
       "platmod_qlp_gaze_raw_subscribe",
       [](ovren_device_t* d) { return ovren_gaze_raw_subscribe(d, record_callback, kUser); },
       {word(record_callback), word(kUser)}},
      {"ovren_gaze_raw_unsubscribe",
       "platmod_qlp_gaze_raw_unsubscribe",
       [](ovren_device_t* d) { return ovren_gaze_raw_unsubscribe(d); },
       {}},
      {"ovren_foveated_rendering_gaze_point_subscribe",
       "platmod_qlp_foveated_rendering_gaze_point_subscribe",
       [](ovren_device_t* d) { return ovren_foveated_rendering_gaze_point_subscribe(d, record_callback, kUser); },
       {word(record_callback), word(kUser)}},
      {"ovren_foveated_rendering_gaze_point_unsubscribe",
       "platmod_qlp_foveated_rendering_gaze_point_unsubscribe",
       [](ovren_device_t* d) { return ovren_foveated_rendering_gaze_point_unsubscribe(d); },
       {}},
      {"ovren_image_subscribe",
       "platmod_qlp_image_subscribe",
       [](ovren_device_t* d) { return ovren_image_subscribe(d, record_callback, kUser); },
       {word(record_callback), word(kUser)}},
      {"ovren_image_unsubscribe",
       "platmod_qlp_image_unsubscribe",
       [](ovren_device_t* d) { return ovren_image_unsubscribe(d); },
       {}},
      {"ovren_clean_ir_subscribe",
       "platmod_qlp_clean_ir_subscribe",
       [](ovren_device_t* d) { return ovren_clean_ir_subscribe(d, record_callback, kUser); },
       {word(record_callback), word(kUser)}},
      {"ovren_clean_ir_unsubscribe",
       "platmod_qlp_clean_ir_unsubscribe",
       [](ovren_device_t* d) { return ovren_clean_ir_unsubscribe(d); },
       {}},
      {"ovren_get_configuration_key",
       "platmod_qlp_get_configuration_key",
       [](ovren_device_t* d) { return ovren_get_configuration_key(d, text, "key.name"); },
       {}},
      {"ovren_open_realm",
       "platmod_qlp_open_realm",
       [](ovren_device_t* d) { return ovren_open_realm(d, 0x12345678u, kKey, 16); },
       {0x12345678u, word(kKey), 16u}},
      {"ovren_diagnostics_dump_images",
       "platmod_qlp_diagnostics_dump_images",
       [](ovren_device_t* d) { return ovren_diagnostics_dump_images(d, 7u, 0xFFFFFFFFu); },
       {7u, 0xFFFFFFFFu}},
      {"ovren_diagnostics_get_data",
       "platmod_qlp_diagnostics_get_data",
       [](ovren_device_t* d) { return ovren_diagnostics_get_data(d, 3u, data_receiver, kUser); },
       {3u, word(data_receiver), word(kUser)}},
      {"ovren_enumerate_stream_types",
       "platmod_qlp_enumerate_stream_types",
       [](ovren_device_t* d) { return ovren_enumerate_stream_types(d, stream_type_receiver, kUser); },
       {word(stream_type_receiver), word(kUser)}},
      {"ovren_enumerate_stream_type_columns",
       "platmod_qlp_enumerate_stream_type_columns",
       [](ovren_device_t* d) { return ovren_enumerate_stream_type_columns(d, 10u, column_receiver, kUser); },
       {10u, word(column_receiver), word(kUser)}},
      {"ovren_enumerate_extensions",
       "platmod_qlp_enumerate_extensions",
       [](ovren_device_t* d) { return ovren_enumerate_extensions(d, extension_receiver, kUser); },
       {word(extension_receiver), word(kUser)}},
      {"ovren_enumerate_enabled_extensions",
       "platmod_qlp_enumerate_enabled_extensions",
       [](ovren_device_t* d) { return ovren_enumerate_enabled_extensions(d, extension_receiver, kUser); },
       {word(extension_receiver), word(kUser)}},
      {"ovren_enable_extension",
       "platmod_qlp_enable_extension",
       [](ovren_device_t* d) { return ovren_enable_extension(d, 42u); },
       {42u}},
      {"ovren_get_display_info",
       "platmod_qlp_get_display_info",
       [](ovren_device_t* d) { return ovren_get_display_info(d, &display_info); },
       {word(&display_info)}},
      {"ovren_get_gaze_hid_enabled",
       "platmod_qlp_get_gaze_hid_enabled",
       [](ovren_device_t* d) { return ovren_get_gaze_hid_enabled(d, &flag); },
       {word(&flag)}},
      {"ovren_send_statistics",
       "platmod_qlp_send_statistics",
       [](ovren_device_t* d) { return ovren_send_statistics(d, "name", "value"); },
       {}},
      {"ovren_enumerate_illumination_modes",
       "platmod_qlp_enumerate_illumination_modes",
       [](ovren_device_t* d) { return ovren_enumerate_illumination_modes(d, text_receiver, kUser); },
       {word(text_receiver), word(kUser)}},
      {"ovren_set_illumination_mode",
       "platmod_qlp_set_illumination_mode",
       [](ovren_device_t* d) { return ovren_set_illumination_mode(d, "LOWBLINK"); },
       {}},
      {"ovren_get_illumination_mode",
       "platmod_qlp_get_illumination_mode",
       [](ovren_device_t* d) { return ovren_get_illumination_mode(d, text); },
       {word(text)}},
      {"ovren_enumerate_face_types",
       "platmod_qlp_enumerate_face_types",
       [](ovren_device_t* d) { return ovren_enumerate_face_types(d, text_receiver, kUser); },
       {word(text_receiver), word(kUser)}},
      {"ovren_set_face_type",
       "platmod_qlp_set_face_type",
       [](ovren_device_t* d) { return ovren_set_face_type(d, "face"); },
       {}},
      {"ovren_get_face_type",
       "platmod_qlp_get_face_type",
       [](ovren_device_t* d) { return ovren_get_face_type(d, text); },
       {word(text)}},
      {"ovren_get_track_box",
       "platmod_qlp_get_track_box",
       [](ovren_device_t* d) {
         // The box is visible only inside this lambda, so the row cannot state its address and
         // leaves the arguments empty. Being static, it still exists when the recorded call is
         // examined.
         static ovren_track_box_t box;
         return ovren_get_track_box(d, &box);
       },
       {}},
  };
}

// A device on the stand-in runtime that a platform module serves: the public
// calls see the module handle the device keeps, which the stand-ins of the
// module's functions record.
class LegacyTest : public RuntimeFixture {
 protected:
  // The fake's records and planned results are globals and outlive a test. Without the reset, an
  // error planned by one test would make the next one fail.
  void SetUp() override {
    RuntimeFixture::SetUp();
    fake_platmod::reset();
  }
  // The handle does not belong to a real module, so it is taken off the device before the base
  // class tears down. The check covers a test that ended before it had a device.
  void TearDown() override {
    if (device_) device_->platform_module = nullptr;
    RuntimeFixture::TearDown();
  }
  // The handle can only be set once connect() has produced device_. The connection itself
  // therefore runs against the fake runtime, and only later calls see a module.
  void connect_legacy() {
    connect();
    device_->platform_module = kModule;
  }
};

// Uses the base fixture, so the device has no module handle. For the same reason it has to reset
// the fake module itself, which LegacyTest does in its SetUp.
TEST_F(RuntimeFixture, LegacyModuleCallsAreNotSupportedOnARuntime) {
  connect();
  fake_platmod::reset();
  for (const LegacyCall& entry : legacy_calls()) {
    // Cleared for each row, so the count of 1 below refers to this call and not to an earlier one.
    log_.clear();
    // Fills the outputs with a recognisable pattern. Finding it intact after the call proves that
    // a refused call leaves the caller's memory alone.
    memset(text, 0x5A, sizeof text);
    flag = 0x5A5A;
    EXPECT_EQ(entry.call(device_), OVREN_ERROR_NOT_SUPPORTED) << entry.name;
    EXPECT_EQ(log_.count(entry.name), 1u) << entry.name;
    EXPECT_EQ(static_cast<unsigned char>(text[0]), 0x5A) << entry.name;
    EXPECT_EQ(flag, 0x5A5A) << entry.name;
  }
  // The refusal happens inside the client: neither the module nor the runtime hears of any of
  // these calls.
  EXPECT_TRUE(fake_platmod::calls.empty());
  EXPECT_EQ(request_count(), 0u);
  int32_t supported = -1;
  EXPECT_EQ(ovren_internal_capability_supported(device_, 0, &supported), OVREN_ERROR_NOT_SUPPORTED);
}

TEST_F(LegacyTest, EachCallReachesItsModuleFunctionWithItsArgumentsUnchanged) {
  connect_legacy();
  for (const LegacyCall& entry : legacy_calls()) {
    // Each row starts with an empty record, so a size of 1 means the call reached the module
    // exactly once and index 0 is that call.
    fake_platmod::calls.clear();
    ASSERT_EQ(entry.call(device_), OVREN_ERROR_NO_ERROR) << entry.name;
    ASSERT_EQ(fake_platmod::calls.size(), 1u) << entry.name;
    const fake_platmod::Call& got = fake_platmod::calls[0];
    EXPECT_EQ(got.name, entry.module);
    // Has to stop the test here, because the next line reads the first argument.
    ASSERT_FALSE(got.args.empty());
    EXPECT_EQ(got.args[0], word(kModule)) << entry.name;
    if (!entry.args.empty()) {
      // The handle comes first and is skipped. For ovren_open_realm the remainder must be
      // 0x12345678, the address of kKey and 16, in that order.
      EXPECT_EQ(std::vector<uintptr_t>(got.args.begin() + 1, got.args.end()), entry.args) << entry.name;
    }
  }
  EXPECT_EQ(request_count(), 0u) << "nothing goes to the runtime";
  EXPECT_EQ(log_.size(), 0u);
}

TEST_F(LegacyTest, TextsAndKeysAreHandedOverAsTheCallerGaveThem) {
  connect_legacy();
  ASSERT_EQ(ovren_send_statistics(device_, "name", "value"), OVREN_ERROR_NO_ERROR);
  // Arguments are recorded as integers, so a text has to be cast back to a pointer. Index 0 is the
  // handle, which puts the name at 1 and the value at 2. String literals last for the whole
  // program, so reading them after the call is valid.
  EXPECT_STREQ(reinterpret_cast<const char*>(fake_platmod::calls.back().args[1]), "name");
  EXPECT_STREQ(reinterpret_cast<const char*>(fake_platmod::calls.back().args[2]), "value");
  ASSERT_EQ(ovren_get_configuration_key(device_, text, "key.name"), OVREN_ERROR_NO_ERROR);
  // The output buffer comes before the key, in the same order as in the public call, and is
  // compared by address because it is the caller's own buffer.
  EXPECT_EQ(fake_platmod::calls.back().args[1], word(text));
  EXPECT_STREQ(reinterpret_cast<const char*>(fake_platmod::calls.back().args[2]), "key.name");
  ASSERT_EQ(ovren_set_face_type(device_, "face"), OVREN_ERROR_NO_ERROR);
  EXPECT_STREQ(reinterpret_cast<const char*>(fake_platmod::calls.back().args[1]), "face");
}

// Collects what the different receivers are given. Strings and bytes are copied here, so the
// checks do not depend on the module's records after a receiver has returned.
struct Received {
  std::vector<std::string> texts;
  uint32_t stream_type = 0;
  std::string column;
  std::vector<uint8_t> blob;
};

TEST_F(LegacyTest, ReceiversGetTheModulesRecords) {
  connect_legacy();
  Received got;
  ASSERT_EQ(
      ovren_enumerate_stream_types(
          device_,
          [](const ovren_stream_type_t* t, void* r) { static_cast<Received*>(r)->stream_type = t->stream_type; }, &got),
      OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got.stream_type, fake_platmod::kStreamType.stream_id);
  ASSERT_EQ(
      ovren_enumerate_stream_type_columns(
          device_, 1u,
          [](const ovren_stream_type_column_t* c, void* r) { static_cast<Received*>(r)->column = c->description; },
          &got),
      OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got.column, "gaze x");
  ASSERT_EQ(ovren_diagnostics_get_data(
                device_, 1u,
                [](const void* data, size_t size, void* r) {
                  const uint8_t* p = static_cast<const uint8_t*>(data);
                  static_cast<Received*>(r)->blob.assign(p, p + size);
                },
                &got),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got.blob, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(ovren_enumerate_face_types(
                device_, [](const char* t, void* r) { static_cast<Received*>(r)->texts.push_back(t); }, &got),
            OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got.texts, (std::vector<std::string>{"Default"}));
}

TEST_F(LegacyTest, TheModulesFailuresArePassedOnAndLoggedUnderBothNames) {
  connect_legacy();
  // This global is what the fake module functions return from now on, until a test changes it
  // again.
  fake_platmod::result = OVREN_ERROR_ALREADY_SUBSCRIBED;
  EXPECT_EQ(ovren_gaze_raw_subscribe(device_, record_callback, nullptr), OVREN_ERROR_ALREADY_SUBSCRIBED);
  // A single failure leaves two entries, one under the public name and one under the shared helper
  // that forwards to the module.
  EXPECT_EQ(log_.count("ovren_gaze_raw_subscribe"), 1u);
  EXPECT_EQ(log_.count("ovren_perform_with_legacy_qlp_platmod"), 1u);
  fake_platmod::result = OVREN_ERROR_NOT_SUBSCRIBED;
  EXPECT_EQ(ovren_image_unsubscribe(device_), OVREN_ERROR_NOT_SUBSCRIBED);
  fake_platmod::result = OVREN_ERROR_NOT_SUPPORTED;
  EXPECT_EQ(ovren_enumerate_stream_type_columns(device_, 10u, column_receiver, nullptr), OVREN_ERROR_NOT_SUPPORTED);
  // Refused before the module hears of it.
  fake_platmod::calls.clear();
  // Sizes 0 and -1 are both invalid. The size is signed, so a check for zero alone would let -1
  // through.
  EXPECT_EQ(ovren_open_realm(device_, 1u, kKey, 0), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(ovren_open_realm(device_, 1u, kKey, -1), OVREN_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(fake_platmod::calls.empty());
}

TEST_F(LegacyTest, CapabilitiesTheModuleAnswers) {
  connect_legacy();
  // The value the fake module writes as its answer, separate from the error code it returns.
  fake_platmod::answer = 1;
  int32_t supported = 0;
  EXPECT_EQ(ovren_capability_supported(device_, OVREN_CAPABILITY_COMBINED_GAZE_VR, &supported), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(supported, 1);
  // Each capability has a module function of its own, so the recorded name shows that the right
  // one was chosen.
  EXPECT_EQ(fake_platmod::calls.back().name, "platmod_qlp_capability_supported_combined_gaze_vr");
  EXPECT_EQ(ovren_capability_supported(device_, OVREN_CAPABILITY_FACE_TYPE, &supported), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(fake_platmod::calls.back().name, "platmod_qlp_capability_supported_face_type");
  fake_platmod::answer = 0;
  fake_platmod::result = OVREN_ERROR_CONNECTION_FAILED;
  // Capability 0 is refused on a device without a module, as the table test above shows, but with
  // one the question is forwarded and the module's error comes back.
  EXPECT_EQ(ovren_internal_capability_supported(device_, 0, &supported), OVREN_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(fake_platmod::calls.back().name, "platmod_qlp_internal_capability_supported_eyeball_center");
  EXPECT_EQ(supported, 0);
}

TEST_F(LegacyTest, AModuleThatCannotReconnectFailsTheReconnection) {
  connect_legacy();
  // The module reports in its own error type, which the reconnection has to translate into the
  // matching ovren error.
  fake_platmod::reconnect_result = PLATMOD_ERROR_CONNECTION_FAILED;
  EXPECT_EQ(ovren_device_reconnect(device_), OVREN_ERROR_CONNECTION_FAILED);
  // The module is asked first, and its failure ends the reconnection before any connect command is
  // sent.
  EXPECT_EQ(fake_platmod::calls.back().name, "platmod_reconnect");
  EXPECT_EQ(log_.count("ovren_device_reconnect"), 1u);
  EXPECT_EQ(commands(HXP_COMMAND_ENUM_DEVICE_CONNECT), 0u) << "the device itself is not reconnected";
}

struct Notifications {
  int calls = 0;
  // A static member can serve as a plain callback, and the object to count in comes back through
  // the user pointer.
  static void receive(const ovren_notification_t*, void* self) { ++static_cast<Notifications*>(self)->calls; }
};

// The module calls the notifications callback itself: it receives callback
// and user data, and the starts buffer no initial value.
TEST_F(LegacyTest, NotificationsGoToTheModuleAndStartWithoutInitialValues) {
  connect_legacy();
  Notifications got;
  ASSERT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_NO_ERROR);
  ASSERT_EQ(fake_platmod::calls.size(), 1u);
  EXPECT_EQ(fake_platmod::calls[0].name, "platmod_qlp_notifications_subscribe");
  EXPECT_EQ(fake_platmod::calls[0].args,
            (std::vector<uintptr_t>{word(kModule), word(&Notifications::receive), word(&got)}));
  // The work is split: the callback goes to the module, while the runtime is still asked to start
  // notifications for four properties.
  EXPECT_EQ(commands(HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START), 4u);
  // Processing callbacks would deliver anything buffered by the starts, so it has to run before
  // the count of 0 means something.
  EXPECT_EQ(ovren_device_process_callbacks(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(got.calls, 0) << "no initial value was buffered";

  // A second callback is refused before the module is asked.
  fake_platmod::calls.clear();
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_ALREADY_SUBSCRIBED);
  EXPECT_TRUE(fake_platmod::calls.empty());

  // The unsubscribe succeeds after the refused second subscribe, so that refusal did not disturb
  // the first subscription.
  ASSERT_EQ(ovren_notifications_unsubscribe(device_), OVREN_ERROR_NO_ERROR);
  EXPECT_EQ(fake_platmod::calls.back().name, "platmod_qlp_notifications_unsubscribe");
}

TEST_F(LegacyTest, AModuleThatRefusesTheNotificationsCallbackStartsNothing) {
  connect_legacy();
  fake_platmod::result = OVREN_ERROR_ALREADY_SUBSCRIBED;
  Notifications got;
  EXPECT_EQ(ovren_notifications_subscribe(device_, &Notifications::receive, &got), OVREN_ERROR_ALREADY_SUBSCRIBED);
  // This refusal is logged twice under the public name, unlike the raw gaze failure above, whose
  // second entry carries the helper's name.
  EXPECT_EQ(log_.count("ovren_notifications_subscribe"), 2u);
  // The module has to accept the callback before the runtime is involved. In the opposite order, a
  // refusal would leave property notifications running with nobody to receive them.
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
