// Stream and notification packages turned into records for the callbacks.
#include <stddef.h>
#include <string.h>

#include "platform/text.h"
#include "tracker_internal.h"

namespace tracker {
namespace {

// How a mapped column lands in its record.
enum copy_t : uint8_t {
  // The copy kind also fixes how many bytes are written at the mapped offset: 4 for U32, S32 and
  // FLOAT, 8 for S64, POINT2, widened values and blob sizes, 12 for POINT3, 1 for the low byte.
  // The record field has to be that wide, because apply does not check it.
  COPY_U32,
  COPY_S32,
  COPY_S64,
  COPY_FLOAT,
  COPY_POINT2,
  COPY_POINT3,
  COPY_U32_TO_U64,  // widened
  COPY_LOW_BYTE,    // low byte of an s32
  COPY_BLOB,        // size into the field, bytes beside the record
  // The two list kinds ignore the row's offset and write through a tracker_image_collection_t
  // pointer, so they may appear only in a table for that record.
  COPY_REGIONS,
  COPY_LED_CONFS,
};

// Offset 0 is a real field position, so the largest size_t stands for "no presence flag".
constexpr size_t kNoFlag = static_cast<size_t>(-1);

// One row ties a column id to a field. value_type is what fill compares with the incoming column,
// and copy picks the union member that apply reads. Nothing checks the two against each other, so
// a row must name a matching pair, such as QLP_VALUE_S32 with COPY_S32.
struct column_map_t {
  uint32_t id;
  uint32_t value_type;
  copy_t copy;
  size_t offset;
  size_t flag_offset;
};

// The offsets are taken with offsetof, so a row follows its field when the record layout changes.
// A flag field given to MAP_FLAG has to be four bytes wide, as apply writes a uint32_t there.
#define MAP(id, type, copy, record, field) \
  { id, type, copy, offsetof(record, field), kNoFlag }
#define MAP_FLAG(id, type, copy, record, field, flag) \
  { id, type, copy, offsetof(record, field), offsetof(record, flag) }

using G = tracker_gaze_data_t;
// Ids without a row, such as 15, 16, 18 and 19, are skipped by fill. The index in extras does not
// follow the id: 20 goes to slot 6, 21 to slot 8 and 22 to slot 7. A flagged field lets the
// callback tell a column that was absent from one that carried zero.
const column_map_t kGaze[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, G, timestamp_us),
    MAP(2, QLP_VALUE_POINT3, COPY_POINT3, G, left_gaze_origin),
    MAP(3, QLP_VALUE_POINT3, COPY_POINT3, G, left_eye_position_normalized),
    MAP(4, QLP_VALUE_POINT3, COPY_POINT3, G, left_gaze_point_3d),
    MAP(5, QLP_VALUE_POINT2, COPY_POINT2, G, left_gaze_point_2d),
    MAP(6, QLP_VALUE_FLOAT, COPY_FLOAT, G, left_eye_scalar),
    MAP(7, QLP_VALUE_U32, COPY_U32, G, left_validity),
    MAP(8, QLP_VALUE_POINT3, COPY_POINT3, G, right_gaze_origin),
    MAP(9, QLP_VALUE_POINT3, COPY_POINT3, G, right_eye_position_normalized),
    MAP(10, QLP_VALUE_POINT3, COPY_POINT3, G, right_gaze_point_3d),
    MAP(11, QLP_VALUE_POINT2, COPY_POINT2, G, right_gaze_point_2d),
    MAP(12, QLP_VALUE_FLOAT, COPY_FLOAT, G, right_eye_scalar),
    MAP(13, QLP_VALUE_U32, COPY_U32, G, right_validity),
    MAP_FLAG(14, QLP_VALUE_U32, COPY_U32, G, extras[0].value, extras[0].present),
    MAP_FLAG(17, QLP_VALUE_U32, COPY_U32, G, extras[3].value, extras[3].present),
    MAP_FLAG(20, QLP_VALUE_U32, COPY_U32, G, extras[6].value, extras[6].present),
    MAP_FLAG(21, QLP_VALUE_U32, COPY_U32, G, extras[8].value, extras[8].present),
    MAP_FLAG(22, QLP_VALUE_U32, COPY_U32, G, extras[7].value, extras[7].present),
    MAP_FLAG(23, QLP_VALUE_POINT3, COPY_POINT3, G, left_extra_point, left_extra_point_present),
    MAP_FLAG(24, QLP_VALUE_POINT3, COPY_POINT3, G, right_extra_point, right_extra_point_present),
    MAP(27, QLP_VALUE_U32, COPY_U32, G, combined_validity),
    MAP(28, QLP_VALUE_POINT2, COPY_POINT2, G, combined_gaze_point_2d),
};

using P = tracker_presence_data_t;
const column_map_t kPresence[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, P, timestamp_us),
    MAP(2, QLP_VALUE_S32, COPY_S32, P, presence),
};

using I = tracker_image_t;
// In the image tables the blob row stores only the size in the record; the address of the bytes
// travels separately, through fill's bytes argument, to the callback.
const column_map_t kImage[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, I, timestamp_us), MAP(2, QLP_VALUE_U32, COPY_U32, I, bits_per_pixel),
    MAP(3, QLP_VALUE_U32, COPY_U32, I, width),        MAP(4, QLP_VALUE_U32, COPY_U32, I, height),
    MAP(5, QLP_VALUE_BLOB, COPY_BLOB, I, data_size),
};

using C = tracker_clean_ir_image_t;
// Column 6 arrives as a signed 32-bit value but its field takes a single byte, hence the low-byte
// copy.
const column_map_t kCleanIr[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, C, timestamp_us), MAP(2, QLP_VALUE_U32, COPY_U32, C, bits_per_pixel),
    MAP(3, QLP_VALUE_U32, COPY_U32, C, width),        MAP(4, QLP_VALUE_U32, COPY_U32, C, height),
    MAP(5, QLP_VALUE_BLOB, COPY_BLOB, C, data_size),  MAP(6, QLP_VALUE_S32, COPY_LOW_BYTE, C, value_6),
};

using D = tracker_diagnostics_image_t;
const column_map_t kDiagnostics[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, D, timestamp_us), MAP(2, QLP_VALUE_U32, COPY_U32, D, bits_per_pixel),
    MAP(3, QLP_VALUE_U32, COPY_U32, D, width),        MAP(4, QLP_VALUE_U32, COPY_U32, D, height),
    MAP(5, QLP_VALUE_U32, COPY_U32, D, value_5),      MAP(6, QLP_VALUE_U32, COPY_U32, D, value_6),
    MAP(7, QLP_VALUE_BLOB, COPY_BLOB, D, data_size),
};

using S = tracker_digital_syncport_data_t;
// Column 2 is 32 bits wide in the package and 64 bits in the record, so it needs the widening
// copy; a plain COPY_U32 would write only half of the field.
const column_map_t kSyncport[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, S, timestamp_us),
    MAP(2, QLP_VALUE_U32, COPY_U32_TO_U64, S, value_2),
    MAP(3, QLP_VALUE_U32, COPY_U32, S, signal),
};

using X = tracker_custom_stream_data_t;
// Only the size is mapped here. The data pointer is a member of this record, and
// process_custom_stream sets it after fill has returned.
const column_map_t kCustom[] = {
    MAP(1, QLP_VALUE_BLOB, COPY_BLOB, X, data_size),
};

using W = tracker_wearable_data_t;
// Columns 18 and 20 set a presence flag besides having a validity column of their own (19 and 21),
// so a missing point and a point marked by its validity value stay distinguishable.
const column_map_t kWearable[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, W, timestamp_us),
    MAP(2, QLP_VALUE_POINT3, COPY_POINT3, W, left_point_a),
    MAP(3, QLP_VALUE_U32, COPY_U32, W, left_point_a_validity),
    MAP(4, QLP_VALUE_POINT3, COPY_POINT3, W, left_point_b),
    MAP(5, QLP_VALUE_U32, COPY_U32, W, left_point_b_validity),
    MAP(6, QLP_VALUE_FLOAT, COPY_FLOAT, W, left_scalar_a),
    MAP(7, QLP_VALUE_FLOAT, COPY_FLOAT, W, left_scalar_b),
    MAP(8, QLP_VALUE_POINT3, COPY_POINT3, W, right_point_a),
    MAP(9, QLP_VALUE_U32, COPY_U32, W, right_point_a_validity),
    MAP(10, QLP_VALUE_POINT3, COPY_POINT3, W, right_point_b),
    MAP(11, QLP_VALUE_U32, COPY_U32, W, right_point_b_validity),
    MAP(12, QLP_VALUE_FLOAT, COPY_FLOAT, W, right_scalar_a),
    MAP(13, QLP_VALUE_FLOAT, COPY_FLOAT, W, right_scalar_b),
    MAP(14, QLP_VALUE_U32, COPY_U32, W, value_14),
    MAP(15, QLP_VALUE_U32, COPY_U32, W, value_15),
    MAP(16, QLP_VALUE_POINT2, COPY_POINT2, W, left_position_2d),
    MAP(17, QLP_VALUE_POINT2, COPY_POINT2, W, right_position_2d),
    MAP_FLAG(18, QLP_VALUE_POINT3, COPY_POINT3, W, combined_a, combined_a_present),
    MAP(19, QLP_VALUE_U32, COPY_U32, W, combined_a_validity),
    MAP_FLAG(20, QLP_VALUE_POINT3, COPY_POINT3, W, combined_b, combined_b_present),
    MAP(21, QLP_VALUE_U32, COPY_U32, W, combined_b_validity),
};

using K = tracker_image_collection_t;
// Rows 8 and 14 fill an array and its count together. Both counts stay 0 when the column is
// absent, since fill zeroes the record first.
const column_map_t kCollection[] = {
    MAP(1, QLP_VALUE_S64, COPY_S64, K, timestamp_us), MAP(2, QLP_VALUE_U32, COPY_U32, K, value_2),
    MAP(3, QLP_VALUE_U32, COPY_U32, K, value_3),      MAP(4, QLP_VALUE_U32, COPY_U32, K, value_4),
    MAP(5, QLP_VALUE_U32, COPY_U32, K, value_5),      MAP(6, QLP_VALUE_U32, COPY_U32, K, value_6),
    MAP(7, QLP_VALUE_U32, COPY_U32, K, value_7),      MAP(8, QLP_VALUE_REGION_LIST, COPY_REGIONS, K, regions),
    MAP(9, QLP_VALUE_U32, COPY_U32, K, value_9),      MAP(10, QLP_VALUE_U32, COPY_U32, K, value_10),
    MAP(11, QLP_VALUE_U32, COPY_U32, K, value_11),    MAP(12, QLP_VALUE_U32, COPY_U32, K, value_12),
    MAP(13, QLP_VALUE_U32, COPY_U32, K, value_13),    MAP(14, QLP_VALUE_LED_CONF_LIST, COPY_LED_CONFS, K, led_confs),
    MAP(15, QLP_VALUE_BLOB, COPY_BLOB, K, data_size),
};

#undef MAP
#undef MAP_FLAG

// The array reference lets the compiler deduce the table length, so adding a row needs no change
// elsewhere. The result points into the static table and is null for an unmapped id. With
// duplicate ids in a table the first row would win.
template <size_t N>
const column_map_t* find_map(const column_map_t (&table)[N], uint32_t id) {
  for (const column_map_t& entry : table) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Writes one column into the record. The caller must already have matched the column's value type
// with the row, because the union is read here without a check. Fields are written with memcpy
// since the target is known only as a byte offset.
void apply(uint8_t* record, const column_map_t& map, const qlp_column_value_t& v, const void** bytes) {
  uint8_t* field = record + map.offset;
  switch (map.copy) {
    case COPY_U32:
      memcpy(field, &v.u32, 4);
      break;
    case COPY_S32:
      memcpy(field, &v.s32, 4);
      break;
    case COPY_S64:
      memcpy(field, &v.s64, 8);
      break;
    case COPY_FLOAT:
      memcpy(field, &v.f, 4);
      break;
    case COPY_POINT2:
      memcpy(field, v.point2, 8);
      break;
    case COPY_POINT3:
      memcpy(field, v.point3, 12);
      break;
    case COPY_U32_TO_U64: {
      // The value passes through a 64-bit local so that the upper half is written as zero:
      // 0xffffffff is stored as 0x00000000ffffffff, without sign extension.
      uint64_t wide = v.u32;
      memcpy(field, &wide, 8);
      break;
    }
    // Keeps bits 0 to 7 and discards the rest: 258 (0x102) is stored as 2, and -1 as 255.
    case COPY_LOW_BYTE:
      *field = static_cast<uint8_t>(v.s32 & 0xff);
      break;
    case COPY_BLOB:
      // The bytes are not copied. *bytes borrows the pointer held by the package value, so it can
      // be used no longer than the package's own data. If a package had several blob columns, the
      // last one would set the pointer.
      memcpy(field, &v.blob.size, 8);
      *bytes = v.blob.data;
      break;
    case COPY_REGIONS: {
      // The record holds at most ten regions; the rest are dropped.
      auto* collection = reinterpret_cast<tracker_image_collection_t*>(record);
      // Clamping before the loop bounds both the stored count and the writes into the fixed array.
      // With the limit of ten, a list of 12 gives count 10 and copies indexes 0 to 9; a list of 3
      // copies three and leaves the other slots zero.
      uint32_t count = v.regions.count < TRACKER_MAX_REGIONS ? v.regions.count : TRACKER_MAX_REGIONS;
      collection->region_count = static_cast<int32_t>(count);
      for (uint32_t i = 0; i < count; ++i)
        memcpy(&collection->regions[i], &v.regions.records[i], sizeof collection->regions[i]);
      break;
    }
    case COPY_LED_CONFS: {
      auto* collection = reinterpret_cast<tracker_image_collection_t*>(record);
      // The same clamp as for regions: the stored count never exceeds TRACKER_MAX_LED_CONFS, and
      // entries beyond it are not copied.
      uint32_t count = v.led_confs.count < TRACKER_MAX_LED_CONFS ? v.led_confs.count : TRACKER_MAX_LED_CONFS;
      collection->led_conf_count = static_cast<int32_t>(count);
      for (uint32_t i = 0; i < count; ++i)
        memcpy(&collection->led_confs[i], &v.led_confs.records[i], sizeof collection->led_confs[i]);
      break;
    }
  }
  // The flag is set only after a column was found and copied. Otherwise it keeps the 0 from fill's
  // memset, which means absent.
  if (map.flag_offset != kNoFlag) {
    uint32_t one = 1;
    memcpy(record + map.flag_offset, &one, 4);
  }
}

// Fills the record from the package's stream columns.
template <size_t N>
tracker_error_t fill(const tracker_t* tracker, const qlp_package_t* package, const column_map_t (&table)[N],
                     void* record, size_t record_size, const void** bytes, const char* function) {
  // A stream package must carry exactly one top-level value, the list of stream columns. The type
  // has to be tested before the union is read as stream_columns. The caller passes its own
  // __func__, so the report names the handler instead of this shared template.
  if (package->column_count != 1 || package->columns[0].value_type != QLP_VALUE_STREAM_COLUMNS) {
    return report(tracker, TRACKER_ERROR_INTERNAL, __FILE__, function, __LINE__);
  }
  // Zeroing comes first because columns are optional: any field whose column is missing reads as 0
  // and its presence flag as absent. It also clears padding and unused array slots before the
  // record reaches a callback.
  memset(record, 0, record_size);
  *bytes = nullptr;
  const auto& list = package->columns[0].value.stream_columns;
  // Columns may come in any order. If an id is repeated, the later column overwrites the earlier
  // one.
  for (uint32_t i = 0; i < list.count; ++i) {
    const qlp_stream_column_t& column = list.columns[i];
    const column_map_t* map = find_map(table, column.column_id);
    // An unknown id is not an error, so a package with additional columns still delivers the ones
    // that are mapped.
    if (!map) continue;
    // A known id with another type ends the whole package. The record may be partly filled by
    // then, which is why the handlers return on an error before they touch it or call back.
    if (column.column.value_type != map->value_type) {
      return report(tracker, TRACKER_ERROR_INTERNAL, __FILE__, function, __LINE__);
    }
    apply(static_cast<uint8_t*>(record), *map, column.column.value, bytes);
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Only an answer of exactly 1 counts as success; 0, 2 or any other value becomes
// TRACKER_ERROR_OPERATION_FAILED. Handlers pass 0 when no callback is set, so a missing callback
// gives that same error.
tracker_error_t accepted(uint32_t answer) {
  return answer == 1 ? TRACKER_ERROR_NO_ERROR : TRACKER_ERROR_OPERATION_FAILED;
}

// The pattern of all the stream handlers: build the record on the stack, fill it from the matching
// table, then call the configured callback synchronously. The record ends with this call, so a
// callback that needs it later has to copy it.
tracker_error_t process_gaze(tracker_t* tracker, const qlp_package_t* package) {
  tracker_gaze_data_t record;
  // The gaze table has no blob row, so this stays null; it exists only because fill requires the
  // argument.
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kGaze, &record, sizeof(record), &bytes, __func__);
  if (error != TRACKER_ERROR_NO_ERROR) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.gaze ? c.gaze(c.user_data, &record) : 0);
}

tracker_error_t process_presence(tracker_t* tracker, const qlp_package_t* package) {
  tracker_presence_data_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kPresence, &record, sizeof(record), &bytes, __func__);
  if (error != TRACKER_ERROR_NO_ERROR) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.presence ? c.presence(c.user_data, &record) : 0);
}

tracker_error_t process_image(tracker_t* tracker, const qlp_package_t* package) {
  tracker_image_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kImage, &record, sizeof(record), &bytes, __func__);
  // When fill succeeds but no blob pointer was found, error is still TRACKER_ERROR_NO_ERROR. An
  // image without bytes is thus dropped quietly: the callback is not called and the caller sees
  // success, even if no callback is registered.
  if (error != TRACKER_ERROR_NO_ERROR || !bytes) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.image ? c.image(c.user_data, &record, bytes) : 0);
}

tracker_error_t process_clean_ir(tracker_t* tracker, const qlp_package_t* package) {
  tracker_clean_ir_image_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kCleanIr, &record, sizeof(record), &bytes, __func__);
  // The same exit serves two cases: a failed fill returns its error, and a package without image
  // bytes returns success without a callback.
  if (error != TRACKER_ERROR_NO_ERROR || !bytes) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.clean_ir ? c.clean_ir(c.user_data, &record, bytes) : 0);
}

tracker_error_t process_diagnostics_image(tracker_t* tracker, const qlp_package_t* package) {
  tracker_diagnostics_image_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kDiagnostics, &record, sizeof(record), &bytes, __func__);
  // The pointer test comes before the callback lookup, so the callback is never handed a null data
  // pointer.
  if (error != TRACKER_ERROR_NO_ERROR || !bytes) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.diagnostics_image ? c.diagnostics_image(c.user_data, &record, bytes) : 0);
}

tracker_error_t process_digital_syncport_data(tracker_t* tracker, const qlp_package_t* package) {
  tracker_digital_syncport_data_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kSyncport, &record, sizeof(record), &bytes, __func__);
  if (error != TRACKER_ERROR_NO_ERROR) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.digital_syncport ? c.digital_syncport(c.user_data, &record) : 0);
}

tracker_error_t process_custom_stream(tracker_t* tracker, const qlp_package_t* package) {
  tracker_custom_stream_data_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kCustom, &record, sizeof(record), &bytes, __func__);
  if (error != TRACKER_ERROR_NO_ERROR) return error;
  record.value_0 = 0;
  // Unlike the image handlers, this one does not stop on a null pointer: a package without a blob
  // column still reaches the callback, with data null and data_size 0. The pointer is borrowed
  // from the package and is only good during the call.
  record.data = bytes;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.custom_stream ? c.custom_stream(c.user_data, &record) : 0);
}

tracker_error_t process_wearable(tracker_t* tracker, const qlp_package_t* package) {
  tracker_wearable_data_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kWearable, &record, sizeof(record), &bytes, __func__);
  if (error != TRACKER_ERROR_NO_ERROR) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.wearable ? c.wearable(c.user_data, &record) : 0);
}

tracker_error_t process_image_collection(tracker_t* tracker, const qlp_package_t* package) {
  tracker_image_collection_t record;
  const void* bytes = nullptr;
  tracker_error_t error = fill(tracker, package, kCollection, &record, sizeof(record), &bytes, __func__);
  // A collection without its blob is dropped as a success even if it carried regions or LED
  // configurations, because those are delivered only together with the bytes.
  if (error != TRACKER_ERROR_NO_ERROR || !bytes) return error;
  const tracker_config_t& c = tracker->config_;
  return accepted(c.image_collection ? c.image_collection(c.user_data, &record, bytes) : 0);
}

// Selects the handler, and with it the table and record type, from the package's stream id.
tracker_error_t process_subscription(tracker_t* tracker, const qlp_package_t* package) {
  switch (package->stream_id) {
    case TRACKER_STREAM_ID_GAZE:
      return process_gaze(tracker, package);
    case TRACKER_STREAM_ID_IMAGE:
      return process_image(tracker, package);
    case TRACKER_STREAM_ID_CLEAN_IR:
      return process_clean_ir(tracker, package);
    case TRACKER_STREAM_ID_PRESENCE:
      return process_presence(tracker, package);
    case TRACKER_STREAM_ID_WEARABLE:
      return process_wearable(tracker, package);
    case TRACKER_STREAM_ID_CUSTOM:
      return process_custom_stream(tracker, package);
    case TRACKER_STREAM_ID_DIAGNOSTICS_IMAGE:
      return process_diagnostics_image(tracker, package);
    case TRACKER_STREAM_ID_DIGITAL_SYNCPORT:
      return process_digital_syncport_data(tracker, package);
    case TRACKER_STREAM_ID_IMAGE_COLLECTION:
      return process_image_collection(tracker, package);
    default:
      // A stream this client has no record for is ignored without an error or a callback.
      return TRACKER_ERROR_NO_ERROR;
  }
}

// type and kind are copied into every delivered record. state is used only for ids that reach the
// default branch in process_notification; the other ids take their value from the package.
struct notification_map_t {
  uint32_t type;
  uint32_t kind;
  uint32_t state;
};

// By notification id 1 to 21; kind 0xff marks a dropped id.
constexpr uint32_t kDropped = 0xff;
// The position of a row is the notification id, so rows must not be moved or removed, and ids 3 to
// 7 need their placeholder rows. Row 0 keeps the index equal to the id. Ids 12 and 16 share one
// type, although their values come from different column types.
const notification_map_t kNotifications[22] = {
    {0, kDropped, 0},
    {TRACKER_NOTIFICATION_CALIBRATION_STARTED, TRACKER_NOTIFICATION_VALUE_STATE, 1},
    {TRACKER_NOTIFICATION_CALIBRATION_STOPPED, TRACKER_NOTIFICATION_VALUE_STATE, 0},
    {0, kDropped, 0},
    {0, kDropped, 0},
    {0, kDropped, 0},
    {0, kDropped, 0},
    {0, kDropped, 0},
    {TRACKER_NOTIFICATION_EXCLUSIVE_MODE_ON, TRACKER_NOTIFICATION_VALUE_STATE, 1},
    {TRACKER_NOTIFICATION_EXCLUSIVE_MODE_OFF, TRACKER_NOTIFICATION_VALUE_STATE, 0},
    {TRACKER_NOTIFICATION_TRACK_BOX_CHANGED, TRACKER_NOTIFICATION_VALUE_NONE, 0},
    {TRACKER_NOTIFICATION_DISPLAY_AREA_CHANGED, TRACKER_NOTIFICATION_VALUE_DISPLAY_AREA, 0},
    {TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED, TRACKER_NOTIFICATION_VALUE_NUMBER, 0},
    {TRACKER_NOTIFICATION_POWER_SAVE_ACTIVATED, TRACKER_NOTIFICATION_VALUE_STATE, 1},
    {TRACKER_NOTIFICATION_POWER_SAVE_DEACTIVATED, TRACKER_NOTIFICATION_VALUE_STATE, 0},
    {TRACKER_NOTIFICATION_DEVICE_RESUMED, TRACKER_NOTIFICATION_VALUE_STATE, 0},
    {TRACKER_NOTIFICATION_OUTPUT_FREQUENCY_CHANGED, TRACKER_NOTIFICATION_VALUE_NUMBER, 0},
    {TRACKER_NOTIFICATION_CALIBRATION_ID_CHANGED, TRACKER_NOTIFICATION_VALUE_U32, 0},
    {TRACKER_NOTIFICATION_ENABLED_EYE_CHANGED, TRACKER_NOTIFICATION_VALUE_ENUM, 0},
    {TRACKER_NOTIFICATION_FAULTS_CHANGED, TRACKER_NOTIFICATION_VALUE_TEXT, 0},
    {TRACKER_NOTIFICATION_WARNINGS_CHANGED, TRACKER_NOTIFICATION_VALUE_TEXT, 0},
    {TRACKER_NOTIFICATION_FACE_TYPE_CHANGED, TRACKER_NOTIFICATION_VALUE_TEXT, 0},
};

// Value columns each notification id needs, with their types.
bool columns_ok(const qlp_package_t* package, uint32_t count, uint32_t type) {
  // More columns than needed are accepted, fewer are not. The null test guards the loop, and all
  // of the first count columns must have the same type. Callers read the value union only after
  // this returned true.
  if (package->column_count < count || !package->columns) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (package->columns[i].value_type != type) return false;
  }
  return true;
}

}  // namespace

tracker_error_t process_notification(tracker_t* tracker, const qlp_package_t* package) {
  const uint32_t id = package->notification_id;
  // The range test has to precede the table lookup, which would otherwise read past row 21.
  // Unknown and dropped ids are a success with no callback.
  if (id == 0 || id > 21 || kNotifications[id].kind == kDropped) return TRACKER_ERROR_NO_ERROR;
  tracker_notification_t record;
  // The value is a union-like choice by kind, and most branches write just one member; zeroing
  // keeps the rest of the record defined.
  memset(&record, 0, sizeof(record));
  record.type = kNotifications[id].type;
  record.value_kind = kNotifications[id].kind;
  // A value column the parser could not read carries no value: drop it.
  bool ok = true;
  switch (id) {
    case 11:
      ok = columns_ok(package, 3, QLP_VALUE_POINT3);
      // Testing ok in the loop condition keeps the columns from being read when the check failed.
      // Each of the three points is copied as three floats, 12 bytes.
      for (uint32_t i = 0; ok && i < 3; ++i) memcpy(record.value.display_area[i], package->columns[i].value.point3, 12);
      break;
    case 12:
      ok = columns_ok(package, 1, QLP_VALUE_FLOAT);
      if (ok) record.value.number = package->columns[0].value.f;
      break;
    // One id covers two notification types, so the type from the table is only a starting value.
    // Column value 1 yields DEVICE_PAUSED with state 1, and 0 yields DEVICE_RESUMED with state 0.
    // Anything above 1 is reported as an internal error and never delivered.
    case 15:
      ok = columns_ok(package, 1, QLP_VALUE_U32);
      if (ok) {
        uint32_t paused = package->columns[0].value.u32;
        if (paused > 1) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
        record.type = paused ? TRACKER_NOTIFICATION_DEVICE_PAUSED : TRACKER_NOTIFICATION_DEVICE_RESUMED;
        record.value.state = paused;
      }
      break;
    // Here the number is the second half of a pair and is converted to float, so the callback sees
    // the same value kind as for id 12.
    case 16:
      ok = columns_ok(package, 1, QLP_VALUE_PAIR);
      if (ok) record.value.number = static_cast<float>(package->columns[0].value.pair.second);
      break;
    case 17:
      ok = columns_ok(package, 1, QLP_VALUE_U32);
      if (ok) record.value.u32 = package->columns[0].value.u32;
      break;
    case 18:
      ok = columns_ok(package, 1, QLP_VALUE_U32);
      if (ok) {
        uint32_t eye = package->columns[0].value.u32;
        // Values 1 to 3 pass unchanged; everything else, 0 and 4 included, becomes 3. An
        // unexpected value therefore does not fail the notification.
        record.value.enumeration = (eye >= 1 && eye <= 3) ? eye : 3;
      }
      break;
    case 19:
    case 20:
    case 21:
      // A string column can have the right type and still hold a null pointer, so both are tested
      // before the copy. The size of the destination is passed to bound the text.
      ok = columns_ok(package, 1, QLP_VALUE_STRING) && package->columns[0].value.string;
      if (ok) platform_text_copy(record.value.text, sizeof(record.value.text), package->columns[0].value.string);
      break;
    default:
      // These ids carry their meaning in the id itself, so no column is read: id 1 gives state 1
      // and id 2 gives state 0.
      record.value.state = kNotifications[id].state;
      break;
  }
  // Checked once for all branches, before the callback, so a record whose value could not be read
  // is never delivered.
  if (!ok) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  const tracker_config_t& c = tracker->config_;
  return accepted(c.notification ? c.notification(c.user_data, &record) : 0);
}

// Entry point for one received package. Types other than stream and notification run no handler
// and return success.
tracker_error_t process_package(tracker_t* tracker, const qlp_package_t* package) {
  tracker_error_t result = TRACKER_ERROR_NO_ERROR;
  if (package->type == QLP_PACKAGE_TYPE_STREAM) {
    result = process_subscription(tracker, package);
  } else if (package->type == QLP_PACKAGE_TYPE_NOTIFICATION) {
    result = process_notification(tracker, package);
  }
  // The event is signalled after the callback has returned, and also when the handler failed, so a
  // waiter is not left hanging by a bad package. Response packages are excluded: no callback data
  // was processed for them.
  if (package->type != QLP_PACKAGE_TYPE_RESPONSE) transport_event_signal(tracker->event_data_processed_);
  return result;
}

}  // namespace tracker

extern "C" {

// Maps protocol stream ids to the public stream types. The numbering diverges because id 4 has no
// type of its own: it falls to TRACKER_STREAM_TYPE_OTHER, as do ids above 11.
uint32_t tracker_stream_type_from_qlp(uint32_t stream_id) {
  switch (stream_id) {
    case 0:
      return TRACKER_STREAM_TYPE_NONE;
    case 1:
      return TRACKER_STREAM_TYPE_GAZE;
    case 2:
      return TRACKER_STREAM_TYPE_IMAGE;
    case 3:
      return TRACKER_STREAM_TYPE_CLEAN_IR;
    case 5:
      return TRACKER_STREAM_TYPE_PRESENCE;
    case 6:
      return TRACKER_STREAM_TYPE_WEARABLE;
    case 7:
      return TRACKER_STREAM_TYPE_6;
    case 8:
      return TRACKER_STREAM_TYPE_CUSTOM;
    case 9:
      return TRACKER_STREAM_TYPE_DIAGNOSTICS_IMAGE;
    case 10:
      return TRACKER_STREAM_TYPE_DIGITAL_SYNCPORT;
    case 11:
      return TRACKER_STREAM_TYPE_IMAGE_COLLECTION;
    default:
      return TRACKER_STREAM_TYPE_OTHER;
  }
}

// The inverse for the types that have a protocol id; keep both switches in step when adding a
// stream. The trip is not reversible for the rest: id 4 becomes OTHER, and OTHER maps back to 0,
// the same answer as for NONE.
uint32_t qlp_stream_type_from_tracker(uint32_t stream_type) {
  switch (stream_type) {
    case TRACKER_STREAM_TYPE_GAZE:
      return 1;
    case TRACKER_STREAM_TYPE_IMAGE:
      return 2;
    case TRACKER_STREAM_TYPE_CLEAN_IR:
      return 3;
    case TRACKER_STREAM_TYPE_PRESENCE:
      return 5;
    case TRACKER_STREAM_TYPE_WEARABLE:
      return 6;
    case TRACKER_STREAM_TYPE_6:
      return 7;
    case TRACKER_STREAM_TYPE_CUSTOM:
      return 8;
    case TRACKER_STREAM_TYPE_DIAGNOSTICS_IMAGE:
      return 9;
    case TRACKER_STREAM_TYPE_DIGITAL_SYNCPORT:
      return 10;
    case TRACKER_STREAM_TYPE_IMAGE_COLLECTION:
      return 11;
    default:
      return 0;
  }
}

}  // extern "C"
