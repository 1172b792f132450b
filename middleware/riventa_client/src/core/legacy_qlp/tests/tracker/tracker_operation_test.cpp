// Device operations against the simulated tracker: results, refusals,
// version gates and the bytes that go out.
#include "tracker_internal.h"
#include "tracker_test_fixture.h"

namespace tracker_test {
namespace {

// Runs device operations end to end against the simulated tracker. A test starts the simulator,
// creates the tracker, calls operations, and then looks at the returned values or at the requests
// the simulator recorded, down to their bytes. Answers that arrive through callbacks are gathered
// in globals by the collect functions. These globals outlive a single test, so a test clears a
// list or counter before the call it measures. Refusals set on the simulator and the protocol
// version in its options steer the error paths.
std::vector<std::string> g_texts;
void collect_text(const void* record, void*) { g_texts.push_back(static_cast<const char*>(record)); }

std::vector<tracker_stream_type_t> g_types;
// Copies the record by value, so the list stays usable after the enumeration has returned.
void collect_type(const void* record, void*) { g_types.push_back(*static_cast<const tracker_stream_type_t*>(record)); }

std::vector<tracker_stream_type_column_t> g_columns;
void collect_column(const void* record, void*) {
  g_columns.push_back(*static_cast<const tracker_stream_type_column_t*>(record));
}

std::vector<uint8_t> g_blob;
int g_blob_calls = 0;
// Replaces the former content instead of appending, so g_blob holds the latest delivery. The call
// counter shows whether an answer came whole or in pieces, which the bytes alone would not tell.
void collect_blob(const void* data, uint64_t size, void*) {
  auto* bytes = static_cast<const uint8_t*>(data);
  g_blob.assign(bytes, bytes + size);
  ++g_blob_calls;
}

// Walks through the read operations on one connection, so each answer must also leave the
// connection fit for the next request.
TEST_F(TrackerFixture, DeviceDescriptionOperations) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);

  tracker_device_info_t info;
  ASSERT_EQ(tracker_get_device_info(tracker_, &info), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(info.model, "SIM-T4");
  EXPECT_STREQ(info.value_2, "ST4-000123");
  EXPECT_STREQ(info.platform, "simulated");
  EXPECT_STREQ(info.value_4, "1.2.3");

  tracker_properties_t properties;
  ASSERT_EQ(tracker_get_properties(tracker_, &properties), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(properties.property_0, "SIM tracker model");
  EXPECT_EQ(properties.property_1_present, 1u);
  EXPECT_EQ(properties.property_1, 1u);
  // A property whose value is 0 is still present, while property 4 is absent. The present flag
  // tells the two apart, not the value.
  EXPECT_EQ(properties.property_5, 0u);
  EXPECT_EQ(properties.property_5_present, 1u);
  EXPECT_EQ(properties.property_4_present, 0u);
  EXPECT_STREQ(properties.property_9, "sim platform");

  tracker_status_t status;
  ASSERT_EQ(tracker_get_status(tracker_, &status), TRACKER_ERROR_NO_ERROR);  // key 4 "true" is skipped
  EXPECT_EQ(status.calibration_id_present, 1u);
  // The device sends this as text with a hex prefix: 1 * 16 + 15 = 31. A decimal reader would stop
  // at the x and give 0.
  EXPECT_EQ(status.calibration_id, 31u);  // "0x1F"
  EXPECT_EQ(status.device_paused_present, 1u);
  EXPECT_EQ(status.exclusive_mode_present, 0u);
  EXPECT_EQ(tracker_get_status(tracker_, nullptr), TRACKER_ERROR_INVALID_PARAMETER);

  tracker_capabilities_t capabilities;
  ASSERT_EQ(tracker_get_capabilities(tracker_, &capabilities), TRACKER_ERROR_NO_ERROR);
  const uint32_t flags[6] = {1, 0, 1, 0, 0, 0};
  // The index is printed on failure, as the flags are bare zeros and ones.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(capabilities.flags[i], flags[i]) << i;

  // Drops what an earlier test in the same process may have left, or the size below would be off.
  g_types.clear();
  ASSERT_EQ(tracker_enumerate_stream_types(tracker_, collect_type, nullptr), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(g_types.size(), 2u);
  EXPECT_EQ(g_types[0].stream_type, TRACKER_STREAM_TYPE_GAZE);
  EXPECT_EQ(g_types[1].stream_type, TRACKER_STREAM_TYPE_PRESENCE);
  EXPECT_STREQ(g_types[1].name, "presence");

  g_columns.clear();
  ASSERT_EQ(tracker_enumerate_stream_type_columns(tracker_, TRACKER_STREAM_TYPE_PRESENCE, collect_column, nullptr),
            TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(g_columns.size(), 2u);
  EXPECT_STREQ(g_columns[0].name, "presence column");  // the request named the presence stream
  EXPECT_EQ(g_columns[1].column_id, 2u);
  EXPECT_EQ(g_columns[1].value_3, 20u);

  tracker_track_box_t box;
  ASSERT_EQ(tracker_get_track_box(tracker_, &box), TRACKER_ERROR_NO_ERROR);
  EXPECT_FLOAT_EQ(box.points[7].z, 800);

  // Written first and read back next, so the values below come from this call and not from the
  // simulator's defaults.
  tracker_display_area_t area = {{-0.3f, 0.2f, 0.0f}, {0.3f, 0.2f, 0.0f}, {-0.3f, 0.0f, 0.05f}};
  ASSERT_EQ(tracker_set_display_area(tracker_, &area), TRACKER_ERROR_NO_ERROR);
  tracker_display_area_t back;
  ASSERT_EQ(tracker_get_display_area(tracker_, &back), TRACKER_ERROR_NO_ERROR);
  // The tolerance absorbs rounding on the way out and back; 0.3 and 0.05 have no exact binary
  // form.
  EXPECT_NEAR(back.top_right.x, 0.3f, 1e-5);
  EXPECT_NEAR(back.bottom_left.z, 0.05f, 1e-5);

  uint32_t writable = 0;
  ASSERT_EQ(tracker_display_area_writable(tracker_, &writable), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(writable, 1u);

  tracker_geometry_mounting_t mounting;
  ASSERT_EQ(tracker_get_geometry_mounting(tracker_, &mounting), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(mounting.value_1, 2u);
  EXPECT_FLOAT_EQ(mounting.value_3, -1.25f);
  EXPECT_FLOAT_EQ(mounting.point_4.y, -10);

  tracker_config_key_t key;
  ASSERT_EQ(tracker_get_configuration_key(tracker_, &key, "some.key"), TRACKER_ERROR_NO_ERROR);
  uint32_t key_value = 0;
  // The value is raw bytes, so the number is copied out of it instead of being read through a cast
  // pointer.
  memcpy(&key_value, key.value, 4);
  EXPECT_EQ(key_value, 42u);
  // The key name is required: null is refused as a bad parameter.
  EXPECT_EQ(tracker_get_configuration_key(tracker_, &key, nullptr), TRACKER_ERROR_INVALID_PARAMETER);
}

// Setters are followed by their getters, so a value has to survive the trip to the device and
// back.
TEST_F(TrackerFixture, SettingsAndCommands) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);

  ASSERT_EQ(tracker_set_output_frequency(tracker_, 90.5f), TRACKER_ERROR_NO_ERROR);
  float frequency = 0;
  ASSERT_EQ(tracker_get_output_frequency(tracker_, &frequency), TRACKER_ERROR_NO_ERROR);
  EXPECT_FLOAT_EQ(frequency, 90.5f);

  ASSERT_EQ(tracker_set_frequencies(tracker_, 120, 1200), TRACKER_ERROR_NO_ERROR);
  uint32_t output = 0, sample = 0;
  ASSERT_EQ(tracker_get_frequencies(tracker_, &output, &sample), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(output, 120u);
  EXPECT_EQ(sample, 1200u);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  ASSERT_EQ(tracker_enumerate_frequencies(
                tracker_,
                [](uint32_t o, uint32_t s, void* user) {
                  // The callback is a plain function pointer, so the lambda cannot capture; the
                  // vector travels through the user pointer.
                  static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(user)->emplace_back(o, s);
                },
                &pairs),
            TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], std::make_pair(120u, 1200u));
  // Without a callback there is nowhere to deliver pairs, and the call is refused.
  EXPECT_EQ(tracker_enumerate_frequencies(tracker_, nullptr, nullptr), TRACKER_ERROR_INVALID_PARAMETER);

  // Names are cut, not refused: of the 80 characters, 63 come back, which with the terminator fill
  // the 64-byte buffer.
  ASSERT_EQ(tracker_set_device_name(tracker_, std::string(80, 'n').c_str()), TRACKER_ERROR_NO_ERROR);
  char name[64];
  ASSERT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(std::string(name), std::string(63, 'n'));

  // Taken before the calls so that the count below measures these two operations alone.
  const uint32_t ids_before = sim_->request_count(1800);
  ASSERT_EQ(tracker_set_lowblinkmode(tracker_, 1), TRACKER_ERROR_NO_ERROR);
  uint32_t mode = 0;
  ASSERT_EQ(tracker_get_lowblinkmode(tracker_, &mode), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(mode, 1u);
  // Both the set and the get go out as request 1800, hence two more.
  EXPECT_EQ(sim_->request_count(1800), ids_before + 2);
  // The refusal stays in force until it is set back to 0, so it also meets later requests with
  // this code.
  sim_->refuse(1800, sim::kErrorNotSupported);
  EXPECT_EQ(tracker_get_lowblinkmode(tracker_, &mode), TRACKER_ERROR_NOT_SUPPORTED);
  // Request 1920 has gone out once by now, although 1800 was used three times.
  EXPECT_EQ(sim_->request_count(1920), 1u);
  // Lifts the refusal; a word of 0 means that the request is answered normally again.
  sim_->refuse(1800, 0);

  g_texts.clear();
  ASSERT_EQ(tracker_enumerate_illumination_modes(tracker_, collect_text, nullptr), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(g_texts, (std::vector<std::string>{"Default", "LOWBLINK"}));
  ASSERT_EQ(tracker_set_face_type(tracker_, "Small"), TRACKER_ERROR_NO_ERROR);
  char face[64];
  ASSERT_EQ(tracker_get_face_type(tracker_, face), TRACKER_ERROR_NO_ERROR);
  EXPECT_STREQ(face, "Small");

  ASSERT_EQ(tracker_set_enabled_eye(tracker_, 0), TRACKER_ERROR_NO_ERROR);  // sent as 3
  uint32_t eye = 0;
  ASSERT_EQ(tracker_get_enabled_eye(tracker_, &eye), TRACKER_ERROR_NO_ERROR);
  // Reads back 3, not the 0 that was passed: the getter reports what the device was sent.
  EXPECT_EQ(eye, 3u);

  std::vector<tracker_extension_t> extensions;
  ASSERT_EQ(tracker_enumerate_extensions(
                tracker_,
                [](const void* record, void* user) {
                  // The record is copied into the caller's vector, reached through the user
                  // pointer as the lambda captures nothing.
                  static_cast<std::vector<tracker_extension_t>*>(user)->push_back(
                      *static_cast<const tracker_extension_t*>(record));
                },
                &extensions),
            TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(extensions.size(), 1u);
  EXPECT_STREQ(extensions[0].name, "lowblink");

  // A command bigger than the inline send buffer, echoed back from the blob buffer.
  std::vector<uint8_t> command(5000);
  // Multiplying by 7 makes neighbouring bytes differ by more than one, and the cast keeps the low
  // byte: index 37 gives 259, stored as 3. Lost or shifted bytes then show in the comparison.
  for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i * 7);
  g_blob_calls = 0;
  ASSERT_EQ(tracker_send_custom_command(tracker_, command.data(), command.size(), collect_blob, nullptr),
            TRACKER_ERROR_NO_ERROR);
  // One call with all 5000 bytes: a large answer is put together before it is handed over.
  EXPECT_EQ(g_blob_calls, 1);
  EXPECT_EQ(g_blob, command);
  // The size must be refused before the data is read, since the buffer holds just 5000 bytes. The
  // low 32 bits of 2^33 are zero, so a size narrowed too early would pass for an empty command.
  EXPECT_EQ(tracker_send_custom_command(tracker_, command.data(), uint64_t(1) << 33, collect_blob, nullptr),
            TRACKER_ERROR_INVALID_PARAMETER);

  ASSERT_EQ(tracker_diagnostics_get_data(tracker_, 1, collect_blob, nullptr), TRACKER_ERROR_NO_ERROR);
  // g_blob was replaced by this answer, so the 5000 bytes of the command do not count here.
  EXPECT_EQ(g_blob.size(), 64u);
  EXPECT_EQ(tracker_diagnostics_dump_images(tracker_, 1, 2), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_pause_device(tracker_), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_power_save_activate(tracker_), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_force_frame_sequence(tracker_, 1, 2), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_set_algo_box_mode(tracker_, 3), TRACKER_ERROR_NO_ERROR);
}

// The operations whose answer is their result or a short value: each reaches
// the device once, with its code and its parameters last in the request.
TEST_F(TrackerFixture, OperationsReachTheDeviceWithTheirCodeAndParameters) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // Layout of a number in a request: a type byte, a 4-byte length with the high byte first, then
  // the value. Here that is type 2, length 4, value 0.
  const std::vector<uint8_t> u32_0 = {2, 0, 0, 0, 4, 0, 0, 0, 0};
  // The two discard calls take no such argument, yet their requests end in a 3 that the client
  // adds itself.
  const std::vector<uint8_t> u32_3 = {2, 0, 0, 0, 4, 0, 0, 0, 3};
  // The same layout with type 4 and 8 bytes of value. It ends the lens request because the last
  // coordinate of lens is 0.
  const std::vector<uint8_t> f22_zero = {4, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 3.0 in the second point is there to be overwritten: the case that reads the configuration
  // runs after the one that sets it.
  tracker_lens_config_t lens = {{{1.0f, 0.0f, -2.0f}, {0.5f, 3.0f, 0.0f}}};
  char mode[64] = {};
  std::vector<float> frequencies;
  std::vector<tracker_extension_t> extensions;
  g_texts.clear();
  const struct {
    const char* name;
    // A stored call lets operations with different signatures share one loop. The lambdas capture
    // by reference, so lens, mode and the vectors can be examined once the loop is done.
    std::function<tracker_error_t()> call;
    uint32_t code;
    std::vector<uint8_t> tail;  // empty: a bare header
  } cases[] = {
      {"discard point", [&] { return tracker_calibration_discard_point(tracker_, 0.5f, 0.25f); }, 1080, u32_3},
      {"discard point 3d", [&] { return tracker_calibration_discard_point_3d(tracker_, 0.5f, 0.25f, 0.0f); }, 1081,
       u32_3},
      {"clear calibration", [&] { return tracker_calibration_clear(tracker_); }, 1060, {}},
      {"set lens configuration", [&] { return tracker_set_lens_configuration(tracker_, &lens); }, 1470, f22_zero},
      {"get lens configuration", [&] { return tracker_get_lens_configuration(tracker_, &lens); }, 1480, {}},
      {"set illumination mode",
       [&] { return tracker_set_illumination_mode(tracker_, "LOWBLINK"); },
       2020,
       {'L', 'O', 'W', 'B', 'L', 'I', 'N', 'K'}},
      {"get illumination mode", [&] { return tracker_get_illumination_mode(tracker_, mode); }, 2010, {}},
      {"enumerate face types", [&] { return tracker_enumerate_face_types(tracker_, collect_text, nullptr); }, 3320, {}},
      {"enumerate output frequencies",
       [&] {
         // The inner lambda captures nothing, as it must turn into a plain function pointer; its
         // vector comes in as user.
         return tracker_enumerate_output_frequencies(
             tracker_, [](float f, void* user) { static_cast<std::vector<float>*>(user)->push_back(f); }, &frequencies);
       },
       1630,
       {}},
      {"enumerate enabled extensions",
       [&] {
         return tracker_enumerate_enabled_extensions(
             tracker_,
             [](const void* record, void* user) {
               // Appends a copy, so the record does not have to outlive the callback.
               static_cast<std::vector<tracker_extension_t>*>(user)->push_back(
                   *static_cast<const tracker_extension_t*>(record));
             },
             &extensions);
       },
       1820,
       {}},
      {"enable extension", [&] { return tracker_enable_extension(tracker_, 5); }, 1800, {2, 0, 0, 0, 4, 0, 0, 0, 5}},
      {"deactivate power save", [&] { return tracker_power_save_deactivate(tracker_); }, 3010, {}},
      {"activate remote wake", [&] { return tracker_remote_wake_activate(tracker_); }, 3040, {}},
      {"deactivate remote wake", [&] { return tracker_remote_wake_deactivate(tracker_); }, 3050, {}},
      {"resume the device", [&] { return tracker_resume_device(tracker_); }, 3100, u32_0},
  };
  // The cases share one connection and run in table order, which matters for the lens
  // configuration being set before it is read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since create() and the earlier cases have already sent requests.
    const size_t before = sim_->requests().size();
    EXPECT_EQ(c.call(), TRACKER_ERROR_NO_ERROR);
    const std::vector<sim::Request> requests = sim_->requests();
    // Exactly one more: a silent retry or an extra query would fail here. It is an assertion
    // because the lines below look at the last request and would otherwise judge a wrong one.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().code, c.code);
    const std::vector<uint8_t>& bytes = requests.back().bytes;
    if (c.tail.empty()) {
      // A request without parameters is the 24-byte header alone, without even the two status
      // bytes.
      EXPECT_EQ(bytes.size(), 24u);
    } else {
      // 24 header bytes and 2 status bytes come before the parameters. Resuming the device with
      // its 9-byte number therefore needs at least 35 bytes. This also keeps the iterator
      // arithmetic below inside the vector.
      ASSERT_GE(bytes.size(), 26 + c.tail.size());
      // Compares the end of the request only, so earlier parameters are not covered by this table.
      EXPECT_EQ(std::vector<uint8_t>(bytes.end() - static_cast<long>(c.tail.size()), bytes.end()), c.tail);
    }
  }
  // The 3.0 sent earlier is gone, so the answer really was written into lens.
  EXPECT_FLOAT_EQ(lens.points[1].y, 1.0f);  // the device's own configuration
  EXPECT_STREQ(mode, "LOWBLINK");
  EXPECT_EQ(g_texts, (std::vector<std::string>{"Standard", "Small"}));
  // Values arrive in the order in which the device lists them.
  EXPECT_EQ(frequencies, (std::vector<float>{30.0f, 60.0f, 90.0f}));
  ASSERT_EQ(extensions.size(), 1u);
  EXPECT_STREQ(extensions[0].name, "lowblink");
}

// Follows a calibration session from start to stop; the order of the calls is part of what is
// tested.
TEST_F(TrackerFixture, CalibrationOperations) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_calibration_start(tracker_), TRACKER_ERROR_NO_ERROR);
  // A second start is refused, and the calls that follow show that the first session is still
  // open.
  EXPECT_EQ(tracker_calibration_start(tracker_), TRACKER_ERROR_BAD_STATE);
  EXPECT_EQ(tracker_calibration_add_point(tracker_, 0.1f, 0.1f), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_calibration_add_point_3d(tracker_, 0.1f, 0.1f, 0.5f), TRACKER_ERROR_NO_ERROR);
  uint32_t eyes = 0;
  EXPECT_EQ(tracker_calibration_add_point_per_eye(tracker_, 0.1f, 0.1f, 2, &eyes), TRACKER_ERROR_NO_ERROR);
  // The eye word comes back through the out parameter, 2 for 2, which makes the change from 4 to 3
  // below visible.
  EXPECT_EQ(eyes, 2u);
  EXPECT_EQ(tracker_calibration_add_point_per_eye(tracker_, 0.1f, 0.1f, 4, &eyes), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(eyes, 3u);  // 4 went out as 3
  EXPECT_EQ(tracker_calibration_discard_point_per_eye(tracker_, 0.1f, 0.1f, 1), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_calibration_compute_and_apply(tracker_), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_calibration_compute_and_apply_per_eye(tracker_, &eyes), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_calibration_stop(tracker_), TRACKER_ERROR_NO_ERROR);
  // The session is already closed, so stopping twice is a state error, as starting twice was.
  EXPECT_EQ(tracker_calibration_stop(tracker_), TRACKER_ERROR_BAD_STATE);

  // A calibration larger than the scratch goes through the blob buffer both ways.
  std::vector<uint8_t> calibration(20000);
  // Mixing in the higher bits keeps the blocks of 256 bytes from being alike: index 5 gives 5,
  // index 261 gives 4. Swapped or repeated blocks would then fail the comparison.
  for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = static_cast<uint8_t>(i ^ (i >> 8));
  ASSERT_EQ(tracker_calibration_apply(tracker_, calibration.data(), calibration.size()), TRACKER_ERROR_NO_ERROR);
  // Reset because earlier tests may have counted calls of their own.
  g_blob_calls = 0;
  ASSERT_EQ(tracker_calibration_retrieve(tracker_, collect_blob, nullptr), TRACKER_ERROR_NO_ERROR);
  // All 20000 bytes come in one delivery, so a consumer need not join pieces.
  EXPECT_EQ(g_blob_calls, 1);
  EXPECT_EQ(g_blob, calibration);
  // A null pointer with a size above zero ends as an internal error, unlike the oversized length
  // below, which is a bad parameter.
  EXPECT_EQ(tracker_calibration_apply(tracker_, nullptr, 4), TRACKER_ERROR_INTERNAL);
  // One more than a 32-bit size can hold; narrowed, it would be 0. The vector is far shorter, so
  // the refusal has to come before any read.
  EXPECT_EQ(tracker_calibration_apply(tracker_, calibration.data(), uint64_t(1) << 32),
            TRACKER_ERROR_INVALID_PARAMETER);
  // A missing callback is an internal error here, while enumerating frequencies without one is a
  // bad parameter. Callers that tell the two codes apart depend on this.
  EXPECT_EQ(tracker_calibration_retrieve(tracker_, nullptr, nullptr), TRACKER_ERROR_INTERNAL);
}

TEST_F(TrackerFixture, EveryDeviceErrorWordIsMapped) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // Neighbouring words do not share a meaning: 0x20000503 is internal and 0x20000504 is not
  // supported. The mapping is therefore pinned word by word and not by range. The last entry
  // stands for words the client does not know, which become internal errors.
  const struct {
    uint32_t word;
    tracker_error_t expected;
  } cases[] = {
      {0x20000402, TRACKER_ERROR_INTERNAL},          {0x2000040A, TRACKER_ERROR_INTERNAL},
      {0x20000500, TRACKER_ERROR_NOT_SUPPORTED},     {0x20000501, TRACKER_ERROR_NOT_SUPPORTED},
      {0x20000407, TRACKER_ERROR_OPERATION_FAILED},  {0x20000502, TRACKER_ERROR_OPERATION_FAILED},
      {0x20000511, TRACKER_ERROR_OPERATION_FAILED},  {0x20000512, TRACKER_ERROR_OPERATION_FAILED},
      {0x20000513, TRACKER_ERROR_OPERATION_FAILED},  {0x20000514, TRACKER_ERROR_OPERATION_FAILED},
      {0x20000503, TRACKER_ERROR_INTERNAL},          {0x20000504, TRACKER_ERROR_NOT_SUPPORTED},
      {0x20000505, TRACKER_ERROR_INTERNAL},          {0x20000506, TRACKER_ERROR_NOT_SUPPORTED},
      {0x20000507, TRACKER_ERROR_INTERNAL},          {0x20000508, TRACKER_ERROR_BAD_STATE},
      {0x20000509, TRACKER_ERROR_INVALID_PARAMETER}, {0x20000510, TRACKER_ERROR_INTERNAL},
      {0x20000515, TRACKER_ERROR_INTERNAL},          {0x20000516, TRACKER_ERROR_TOO_MANY_SUBSCRIBERS},
      {0x12345678, TRACKER_ERROR_INTERNAL},
  };
  for (const auto& c : cases) {
    // Each round replaces the word of the round before, so one subscribe request after another is
    // refused with a different error.
    sim_->refuse(1220, c.word);
    EXPECT_EQ(tracker_gaze_subscribe(tracker_), c.expected) << std::hex << c.word;
  }
  // Shows that the refusals left nothing behind: the same tracker can still subscribe.
  sim_->refuse(1220, 0);
  EXPECT_EQ(tracker_gaze_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
}

// With the device at 0x10000 the gated operations must fail on the client side, before a request
// or even a transaction id is used up.
TEST_F(TrackerFixture, VersionGatesRefuseWithoutTraffic) {
  sim::Options options;
  options.protocol_version = 0x10000;
  start_sim(options);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  const size_t sent_before = sim_->requests().size();
  // The second witness next to the request count: an id that was taken but not sent would show up
  // here.
  const uint32_t id_before = tracker_->transaction_id_;
  tracker_properties_t properties;
  tracker_status_t status;
  tracker_capabilities_t capabilities;
  tracker_lens_config_t lens = {};
  tracker_geometry_mounting_t mounting;
  uint32_t value = 0;
  // The second entry passes null and still expects the version error, so for the properties the
  // gate comes before the null check. For capabilities and the enabled eye it is the other way
  // round, as tested after the loop.
  const std::vector<std::function<tracker_error_t()>> gated = {
      [&] { return tracker_get_properties(tracker_, &properties); },
      [&] { return tracker_get_properties(tracker_, nullptr); },
      [&] { return tracker_get_status(tracker_, &status); },
      [&] { return tracker_get_capabilities(tracker_, &capabilities); },
      [&] { return tracker_get_lens_configuration(tracker_, &lens); },
      [&] { return tracker_set_lens_configuration(tracker_, &lens); },
      [&] { return tracker_display_area_writable(tracker_, &value); },
      [&] { return tracker_get_geometry_mounting(tracker_, &mounting); },
      [&] { return tracker_pause_device(tracker_); },
      [&] { return tracker_resume_device(tracker_); },
      [&] { return tracker_power_save_activate(tracker_); },
      [&] { return tracker_remote_wake_deactivate(tracker_); },
      [&] { return tracker_send_custom_command(tracker_, &value, 4, collect_blob, nullptr); },
      [&] { return tracker_get_enabled_eye(tracker_, &value); },
      [&] { return tracker_set_enabled_eye(tracker_, 1); },
      [&] { return tracker_calibration_add_point_3d(tracker_, 0, 0, 0); },
      [&] { return tracker_calibration_discard_point_3d(tracker_, 0, 0, 0); },
      [&] { return tracker_calibration_add_point_per_eye(tracker_, 0, 0, 1, &value); },
      [&] { return tracker_calibration_discard_point_per_eye(tracker_, 0, 0, 1); },
      [&] { return tracker_calibration_compute_and_apply_per_eye(tracker_, &value); },
  };
  // The index on failure is the position in the list above, counted from 0.
  for (size_t i = 0; i < gated.size(); ++i) EXPECT_EQ(gated[i](), TRACKER_ERROR_NOT_SUPPORTED) << i;
  // Null checks that come before the gate.
  EXPECT_EQ(tracker_get_capabilities(tracker_, nullptr), TRACKER_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(tracker_get_enabled_eye(tracker_, nullptr), TRACKER_ERROR_INVALID_PARAMETER);
  // No call so far has taken an id, neither the gated ones nor those refused for null.
  EXPECT_EQ(tracker_->transaction_id_, id_before);
  // Round trip to be sure nothing was on its way.
  char name[64];
  ASSERT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
  // Requests arrive in order, so a stray one would have been recorded before the name request. One
  // more than at the start means that the name request was alone.
  EXPECT_EQ(sim_->requests().size(), sent_before + 1);
}

// 0x10004 lies between two gates: the lens configuration and 3D points are open, the enabled eye
// is still closed. The gates are thus separate versions, and the one that is reached counts as
// open.
TEST_F(TrackerFixture, GateOpensAtItsVersion) {
  sim::Options options;
  options.protocol_version = 0x10004;
  start_sim(options);
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  tracker_lens_config_t lens;
  EXPECT_EQ(tracker_get_lens_configuration(tracker_, &lens), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_calibration_add_point_3d(tracker_, 0, 0, 0), TRACKER_ERROR_NO_ERROR);
  uint32_t eye = 0;
  EXPECT_EQ(tracker_get_enabled_eye(tracker_, &eye), TRACKER_ERROR_NOT_SUPPORTED);
}

TEST_F(TrackerFixture, TransactionIdSkipsZeroWhenItWraps) {
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  // The field holds the last id used. Adding one gives 0, which is skipped, so the next request
  // carries 1.
  tracker_->transaction_id_ = 0xffffffffu;
  char name[64];
  ASSERT_EQ(tracker_get_device_name(tracker_, name), TRACKER_ERROR_NO_ERROR);
  EXPECT_EQ(tracker_->transaction_id_, 1u);
  // The device saw the same id, so the field and the bytes sent agree after the wrap.
  EXPECT_EQ(sim_->requests().back().transaction_id, 1u);
}

// The hello and a subscribe as they leave the client, written out byte by byte.
TEST_F(TrackerFixture, HelloAndSubscribeOnTheWire) {
  // Creation sends the first two requests, so the subscribe is the third and carries id 3. Another
  // request during creation would shift the indexes and ids below.
  start_sim(sim::Options());
  ASSERT_EQ(create(), TRACKER_ERROR_NO_ERROR);
  ASSERT_EQ(tracker_gaze_subscribe(tracker_), TRACKER_ERROR_NO_ERROR);
  const std::vector<sim::Request> requests = sim_->requests();
  ASSERT_GE(requests.size(), 3u);
  // The length counts what follows the 24-byte header: 2 status bytes, 1 type byte, 4 length bytes
  // and 40 bytes of array make 47. The 40 are the count of nine and nine numbers of 4 bytes,
  // 0x00010000 to 0x00010008. Numbers go out with the high byte first.
  const std::vector<uint8_t> hello = {
      0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,  // Q, id 1, reserved
      0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2F,  // 1000, no error, 47 bytes
      0x00, 0x00,                                                              // status
      0x17, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x09,                    // u32 array of nine
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01,
      0x00, 0x04, 0x00, 0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x06, 0x00, 0x01, 0x00, 0x07, 0x00, 0x01, 0x00, 0x08,
  };
  EXPECT_EQ(requests[0].bytes, hello);
  // Code 1600 with id 2 and a length of 0: with no parameters the status bytes are left out too.
  const std::vector<uint8_t> realm_info = {0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0x06, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(requests[1].bytes, realm_info);
  // 20 bytes follow the header: 2 of status, 9 for the stream number and 9 for the array. An empty
  // array still carries its count, so its length is 4 and not 0.
  const std::vector<uint8_t> subscribe = {
      0x00, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,  // Q, id 3
      0x00, 0x00, 0x04, 0xC4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14,  // 1220, 20 bytes
      0x00, 0x00,                                                              // status
      0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x05, 0x00,                    // u32 1280
      0x17, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,                    // empty u32 array
  };
  EXPECT_EQ(requests[2].bytes, subscribe);
}

}  // namespace
}  // namespace tracker_test
