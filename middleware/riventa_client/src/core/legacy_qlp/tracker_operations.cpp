// The device operations: one transaction each under the lock guard.
#include <errno.h>
#include <string.h>

#include "platform/text.h"
#include "tracker_internal.h"

namespace tracker {
namespace {

// Turns calls of the device interface into transactions, each run under a tracker_lock_guard. A
// public function checks its arguments and, in some cases, the protocol version, then hands a
// small writer to a helper. The helper draws an id, lets the writer fill the shared send buffer,
// sends it and checks the column count and types of the answer where columns are expected. The
// guard has to last until results are copied out or handed to the receiver, because the next
// transaction reuses their memory. Receivers thus run with the guard in place and copy what they
// want to keep.
constexpr uint64_t k10s = 10000000;
constexpr uint64_t k15s = 15000000;
constexpr uint64_t k30s = 30000000;
constexpr uint64_t k45s = 45000000;

// Versions compare as plain numbers: a tracker at 0x10003 is below 0x10004, one at 0x10004 is not.
bool below(const tracker_t* tracker, uint32_t version) { return tracker->protocol_version_ < version; }

// One request and its response; the guard is the caller's. Failures are
// reported by the engine and returned.
template <typename Write>
tracker_error_t request(tracker_t* tracker, Write write, qlp_package_t* package, uint64_t deadline_us,
                        uint32_t count = 0, const uint32_t* types = nullptr) {
  // The engine can fail before it clears the package itself, for example on a missing connection,
  // so it is cleared here as well.
  memset(package, 0, sizeof(*package));
  // The engine waits for the tracker's newest id rather than for one passed along, so drawing,
  // writing and sending must happen under one guard.
  uint32_t id = next_transaction_id(tracker);
  // Buffer and size are read at this point, so a caller that needs more room has to grow the
  // buffer before calling request.
  size_t size = write(id, tracker->send_buffer_, static_cast<size_t>(tracker->send_buffer_size_));
  tracker_error_t error = send_and_retrieve_response(tracker, tracker->send_buffer_, size, package, deadline_us);
  // Without a type list the columns are not checked, so a command accepts whatever comes with a
  // successful answer.
  if (error == TRACKER_ERROR_NO_ERROR && types) error = validate_package(tracker, package, count, types);
  return error;
}

// A request whose answer carries nothing but its result.
template <typename Write>
tracker_error_t command(tracker_t* tracker, Write write, uint64_t deadline_us = kDefaultDeadlineUs) {
  // Takes the guard itself, so functions that already hold one, such as tracker_calibration_apply,
  // call request directly.
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  return request(tracker, write, &package, deadline_us);
}

// The call text refers to id, buffer and size, so those names must be used exactly; a caller's own
// variable called size would be hidden inside it. Locals are captured by reference, which holds
// because the writer runs before the helper returns.
#define WRITER(call) [&](uint32_t id, void* buffer, size_t size) { return call; }

// Expected types for answers of a single column; the count of 1 passed beside them must match.
const uint32_t kU32[] = {QLP_VALUE_U32};
const uint32_t kFloat[] = {QLP_VALUE_FLOAT};
const uint32_t kString[] = {QLP_VALUE_STRING};
const uint32_t kBlob[] = {QLP_VALUE_BLOB};

// Reads one text column into a 64-byte field.
template <typename Write>
tracker_error_t read_text(tracker_t* tracker, char* out, Write write) {
  // The guard stays until the text has been copied out, since it lies in scratch memory that the
  // next answer overwrites. The caller's field is left as it was on failure.
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  tracker_error_t error = request(tracker, write, &package, kDefaultDeadlineUs, 1, kString);
  // A refusal by the device comes back from the engine without a log line, so it is reported here.
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  platform_text_copy_zeroed(out, 64, package.columns[0].value.string);
  return TRACKER_ERROR_NO_ERROR;
}

// *out is written only after the answer passed its type check, so the caller's earlier value
// survives a failure.
template <typename Write>
tracker_error_t read_u32(tracker_t* tracker, uint32_t* out, Write write) {
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  tracker_error_t error = request(tracker, write, &package, kDefaultDeadlineUs, 1, kU32);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  *out = package.columns[0].value.u32;
  return TRACKER_ERROR_NO_ERROR;
}

// Hands each text of a string-array answer to the receiver.
template <typename Write>
tracker_error_t enumerate_texts(tracker_t* tracker, tracker_record_receiver_t receiver, void* user_data, Write write) {
  // The guard covers the whole loop, so other operations on this tracker wait until the last text
  // has been handed over.
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_STRING_ARRAY};
  tracker_error_t error = request(tracker, write, &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  const auto& list = package.columns[0].value.string_array;
  // The receiver gets the text pointer itself as its record, not a struct. An empty list means no
  // call at all, and still success.
  for (uint32_t i = 0; i < list.count; ++i) receiver(list.texts[i], user_data);
  return TRACKER_ERROR_NO_ERROR;
}

// Serves both the full list and the list of enabled extensions, which differ in their writer
// alone. Each record is built on the stack and passed by address, so it is gone once the receiver
// returns.
template <typename Write>
tracker_error_t enumerate_extension_list(tracker_t* tracker, tracker_record_receiver_t receiver, void* user_data,
                                         Write write) {
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_EXTENSIONS};
  tracker_error_t error = request(tracker, write, &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  const auto& list = package.columns[0].value.extensions;
  for (uint32_t i = 0; i < list.count; ++i) {
    tracker_extension_t record;
    record.value_1 = list.records[i].value_1;
    record.value_2 = list.records[i].value_2;
    platform_text_copy_zeroed(record.name, sizeof(record.name), list.records[i].name);
    record.value_4 = list.records[i].value_4;
    receiver(&record, user_data);
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Answers carrying one blob, handed to the receiver once.
template <typename Write>
tracker_error_t read_blob(tracker_t* tracker, tracker_data_receiver_t receiver, void* user_data, uint64_t deadline_us,
                          Write write) {
  // No guard is taken here because the callers hold one already: tracker_send_custom_command must
  // grow the send buffer under the same guard that covers the request.
  qlp_package_t package;
  tracker_error_t error = request(tracker, write, &package, deadline_us, 1, kBlob);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // Depending on its size the blob lies in the scratch memory or in blob_buffer_, and a later
  // answer may overwrite it. An empty blob still leads to one call, with size 0.
  receiver(package.columns[0].value.blob.data, package.columns[0].value.blob.size, user_data);
  return TRACKER_ERROR_NO_ERROR;
}

// The third value leaves the decision to the caller: properties and status fail on a text that is
// neither, capabilities read it as off.
enum flag_t { FLAG_TRUE, FLAG_FALSE, FLAG_NEITHER };

// The match is exact, so "True" and "1" give FLAG_NEITHER. The text must not be null, as strcmp
// reads it.
flag_t classify(const char* text) {
  if (strcmp(text, "true") == 0) return FLAG_TRUE;
  if (strcmp(text, "false") == 0) return FLAG_FALSE;
  return FLAG_NEITHER;
}

// strtoul's rules, cut at 32 bits.
uint32_t to_u32(const char* text) {
  // Reading stops at the first character that is no digit of the base, so "12ab" gives 12 and a
  // text without digits gives 0. No error is signalled in either case.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Takes one sign and steps past it; a second sign then ends the digit loop, so "--5" gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int base = 10;
  // The prefix counts only when a hex digit follows: "0x1f" gives 31, while "0xg" is read as octal
  // 0 and stops at the x. A leading 0 alone selects octal, so "010" gives 8.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      ((p[2] >= '0' && p[2] <= '9') || (p[2] >= 'a' && p[2] <= 'f') || (p[2] >= 'A' && p[2] <= 'F'))) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'z') {
      digit = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'Z') {
      digit = *p - 'A' + 10;
    } else {
      break;
    }
    // Letters map to 10 and up, so this one test ends the number in every base: "8" stops octal
    // and "a" stops decimal.
    if (digit >= base) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // The flag is set when the value first passes 32 bits, before the 64-bit value can wrap, and
    // it stays set. Later digits may wrap the value without changing the result.
    if (value > 0xffffffffu) overflow = true;
  }
  // Overflow goes before the sign, so "-4294967296" gives 0xffffffff and not 0.
  if (overflow) return 0xffffffffu;
  uint32_t result = static_cast<uint32_t>(value);
  // Negation wraps at 32 bits: "-1" gives 0xffffffff.
  return negative ? 0u - result : result;
}

// Values 1 to 3 pass and everything else, such as 0 or 7, becomes 3. It is applied to choices sent
// to the device and also to what the device answers.
uint32_t eyes_or_both(uint32_t eyes) { return (eyes >= 1 && eyes <= 3) ? eyes : 3; }

qlp_p3f_t p3f(const tracker_point3_t& p) { return qlp_p3f_t{p.x, p.y, p.z}; }

// Reads point3 without a check of its own, so the column must already have passed validate_package
// as QLP_VALUE_POINT3.
void copy_point(tracker_point3_t* out, const qlp_column_t& column) {
  out->x = column.value.point3[0];
  out->y = column.value.point3[1];
  out->z = column.value.point3[2];
}

// Blobs travel as one field with a 32-bit count inside one packet.
bool blob_too_large(uint64_t size) { return size > QLP_PAYLOAD_LIMIT - TRACKER_SEND_BUFFER_INLINE_SIZE; }

// The null check sits here because command uses the tracker at once in its guard; the public
// wrappers rely on it.
tracker_error_t subscribe(tracker_t* tracker, uint32_t stream_id) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  return command(tracker, WRITER(qlp_write_subscribe(id, stream_id, nullptr, 0, buffer, size)));
}

// Whether the stream was subscribed at all is not checked here; the device's answer decides the
// result.
tracker_error_t unsubscribe(tracker_t* tracker, uint32_t stream_id) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  return command(tracker, WRITER(qlp_write_unsubscribe(id, stream_id, buffer, size)));
}

}  // namespace
}  // namespace tracker

using namespace tracker;

// Returns without a report, since the log sink belongs to the tracker. It has to come first,
// because GATE and TRACKER_LOG's users below read the tracker.
#define CHECK_TRACKER(t) \
  if (!(t)) return TRACKER_ERROR_INVALID_PARAMETER
// Ends the call before anything is sent and without a log line, so asking an older device for a
// newer feature leaves no error in the log.
#define GATE(t, version) \
  if (below((t), (version))) return TRACKER_ERROR_NOT_SUPPORTED

extern "C" {

// ---- device information ----

tracker_error_t tracker_get_device_info(tracker_t* tracker, tracker_device_info_t* info) {
  CHECK_TRACKER(tracker);
  if (!info) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  // The list and the count of 4 must stay in step, since validate_package reads as many entries as
  // the count says.
  static const uint32_t kTypes[] = {QLP_VALUE_STRING, QLP_VALUE_STRING, QLP_VALUE_STRING, QLP_VALUE_STRING};
  tracker_error_t error =
      request(tracker, WRITER(qlp_write_get_device_info(id, buffer, size)), &package, kDefaultDeadlineUs, 4, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // Reached only when all four columns have the right type, so info is either filled as a whole or
  // not touched.
  platform_text_copy_zeroed(info->model, sizeof(info->model), package.columns[0].value.string);
  platform_text_copy_zeroed(info->value_2, sizeof(info->value_2), package.columns[1].value.string);
  platform_text_copy_zeroed(info->platform, sizeof(info->platform), package.columns[2].value.string);
  platform_text_copy_zeroed(info->value_4, sizeof(info->value_4), package.columns[3].value.string);
  return TRACKER_ERROR_NO_ERROR;
}

// The answer is one column of key and text pairs. The switch only picks the destination, a text
// field or a flag with its present marker, and the shared code after it does the writing.
tracker_error_t tracker_get_properties(tracker_t* tracker, tracker_properties_t* out) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  if (!out) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_KVP_RECORDS};
  tracker_error_t error =
      request(tracker, WRITER(qlp_write_get_properties(id, buffer, size)), &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // Markers are cleared once the answer is valid, so they show what this answer held. The values
  // beside them are not cleared: a field whose marker is 0 keeps whatever the caller had in it.
  out->property_0_present = out->property_1_present = out->property_3_present = out->property_4_present = 0;
  out->property_5_present = out->property_7_present = out->property_8_present = out->property_9_present = 0;
  out->property_10_present = out->property_11_present = 0;
  const auto& list = package.columns[0].value.kvps;
  for (uint32_t i = 0; i < list.count; ++i) {
    const char* text = list.records[i].value;
    // Exactly one of field and flag is set by a known key, and a non-null field is what selects
    // the text branch below.
    char* field = nullptr;
    size_t bound = 0;
    uint32_t* flag = nullptr;
    uint32_t* present = nullptr;
    switch (list.records[i].key) {
      case 0:
        field = out->property_0, bound = sizeof(out->property_0), present = &out->property_0_present;
        break;
      case 3:
        field = out->property_3, bound = sizeof(out->property_3), present = &out->property_3_present;
        break;
      case 4:
        field = out->property_4, bound = sizeof(out->property_4), present = &out->property_4_present;
        break;
      case 8:
        field = out->property_8, bound = sizeof(out->property_8), present = &out->property_8_present;
        break;
      case 9:
        field = out->property_9, bound = sizeof(out->property_9), present = &out->property_9_present;
        break;
      case 10:
        field = out->property_10, bound = sizeof(out->property_10), present = &out->property_10_present;
        break;
      case 11:
        field = out->property_11, bound = sizeof(out->property_11), present = &out->property_11_present;
        break;
      case 1:
        flag = &out->property_1, present = &out->property_1_present;
        break;
      case 5:
        flag = &out->property_5, present = &out->property_5_present;
        break;
      case 7:
        flag = &out->property_7, present = &out->property_7_present;
        break;
      // Keys without a field, 2 and 6 among them, are passed over, so a device that sends further
      // keys does not make the call fail.
      default:
        continue;
    }
    if (field) {
      platform_text_copy_zeroed(field, bound, text);
    } else {
      flag_t value = classify(text);
      // One unreadable flag fails the whole call. Pairs handled before it are already in out, so
      // its contents should not be used after an error.
      if (value == FLAG_NEITHER) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
      *flag = value == FLAG_TRUE ? 1 : 0;
    }
    *present = 1;
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Works like tracker_get_properties, except that texts and the number are finished inside their
// own case and skip the rest of the loop; what comes after the switch is for flags alone.
tracker_error_t tracker_get_status(tracker_t* tracker, tracker_status_t* out) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  if (!out) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_KVP_RECORDS};
  tracker_error_t error =
      request(tracker, WRITER(qlp_write_get_status(id, buffer, size)), &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // Values themselves are left alone here, so a caller must look at a marker before reading the
  // field it belongs to.
  out->power_save_active_present = out->remote_wake_active_present = out->device_paused_present = 0;
  out->exclusive_mode_present = out->calibration_active_present = out->calibration_id_present = 0;
  out->faults_present = out->warnings_present = 0;
  const auto& list = package.columns[0].value.kvps;
  for (uint32_t i = 0; i < list.count; ++i) {
    const char* text = list.records[i].value;
    uint32_t* flag = nullptr;
    uint32_t* present = nullptr;
    switch (list.records[i].key) {
      case 0:
        flag = &out->remote_wake_active, present = &out->remote_wake_active_present;
        break;
      case 1:
        flag = &out->power_save_active, present = &out->power_save_active_present;
        break;
      case 2:
        flag = &out->exclusive_mode, present = &out->exclusive_mode_present;
        break;
      case 3:
        flag = &out->device_paused, present = &out->device_paused_present;
        break;
      case 8:
        flag = &out->calibration_active, present = &out->calibration_active_present;
        break;
      case 5:
        platform_text_copy_zeroed(out->faults, sizeof(out->faults), text);
        out->faults_present = 1;
        continue;
      case 6:
        platform_text_copy_zeroed(out->warnings, sizeof(out->warnings), text);
        out->warnings_present = 1;
        continue;
      case 7:
        // Malformed text is no error here: to_u32 gives 0 for it and the field still counts as
        // present.
        out->calibration_id = to_u32(text);
        out->calibration_id_present = 1;
        continue;
      default:
        continue;  // key 4 has no field, whatever its text
    }
    // Just keys 0, 1, 2, 3 and 8 get this far, so flag and present are both set.
    flag_t value = classify(text);
    if (value == FLAG_NEITHER) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
    *flag = value == FLAG_TRUE ? 1 : 0;
    *present = 1;
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_get_capabilities(tracker_t* tracker, tracker_capabilities_t* out) {
  CHECK_TRACKER(tracker);
  if (!out) return TRACKER_ERROR_INVALID_PARAMETER;
  GATE(tracker, 0x10007);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_KVP_LIST};
  tracker_error_t error =
      request(tracker, WRITER(qlp_write_get_capabilities(id, buffer, size)), &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // Cleared only once the answer is valid, so a failure leaves out as it was and a capability the
  // answer does not name reads as 0.
  memset(out, 0, sizeof(*out));
  const auto& list = package.columns[0].value.kvps;
  for (uint32_t i = 0; i < list.count; ++i) {
    // The key comes from the device and is used as an index, so one at or past
    // TRACKER_CAPABILITY_COUNT is dropped instead of being written beyond the array.
    if (list.records[i].key < TRACKER_CAPABILITY_COUNT) {
      // Any text but "true" gives 0, so an unreadable flag cannot be told from one that is off or
      // absent.
      out->flags[list.records[i].key] = classify(list.records[i].value) == FLAG_TRUE ? 1 : 0;
    }
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_enumerate_stream_types(tracker_t* tracker, tracker_record_receiver_t receiver,
                                               void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_STREAM_TYPES};
  tracker_error_t error = request(tracker, WRITER(qlp_write_enumerate_stream_types(id, buffer, size)), &package,
                                  kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  const auto& list = package.columns[0].value.stream_types;
  for (uint32_t i = 0; i < list.count; ++i) {
    tracker_stream_type_t record;
    // The device's stream id is turned into this interface's stream type before the receiver sees
    // it; tracker_enumerate_stream_type_columns translates the other way.
    record.stream_type = tracker_stream_type_from_qlp(list.records[i].stream_id);
    // The numbering of the two records does not line up, value_2 being filled from value_4, so
    // fields cannot be paired by name.
    record.value_2 = list.records[i].value_4;
    platform_text_copy_zeroed(record.name, sizeof(record.name), list.records[i].name);
    platform_text_copy_zeroed(record.description, sizeof(record.description), list.records[i].description);
    receiver(&record, user_data);
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_enumerate_stream_type_columns(tracker_t* tracker, uint32_t stream_type,
                                                      tracker_record_receiver_t receiver, void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // The caller speaks in this interface's stream types, the request in the device's ids. The
  // translation needs no tracker state and is done before the guard.
  const uint32_t stream_id = qlp_stream_type_from_tracker(stream_type);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_STREAM_TYPE_COLUMNS};
  tracker_error_t error = request(tracker, WRITER(qlp_write_enumerate_stream_type_columns(id, stream_id, buffer, size)),
                                  &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  const auto& list = package.columns[0].value.stream_type_columns;
  for (uint32_t i = 0; i < list.count; ++i) {
    tracker_stream_type_column_t record;
    // Source and target numbers differ here as well: value_1 becomes column_id, value_4 becomes
    // value_2 and value_5 becomes value_3.
    record.column_id = list.records[i].value_1;
    record.value_2 = list.records[i].value_4;
    record.value_3 = list.records[i].value_5;
    platform_text_copy_zeroed(record.name, sizeof(record.name), list.records[i].name);
    platform_text_copy_zeroed(record.description, sizeof(record.description), list.records[i].description);
    receiver(&record, user_data);
  }
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_get_track_box(tracker_t* tracker, tracker_track_box_t* out) {
  CHECK_TRACKER(tracker);
  if (!out) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  // The 8 appears here, in the count given to request and in the copy loop, and all three have to
  // agree.
  static const uint32_t kTypes[8] = {QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3,
                                     QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3};
  tracker_error_t error =
      request(tracker, WRITER(qlp_write_get_track_box(id, buffer, size)), &package, kDefaultDeadlineUs, 8, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  for (int i = 0; i < 8; ++i) copy_point(&out->points[i], package.columns[i]);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_get_display_area(tracker_t* tracker, tracker_display_area_t* out) {
  CHECK_TRACKER(tracker);
  if (!out) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_POINT3, QLP_VALUE_POINT3, QLP_VALUE_POINT3};
  tracker_error_t error =
      request(tracker, WRITER(qlp_write_get_display_area(id, buffer, size)), &package, kDefaultDeadlineUs, 3, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // The columns come as top left, top right, bottom left, the same order in which
  // tracker_set_display_area passes them to its writer.
  copy_point(&out->top_left, package.columns[0]);
  copy_point(&out->top_right, package.columns[1]);
  copy_point(&out->bottom_left, package.columns[2]);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_set_display_area(tracker_t* tracker, const tracker_display_area_t* area) {
  CHECK_TRACKER(tracker);
  if (!area) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // The writer takes addresses, so the points are converted into locals first; these outlive its
  // use because command returns only after the request was written.
  const qlp_p3f_t a = p3f(area->top_left), b = p3f(area->top_right), c = p3f(area->bottom_left);
  return command(tracker, WRITER(qlp_write_set_display_area(id, &a, &b, &c, buffer, size)));
}

// The device's number is handed on as it came and is not reduced to 0 or 1.
tracker_error_t tracker_display_area_writable(tracker_t* tracker, uint32_t* writable) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10001);
  if (!writable) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return read_u32(tracker, writable, WRITER(qlp_write_display_area_writable(id, buffer, size)));
}

tracker_error_t tracker_get_lens_configuration(tracker_t* tracker, tracker_lens_config_t* out) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  if (!out) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_POINT3, QLP_VALUE_POINT3};
  tracker_error_t error = request(tracker, WRITER(qlp_write_get_lens_configuration(id, buffer, size)), &package,
                                  kDefaultDeadlineUs, 2, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  copy_point(&out->points[0], package.columns[0]);
  copy_point(&out->points[1], package.columns[1]);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_set_lens_configuration(tracker_t* tracker, const tracker_lens_config_t* config) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  if (!config) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // Both points travel in one request, in the order in which tracker_get_lens_configuration reads
  // them back.
  const qlp_p3f_t a = p3f(config->points[0]), b = p3f(config->points[1]);
  return command(tracker, WRITER(qlp_write_set_lens_configuration(id, &a, &b, buffer, size)));
}

tracker_error_t tracker_get_geometry_mounting(tracker_t* tracker, tracker_geometry_mounting_t* out) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10002);
  if (!out) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  // This list fixes which member may be read from which column below: one integer, two floats, two
  // points. A change to either side needs the same change to the other.
  static const uint32_t kTypes[] = {QLP_VALUE_U32, QLP_VALUE_FLOAT, QLP_VALUE_FLOAT, QLP_VALUE_POINT3,
                                    QLP_VALUE_POINT3};
  tracker_error_t error = request(tracker, WRITER(qlp_write_get_geometry_mounting(id, buffer, size)), &package,
                                  kDefaultDeadlineUs, 5, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  out->value_1 = package.columns[0].value.u32;
  out->value_2 = package.columns[1].value.f;
  out->value_3 = package.columns[2].value.f;
  copy_point(&out->point_4, package.columns[3]);
  copy_point(&out->point_5, package.columns[4]);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_get_configuration_key(tracker_t* tracker, tracker_config_key_t* value, const char* key_name) {
  CHECK_TRACKER(tracker);
  if (!value || !key_name) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_CONFIG_KEY};
  tracker_error_t error = request(tracker, WRITER(qlp_write_get_configuration_key(id, key_name, buffer, size)),
                                  &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // Takes as many raw bytes as the caller's field holds and does not interpret them; their meaning
  // is left to whoever asked for the key.
  memcpy(value->value, package.columns[0].value.raw, sizeof(value->value));
  return TRACKER_ERROR_NO_ERROR;
}

// ---- calibration ----

tracker_error_t tracker_calibration_start(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  return command(tracker, WRITER(qlp_write_calibration_start(id, buffer, size)));
}

tracker_error_t tracker_calibration_stop(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  return command(tracker, WRITER(qlp_write_calibration_stop(id, buffer, size)));
}

// Waits up to 15 s for the answer instead of the default 3 s, and other operations on the tracker
// wait as long, since command keeps its guard until then.
tracker_error_t tracker_calibration_add_point(tracker_t* tracker, float x, float y) {
  CHECK_TRACKER(tracker);
  return command(tracker, WRITER(qlp_write_calibration_add_point(id, x, y, 3, buffer, size)), k15s);
}

// Allows 10 s, less than the 15 s of the two-coordinate form, and needs version 0x10004.
tracker_error_t tracker_calibration_add_point_3d(tracker_t* tracker, float x, float y, float z) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  return command(tracker, WRITER(qlp_write_calibration_add_point_3d(id, x, y, z, 3, buffer, size)), k10s);
}

// Goes through request rather than command, as command throws its package away and the answer's
// column is needed here.
tracker_error_t tracker_calibration_add_point_per_eye(tracker_t* tracker, float x, float y, uint32_t eyes,
                                                      uint32_t* collected_eyes) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10008);
  if (!collected_eyes) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  // An eye choice out of range is not refused but sent as 3, so a caller passing 0 asks for both
  // eyes.
  const uint32_t sent = eyes_or_both(eyes);
  qlp_package_t package;
  tracker_error_t error = request(
      tracker, WRITER(qlp_write_calibration_add_point_per_eye(id, x, y, sent, buffer, size)), &package, k10s, 1, kU32);
  // Beyond this point the answer is normalized too, so *collected_eyes is 1, 2 or 3 on success and
  // unchanged on failure.
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  *collected_eyes = eyes_or_both(package.columns[0].value.u32);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_calibration_discard_point(tracker_t* tracker, float x, float y) {
  CHECK_TRACKER(tracker);
  // The 3 stands for both eyes: tracker_calibration_discard_point_per_eye puts its own choice in
  // the same place of the same writer.
  return command(tracker, WRITER(qlp_write_calibration_discard_point(id, x, y, 3, buffer, size)));
}

tracker_error_t tracker_calibration_discard_point_3d(tracker_t* tracker, float x, float y, float z) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  return command(tracker, WRITER(qlp_write_calibration_discard_point_3d(id, x, y, z, 3, buffer, size)));
}

tracker_error_t tracker_calibration_discard_point_per_eye(tracker_t* tracker, float x, float y, uint32_t eyes) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10008);
  const uint32_t sent = eyes_or_both(eyes);
  // Shares its writer with tracker_calibration_discard_point, which needs no minimum version; only
  // this form, with a free choice of eyes, asks for 0x10008.
  return command(tracker, WRITER(qlp_write_calibration_discard_point(id, x, y, sent, buffer, size)));
}

tracker_error_t tracker_calibration_clear(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  return command(tracker, WRITER(qlp_write_calibration_clear(id, buffer, size)));
}

// Allows 30 s for the result. It tells just success or failure; the per-eye form also returns
// which eyes were calibrated.
tracker_error_t tracker_calibration_compute_and_apply(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  return command(tracker, WRITER(qlp_write_calibration_compute_and_apply(id, buffer, size)), k30s);
}

tracker_error_t tracker_calibration_compute_and_apply_per_eye(tracker_t* tracker, uint32_t* calibrated_eyes) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10008);
  if (!calibrated_eyes) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  // Same 30 s as the plain form, but one integer column is required, so an answer without it fails
  // even if the device reported success.
  tracker_error_t error = request(tracker, WRITER(qlp_write_calibration_compute_and_apply_per_eye(id, buffer, size)),
                                  &package, k30s, 1, kU32);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  *calibrated_eyes = eyes_or_both(package.columns[0].value.u32);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_calibration_apply(tracker_t* tracker, const void* data, uint64_t data_size) {
  CHECK_TRACKER(tracker);
  if (!data) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // Checked before the sum below is formed, so data_size plus TRACKER_SEND_BUFFER_INLINE_SIZE
  // stays within QLP_PAYLOAD_LIMIT.
  if (blob_too_large(data_size)) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  // The extra 1024 bytes leave room for the rest of the packet: 5000 bytes of data ask for a
  // buffer of 6024. It has to happen under the guard, as all operations write into this one
  // buffer, and before request reads its address.
  tracker_error_t error = ensure_send_buffer_size(tracker, data_size + TRACKER_SEND_BUFFER_INLINE_SIZE);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  qlp_package_t package;
  return request(tracker, WRITER(qlp_write_calibration_apply(id, data, static_cast<uint32_t>(data_size), buffer, size)),
                 &package, k15s);
}

// Waits up to 45 s, the longest deadline in this file apart from the diagnostics. The receiver is
// called once on success and not at all on failure.
tracker_error_t tracker_calibration_retrieve(tracker_t* tracker, tracker_data_receiver_t receiver, void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  return read_blob(tracker, receiver, user_data, k45s, WRITER(qlp_write_calibration_retrieve(id, buffer, size)));
}

// ---- subscriptions ----

tracker_error_t tracker_gaze_subscribe(tracker_t* t) { return subscribe(t, TRACKER_STREAM_ID_GAZE); }
// Each pair of wrappers differs from the next in its stream id alone. They exchange one request
// and answer and keep no record of what is subscribed, so a repeated call is sent to the device
// again.
tracker_error_t tracker_gaze_unsubscribe(tracker_t* t) { return unsubscribe(t, TRACKER_STREAM_ID_GAZE); }
tracker_error_t tracker_presence_subscribe(tracker_t* t) { return subscribe(t, TRACKER_STREAM_ID_PRESENCE); }
tracker_error_t tracker_presence_unsubscribe(tracker_t* t) { return unsubscribe(t, TRACKER_STREAM_ID_PRESENCE); }
tracker_error_t tracker_image_subscribe(tracker_t* t) { return subscribe(t, TRACKER_STREAM_ID_IMAGE); }
tracker_error_t tracker_image_unsubscribe(tracker_t* t) { return unsubscribe(t, TRACKER_STREAM_ID_IMAGE); }
tracker_error_t tracker_clean_ir_subscribe(tracker_t* t) { return subscribe(t, TRACKER_STREAM_ID_CLEAN_IR); }
tracker_error_t tracker_clean_ir_unsubscribe(tracker_t* t) { return unsubscribe(t, TRACKER_STREAM_ID_CLEAN_IR); }
tracker_error_t tracker_wearable_subscribe(tracker_t* t) { return subscribe(t, TRACKER_STREAM_ID_WEARABLE); }
tracker_error_t tracker_wearable_unsubscribe(tracker_t* t) { return unsubscribe(t, TRACKER_STREAM_ID_WEARABLE); }
tracker_error_t tracker_diagnostics_image_subscribe(tracker_t* t) {
  return subscribe(t, TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE);
}
tracker_error_t tracker_diagnostics_image_unsubscribe(tracker_t* t) {
  return unsubscribe(t, TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE);
}
tracker_error_t tracker_digital_syncport_subscribe(tracker_t* t) {
  return subscribe(t, TRACKER_STREAM_ID_DIGITAL_SYNCPORT);
}
tracker_error_t tracker_digital_syncport_unsubscribe(tracker_t* t) {
  return unsubscribe(t, TRACKER_STREAM_ID_DIGITAL_SYNCPORT);
}
tracker_error_t tracker_image_collection_subscribe(tracker_t* t) {
  return subscribe(t, TRACKER_STREAM_ID_IMAGE_COLLECTION);
}
tracker_error_t tracker_image_collection_unsubscribe(tracker_t* t) {
  return unsubscribe(t, TRACKER_STREAM_ID_IMAGE_COLLECTION);
}
tracker_error_t tracker_custom_stream_subscribe(tracker_t* t) { return subscribe(t, TRACKER_STREAM_ID_CUSTOM); }
tracker_error_t tracker_custom_stream_unsubscribe(tracker_t* t) { return unsubscribe(t, TRACKER_STREAM_ID_CUSTOM); }

// ---- settings and commands ----

tracker_error_t tracker_get_output_frequency(tracker_t* tracker, float* frequency) {
  CHECK_TRACKER(tracker);
  if (!frequency) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  tracker_error_t error = request(tracker, WRITER(qlp_write_get_output_frequency(id, buffer, size)), &package,
                                  kDefaultDeadlineUs, 1, kFloat);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  *frequency = package.columns[0].value.f;
  return TRACKER_ERROR_NO_ERROR;
}

// The value is not checked here; one the device refuses comes back as the error its answer maps
// to.
tracker_error_t tracker_set_output_frequency(tracker_t* tracker, float frequency) {
  CHECK_TRACKER(tracker);
  return command(tracker, WRITER(qlp_write_set_output_frequency(id, frequency, buffer, size)));
}

tracker_error_t tracker_enumerate_output_frequencies(tracker_t* tracker, tracker_output_frequency_receiver_t receiver,
                                                     void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_FLOAT_ARRAY};
  tracker_error_t error = request(tracker, WRITER(qlp_write_enumerate_output_frequencies(id, buffer, size)), &package,
                                  kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  const auto& list = package.columns[0].value.float_array;
  // Each frequency is passed by value, so nothing the receiver gets depends on the scratch memory.
  for (uint32_t i = 0; i < list.count; ++i) receiver(list.values[i], user_data);
  return TRACKER_ERROR_NO_ERROR;
}

// The device's pair holds the sample frequency first and the output frequency second, the reverse
// of the parameters here. A pair of (120, 60) thus gives an output of 60 and a sample frequency of
// 120. Both are plain integers, so the compiler would not notice a swap.
tracker_error_t tracker_get_frequencies(tracker_t* tracker, uint32_t* output_frequency, uint32_t* sample_frequency) {
  CHECK_TRACKER(tracker);
  if (!output_frequency || !sample_frequency) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_PAIR};
  tracker_error_t error =
      request(tracker, WRITER(qlp_write_get_frequencies(id, buffer, size)), &package, kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  *output_frequency = package.columns[0].value.pair.second;
  *sample_frequency = package.columns[0].value.pair.first;
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_set_frequencies(tracker_t* tracker, uint32_t output_frequency, uint32_t sample_frequency) {
  CHECK_TRACKER(tracker);
  // The writer puts its second argument first on the wire: (sample, output).
  return command(tracker, WRITER(qlp_write_set_frequencies(id, output_frequency, sample_frequency, buffer, size)));
}

tracker_error_t tracker_enumerate_frequencies(tracker_t* tracker, tracker_frequency_pair_receiver_t receiver,
                                              void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  qlp_package_t package;
  static const uint32_t kTypes[] = {QLP_VALUE_PAIR_LIST};
  tracker_error_t error = request(tracker, WRITER(qlp_write_enumerate_frequencies(id, buffer, size)), &package,
                                  kDefaultDeadlineUs, 1, kTypes);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  const auto& list = package.columns[0].value.pairs;
  // The pair is turned round for the receiver as well: (250, 125) arrives as 125, then 250,
  // matching the parameter order of tracker_get_frequencies.
  for (uint32_t i = 0; i < list.count; ++i) receiver(list.records[i].second, list.records[i].first, user_data);
  return TRACKER_ERROR_NO_ERROR;
}

// The 64 in the parameter is not enforced by the language, which sees a plain pointer. The caller
// must supply that many bytes, because read_text works with a fixed size of 64.
tracker_error_t tracker_get_device_name(tracker_t* tracker, char name[64]) {
  CHECK_TRACKER(tracker);
  if (!name) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return read_text(tracker, name, WRITER(qlp_write_get_device_name(id, buffer, size)));
}

tracker_error_t tracker_set_device_name(tracker_t* tracker, const char* name) {
  CHECK_TRACKER(tracker);
  if (!name) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return command(tracker, WRITER(qlp_write_set_device_name(id, name, buffer, size)));
}

tracker_error_t tracker_get_lowblinkmode(tracker_t* tracker, uint32_t* mode) {
  CHECK_TRACKER(tracker);
  if (!mode) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // The extension is enabled before each read, so callers need no setup of their own. These are
  // two transactions with a guard each, and the first must be finished before read_u32 takes its
  // own.
  tracker_error_t error = tracker_enable_extension(tracker, 1);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  return read_u32(tracker, mode, WRITER(qlp_write_get_lowblinkmode(id, buffer, size)));
}

tracker_error_t tracker_set_lowblinkmode(tracker_t* tracker, uint32_t mode) {
  CHECK_TRACKER(tracker);
  // If the extension cannot be enabled, the call ends here and the mode is not sent.
  tracker_error_t error = tracker_enable_extension(tracker, 1);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  return command(tracker, WRITER(qlp_write_set_lowblinkmode(id, mode, buffer, size)));
}

// As with tracker_get_device_name, the caller's array must really have 64 bytes.
tracker_error_t tracker_get_illumination_mode(tracker_t* tracker, char mode[64]) {
  CHECK_TRACKER(tracker);
  if (!mode) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return read_text(tracker, mode, WRITER(qlp_write_get_illumination_mode(id, buffer, size)));
}

tracker_error_t tracker_set_illumination_mode(tracker_t* tracker, const char* mode) {
  CHECK_TRACKER(tracker);
  if (!mode) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return command(tracker, WRITER(qlp_write_set_illumination_mode(id, mode, buffer, size)));
}

tracker_error_t tracker_enumerate_illumination_modes(tracker_t* tracker, tracker_record_receiver_t receiver,
                                                     void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  // The receiver type is shared with lists of structs, but here each record is the text itself, so
  // a receiver written for one list does not fit the other.
  return enumerate_texts(tracker, receiver, user_data,
                         WRITER(qlp_write_enumerate_illumination_modes(id, buffer, size)));
}

tracker_error_t tracker_get_face_type(tracker_t* tracker, char face_type[64]) {
  CHECK_TRACKER(tracker);
  if (!face_type) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return read_text(tracker, face_type, WRITER(qlp_write_get_face_type(id, buffer, size)));
}

tracker_error_t tracker_set_face_type(tracker_t* tracker, const char* face_type) {
  CHECK_TRACKER(tracker);
  if (!face_type) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return command(tracker, WRITER(qlp_write_set_face_type(id, face_type, buffer, size)));
}

tracker_error_t tracker_enumerate_face_types(tracker_t* tracker, tracker_record_receiver_t receiver, void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  // Texts are handed over in the order of the answer, which must be a single string-array column.
  return enumerate_texts(tracker, receiver, user_data, WRITER(qlp_write_enumerate_face_types(id, buffer, size)));
}

tracker_error_t tracker_get_enabled_eye(tracker_t* tracker, uint32_t* eye) {
  CHECK_TRACKER(tracker);
  if (!eye) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  GATE(tracker, 0x10007);
  uint32_t answer = 0;
  tracker_error_t error = read_u32(tracker, &answer, WRITER(qlp_write_get_enabled_eye(id, buffer, size)));
  // Answers other than 1 and 2 become 3, the same outcome as eyes_or_both. The local answer keeps
  // *eye untouched when the read fails.
  if (error == TRACKER_ERROR_NO_ERROR) *eye = (answer == 1 || answer == 2) ? answer : 3;
  return error;
}

tracker_error_t tracker_set_enabled_eye(tracker_t* tracker, uint32_t eye) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10007);
  // A choice out of range is sent as 3 instead of being refused: 0 and 9 both enable both eyes.
  const uint32_t sent = eyes_or_both(eye);
  return command(tracker, WRITER(qlp_write_set_enabled_eye(id, sent, buffer, size)));
}

tracker_error_t tracker_pause_device(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  // TRACKER_REPORT lets success pass silently, so wrapping the whole call logs a refusal by the
  // device, which the engine returns without a line. Resuming is the same request with 0 in place
  // of 1.
  return TRACKER_REPORT(tracker, command(tracker, WRITER(qlp_write_set_device_paused(id, 1, buffer, size))));
}

tracker_error_t tracker_resume_device(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10004);
  return TRACKER_REPORT(tracker, command(tracker, WRITER(qlp_write_set_device_paused(id, 0, buffer, size))));
}

// Needs version 0x10003, while tracker_get_status, which reads power_save_active back, needs
// 0x10004; a device in between can be switched but not asked that way.
tracker_error_t tracker_power_save_activate(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10003);
  return TRACKER_REPORT(tracker, command(tracker, WRITER(qlp_write_power_save_activate(id, buffer, size))));
}

tracker_error_t tracker_power_save_deactivate(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10003);
  return TRACKER_REPORT(tracker, command(tracker, WRITER(qlp_write_power_save_deactivate(id, buffer, size))));
}

// The same gap in versions applies here: remote_wake_active can be read back only from 0x10004 on.
tracker_error_t tracker_remote_wake_activate(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10003);
  return TRACKER_REPORT(tracker, command(tracker, WRITER(qlp_write_remote_wake_activate(id, buffer, size))));
}

tracker_error_t tracker_remote_wake_deactivate(tracker_t* tracker) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10003);
  return TRACKER_REPORT(tracker, command(tracker, WRITER(qlp_write_remote_wake_deactivate(id, buffer, size))));
}

tracker_error_t tracker_enumerate_extensions(tracker_t* tracker, tracker_record_receiver_t receiver, void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // The guard is taken inside enumerate_extension_list, so none may be added here.
  return enumerate_extension_list(tracker, receiver, user_data,
                                  WRITER(qlp_write_enumerate_extensions(id, buffer, size)));
}

tracker_error_t tracker_enumerate_enabled_extensions(tracker_t* tracker, tracker_record_receiver_t receiver,
                                                     void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  return enumerate_extension_list(tracker, receiver, user_data,
                                  WRITER(qlp_write_enumerate_enabled_extensions(id, buffer, size)));
}

// Also used by the lowblinkmode functions as their first step. It takes its own guard through
// command, which is why they call it before any guard of theirs.
tracker_error_t tracker_enable_extension(tracker_t* tracker, uint32_t extension_id) {
  CHECK_TRACKER(tracker);
  return command(tracker, WRITER(qlp_write_enable_extension(id, extension_id, buffer, size)));
}

tracker_error_t tracker_send_custom_command(tracker_t* tracker, const void* data, uint64_t data_size,
                                            tracker_data_receiver_t receiver, void* user_data) {
  CHECK_TRACKER(tracker);
  GATE(tracker, 0x10002);
  // Null data is refused even when data_size is 0, so an empty command still needs a valid
  // pointer.
  if (!data || !receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  if (blob_too_large(data_size)) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  // Grown under the same guard that covers the request, or another operation could use the shared
  // buffer in between.
  tracker_error_t error = ensure_send_buffer_size(tracker, data_size + TRACKER_SEND_BUFFER_INLINE_SIZE);
  if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  // The answer must be exactly one blob column, due within 15 s; an answer with only a result
  // would fail the check.
  return read_blob(tracker, receiver, user_data, k15s,
                   WRITER(qlp_write_custom_command(id, data, static_cast<uint32_t>(data_size), buffer, size)));
}

tracker_error_t tracker_diagnostics_dump_images(tracker_t* tracker, uint32_t value_1, uint32_t value_2) {
  CHECK_TRACKER(tracker);
  // Both values go to the device unchecked. The 60 s limit is finite, so a device that stays
  // silent ends the call with an error instead of blocking it.
  return TRACKER_REPORT(tracker,
                        command(tracker, WRITER(qlp_write_diagnostics_dump_images(id, value_1, value_2, buffer, size)),
                                kDiagnosticsDeadlineUs));
}

tracker_error_t tracker_diagnostics_get_data(tracker_t* tracker, uint32_t kind, tracker_data_receiver_t receiver,
                                             void* user_data) {
  CHECK_TRACKER(tracker);
  if (!receiver) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // Held for the whole wait of up to 60 s and through the receiver's call, so other operations on
  // this tracker may be delayed that long.
  tracker_lock_guard guard(tracker);
  return read_blob(tracker, receiver, user_data, kDiagnosticsDeadlineUs,
                   WRITER(qlp_write_diagnostics_get_data(id, kind, buffer, size)));
}

tracker_error_t tracker_force_frame_sequence(tracker_t* tracker, uint32_t value_1, uint32_t value_2) {
  CHECK_TRACKER(tracker);
  // The casts keep the bit pattern and change just the sign: 0xffffffff goes to the writer as -1.
  return command(tracker, WRITER(qlp_write_force_frame_sequence(id, static_cast<int32_t>(value_1),
                                                                static_cast<int32_t>(value_2), buffer, size)));
}

tracker_error_t tracker_set_algo_box_mode(tracker_t* tracker, uint32_t mode) {
  CHECK_TRACKER(tracker);
  // The mode is cast the same way and is not checked for range here.
  return command(tracker, WRITER(qlp_write_set_algo_box_mode(id, static_cast<int32_t>(mode), buffer, size)));
}

}  // extern "C"
