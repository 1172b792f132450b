// The device description read at every connection, reconnection, the
// stream-type tests and the device record that start reports.
#include <string.h>

#include <initializer_list>

#include "platmod_internal.h"

using namespace platmod_impl;

namespace platmod_impl {

namespace {

// What one connection reads before anything is published.
struct reading_t {
  // This read has no flag of its own: setup_device_info returns the error when it fails, and then
  // nothing of the reading is published.
  tracker_device_info_t info;
  tracker_properties_t properties;
  // publish_description looks at the properties only when this is set, so a tracker that cannot
  // report them still connects.
  bool properties_read;
  tracker_status_t status;
  bool status_read;
  tracker_capabilities_t capabilities;
  bool capabilities_read;
};

// Filled through stream_type_receiver during one enumeration. The count may end above
// PLATMOD_MAX_STREAM_TYPES; the array never holds more than that.
struct stream_type_list_t {
  uint32_t count;
  tracker_stream_type_t types[PLATMOD_MAX_STREAM_TYPES];
  bool presence;
  bool syncport;
};

// Runs once for each record the tracker enumerates. The two flags are set before the capacity
// test, so they are right even for a type that no longer fits.
void stream_type_receiver(const void* record, void* user_data) {
  auto* list = static_cast<stream_type_list_t*>(user_data);
  const auto* type = static_cast<const tracker_stream_type_t*>(record);
  if (type->stream_type == TRACKER_STREAM_TYPE_PRESENCE) list->presence = true;
  if (type->stream_type == TRACKER_STREAM_TYPE_DIGITAL_SYNCPORT) list->syncport = true;
  if (list->count < PLATMOD_MAX_STREAM_TYPES) list->types[list->count] = *type;
  // Counts the types that were not stored too. That is how restart_after_reconnect tells a list
  // that fits exactly from one that was cut short.
  ++list->count;
}

// The wanted ids belong to the caller and must outlive the enumeration. Since found counts
// matches, comparing it with count relies on each column being reported once.
struct column_search_t {
  const uint32_t* wanted;
  uint32_t count;
  uint32_t found;
};

void column_receiver(const void* record, void* user_data) {
  auto* search = static_cast<column_search_t*>(user_data);
  const auto* column = static_cast<const tracker_stream_type_column_t*>(record);
  for (uint32_t i = 0; i < search->count; ++i)
    if (search->wanted[i] == column->column_id) ++search->found;
}

// Only the device info is required. A failure there is logged and returned, while a failed
// property read just leaves properties_read false and the connection goes on.
tracker_error_t setup_device_info(tracker_t* tracker, platmod_t* module, reading_t* reading) {
  tracker_error_t result = tracker_get_device_info(tracker, &reading->info);
  if (result != TRACKER_ERROR_NO_ERROR) return PLATMOD_LOG_TRACKER(module, result);
  memset(&reading->properties, 0, sizeof reading->properties);
  reading->properties_read = tracker_get_properties(tracker, &reading->properties) == TRACKER_ERROR_NO_ERROR;
  return TRACKER_ERROR_NO_ERROR;
}

// Runs under the state lock, right after the description was zeroed. Texts and flags that the
// reading does not supply are therefore left empty or false, not carried over from the previous
// connection.
void publish_description(platmod_t* module, const reading_t& reading) {
  description_t& d = module->description;
  platform_text_copy(d.device_info[0], sizeof d.device_info[0], reading.info.model);
  platform_text_copy(d.device_info[1], sizeof d.device_info[1], reading.info.value_2);
  platform_text_copy(d.device_info[2], sizeof d.device_info[2], reading.info.platform);
  platform_text_copy(d.device_info[3], sizeof d.device_info[3], reading.info.value_4);
  d.properties_read = reading.properties_read;
  if (reading.properties_read) {
    const tracker_properties_t& p = reading.properties;
    if (p.property_0_present) platform_text_copy(d.property_text_1, sizeof d.property_text_1, p.property_0);
    if (p.property_3_present) platform_text_copy(d.property_text_2, sizeof d.property_text_2, p.property_3);
    if (p.property_4_present) platform_text_copy(d.property_text_3, sizeof d.property_text_3, p.property_4);
    if (p.property_5_present) {
      // Presence and value are kept apart so that a reported 0 differs from no report. A property
      // value other than 1 is stored as 0.
      d.gaze_hid_present = true;
      d.gaze_hid = p.property_5 == 1 ? 1 : 0;
    }
  }
  status_cache_t& s = d.status;
  // Each status field is a pair: whether the tracker listed it, and its value. build_device_record
  // offers properties by the listed half, so a listed value of false still counts as supported.
  s.read = reading.status_read;
  if (reading.status_read) {
    const tracker_status_t& t = reading.status;
    s.calibration_active_listed = t.calibration_active_present != 0;
    s.calibration_active = t.calibration_active != 0;
    s.calibration_id_listed = t.calibration_id_present != 0;
    s.calibration_id = t.calibration_id;
    s.device_paused_listed = t.device_paused_present != 0;
    s.device_paused = t.device_paused != 0;
    s.power_save_listed = t.power_save_active_present != 0;
    s.power_save = t.power_save_active != 0;
    s.remote_wake_listed = t.remote_wake_active_present != 0;
    s.remote_wake = t.remote_wake_active != 0;
    s.exclusive_mode_listed = t.exclusive_mode_present != 0;
    s.exclusive_mode = t.exclusive_mode != 0;
    s.faults_listed = t.faults_present != 0;
    if (s.faults_listed) platform_text_copy(s.faults, sizeof s.faults, t.faults);
    s.warnings_listed = t.warnings_present != 0;
    if (s.warnings_listed) platform_text_copy(s.warnings, sizeof s.warnings, t.warnings);
  }
  d.capabilities_read = reading.capabilities_read;
  if (reading.capabilities_read) {
    const uint32_t* flags = reading.capabilities.flags;
    // Either flag is enough here, so a device with flags[0] = 0 and flags[2] = 1 gets both this
    // capability and the combined gaze.
    d.enabled_eye_capable = flags[0] == 1 || flags[2] == 1;
    d.combined_gaze_capable = flags[2] == 1;
    d.per_eye_calibration_capable = flags[3] == 1;
  }
}

// A full list drops further ids without a sign, so a new property or command shows up only while
// the capacity leaves room for it.
void append(platmod_id_list_t& list, int32_t id) {
  if (list.count < PLATMOD_ID_LIST_CAPACITY) list.ids[list.count++] = id;
}

}  // namespace

// The handle is stored first because functions that receive just the module, such as
// stream_type_has_columns, take it from there. After that a first connection runs the same steps
// as a reconnection.
tracker_error_t on_tracker_connected(tracker_t* tracker, void* user_data) {
  platmod_t* module = static_cast<platmod_t*>(user_data);
  module->tracker = tracker;
  return restart_after_reconnect(tracker, module);
}

// Rebuilds what depends on the connection: buffers, description, modes, display area and filters,
// and last the streams. An error returned from a step skips the rest, so the streams restart only
// when all required reads succeeded.
tracker_error_t restart_after_reconnect(tracker_t* tracker, void* user_data) {
  platmod_t* module = static_cast<platmod_t*>(user_data);
  clear_stream_buffers(module);

  // Read first, publish after: the tracker's notification callback takes the
  // state lock under the tracker lock, so no tracker call may run under it.
  static_assert(sizeof(reading_t) < 4096, "the reading lives on the stack");
  reading_t reading;
  memset(&reading, 0, sizeof reading);
  tracker_error_t result = setup_device_info(tracker, module, &reading);
  if (result == TRACKER_ERROR_NO_ERROR) {
    // Status and capabilities are optional. A failure clears the flag, and the properties and gaze
    // paths that need them are then not offered or used.
    reading.status_read = tracker_get_status(tracker, &reading.status) == TRACKER_ERROR_NO_ERROR;
    reading.capabilities_read = tracker_get_capabilities(tracker, &reading.capabilities) == TRACKER_ERROR_NO_ERROR;
  }
  {
    // The reset happens even when the device info could not be read. The early return comes after
    // it, so a failed reconnection does not leave the old device's description or display area in
    // place.
    lock_guard state(module->state_lock);
    module->last_presence_timestamp_us = 0;
    module->last_presence_value = 1;
    // With this false, derive_syncport_from_gaze pushes the first signal it sees, even when that
    // signal equals the 0 stored below.
    module->syncport_has_value = false;
    module->syncport_last = 0;
    module->clock_offset_us = 0;
    memset(&module->description, 0, sizeof module->description);
    memset(&module->display_area, 0, sizeof module->display_area);
    // Until the new area is stored, transform_point refuses to convert and the gaze origins come
    // out invalid.
    module->display_area_valid = false;
    memset(module->transform, 0, sizeof module->transform);
    if (result != TRACKER_ERROR_NO_ERROR) return result;
    publish_description(module, reading);
  }

  const description_t& d = module->description;
  // Mode 0 derives presence from gaze, mode 1 uses the tracker's own stream and mode 2 means
  // neither. This is a first choice from the platform text; the enumeration below may still change
  // it to 1.
  module->presence_mode = text_begins_with(d.device_info[2], kModels.derived_presence_generation) ? 0 : 2;
  // The syncport mode follows the same scheme but is chosen by the model text in device_info[0],
  // not by the platform text.
  module->syncport_mode = text_begins_with(d.device_info[0], kModels.derived_syncport_model) ? 0 : 2;

  stream_type_list_t types;
  memset(&types, 0, sizeof types);
  result = tracker_enumerate_stream_types(tracker, stream_type_receiver, &types);
  if (result != TRACKER_ERROR_NO_ERROR) return PLATMOD_LOG_TRACKER(module, result);
  // One type too many fails the connection instead of publishing a partial list, from which
  // stream_type_available would deny streams that the tracker has.
  if (types.count > PLATMOD_MAX_STREAM_TYPES) return PLATMOD_LOG_TRACKER(module, TRACKER_ERROR_INTERNAL);
  // A stream the tracker really lists wins over deriving the same data from gaze.
  if (types.presence) module->presence_mode = 1;
  if (types.syncport) module->syncport_mode = 1;
  module->description.stream_type_count = types.count;
  // The whole array is copied. It was zeroed before the enumeration, so entries past the count are
  // zero.
  memcpy(module->description.stream_types, types.types, sizeof types.types);

  tracker_display_area_t area;
  // The tracker call stays outside the lock; the result goes into a local and is published below.
  // The area is required, so a failure here ends the restart before any stream is started.
  result = tracker_get_display_area(tracker, &area);
  if (result != TRACKER_ERROR_NO_ERROR) return PLATMOD_LOG_TRACKER(module, result);
  {
    // Area, valid flag and transform change within one hold of the lock, so another holder never
    // sees the new area with the old matrix.
    lock_guard state(module->state_lock);
    module->display_area = area;
    module->display_area_valid = true;
    build_display_area_transform(module);
  }

  set_filter_parameters(module);

  // Four synchronisation rounds whose samples are not used here. An OPERATION_FAILED round is
  // tolerated and the loop goes on; any other error ends the restart.
  for (int i = 0; i < 4; ++i) {
    tracker_timesync_data_t sample;
    result = tracker_timesync(tracker, &sample);
    if (result != TRACKER_ERROR_NO_ERROR && result != TRACKER_ERROR_OPERATION_FAILED)
      return PLATMOD_LOG_TRACKER(module, result);
  }

  // The last timestamp was reset to 0 above, so the stamp is 1 unless it has moved since. Value 0
  // is also what derive_presence_from_gaze queues when its history is too short to decide.
  queue_presence(module, module->last_presence_timestamp_us + 1, 0);

  // The stored subscribers keep their slots across the connection; their
  // sources start again here, and the gaze count is rebuilt to match them.
  module->count_need_gaze = 0;
  restart_standard_streams(module);
  restart_extension_streams(module);
  return TRACKER_ERROR_NO_ERROR;
}

// Answers from the stored description without a tracker call. For the excluded model the two image
// types are denied even if the tracker lists them.
bool stream_type_available(const platmod_t* module, uint32_t stream_type) {
  const description_t& d = module->description;
  if ((stream_type == TRACKER_STREAM_TYPE_IMAGE || stream_type == TRACKER_STREAM_TYPE_CLEAN_IR) &&
      text_begins_with(d.device_info[0], kModels.no_image_streams_model))
    return false;
  uint32_t count = d.stream_type_count < PLATMOD_MAX_STREAM_TYPES ? d.stream_type_count : PLATMOD_MAX_STREAM_TYPES;
  for (uint32_t i = 0; i < count; ++i)
    if (d.stream_types[i].stream_type == stream_type) return true;
  return false;
}

// True only when the stream type is available and all wanted columns are reported: two wanted and
// one found gives false. It calls the tracker, so it must not run under the state lock.
bool stream_type_has_columns(platmod_t* module, uint32_t stream_type, const uint32_t* wanted, uint32_t count) {
  if (!stream_type_available(module, stream_type) || module->tracker == nullptr) return false;
  column_search_t search{wanted, count, 0};
  if (tracker_enumerate_stream_type_columns(module->tracker, stream_type, column_receiver, &search) !=
      TRACKER_ERROR_NO_ERROR)
    return false;
  return search.found == count;
}

// Fills the record from the stored description plus a few live questions to the tracker, so the
// state lock must not be held here. Zeroing first makes the lists start empty and leaves
// unanswered parts marked as not valid.
void build_device_record(platmod_t* module, platmod_device_list_changed_data_t* record) {
  memset(record, 0, sizeof *record);
  const description_t& d = module->description;
  const status_cache_t& s = d.status;
  record->state = 0;
  platform_text_copy(record->unique_id, sizeof record->unique_id, module->device_id);
  record->lists_valid = 1;
  platmod_id_list_t& readable = record->readable_properties;
  platmod_id_list_t& settable = record->settable_properties;
  platmod_id_list_t& subscribable = record->subscribable_properties;
  platmod_id_list_t& enumerable = record->enumerable_properties;
  // This property is offered in all four lists, without asking the status or the capabilities.
  for (platmod_id_list_t* list : {&readable, &settable, &enumerable, &subscribable})
    append(*list, PLATMOD_PROPERTY_ADVANCED_GAZE_OUTPUT_FREQUENCY);
  if (s.read && s.faults_listed) {
    append(readable, PLATMOD_PROPERTY_FAULTS);
    append(subscribable, PLATMOD_PROPERTY_FAULTS);
  }
  if (s.read && s.warnings_listed) {
    append(readable, PLATMOD_PROPERTY_WARNINGS);
    append(subscribable, PLATMOD_PROPERTY_WARNINGS);
  }
  append(readable, PLATMOD_PROPERTY_DISPLAY_AREA);
  append(subscribable, PLATMOD_PROPERTY_DISPLAY_AREA);
  uint32_t writable = 0;
  // Models in the table count as settable without asking. For others the tracker must answer
  // successfully and with a nonzero value; a failed call means read-only.
  if (text_begins_with_any(d.device_info[0], kModels.display_area_settable) ||
      (module->tracker != nullptr &&
       tracker_display_area_writable(module->tracker, &writable) == TRACKER_ERROR_NO_ERROR && writable != 0))
    append(settable, PLATMOD_PROPERTY_DISPLAY_AREA);
  if (s.read && s.device_paused_listed) {
    append(readable, PLATMOD_PROPERTY_DEVICE_PAUSED);
    append(settable, PLATMOD_PROPERTY_DEVICE_PAUSED);
    append(subscribable, PLATMOD_PROPERTY_DEVICE_PAUSED);
  }
  char name[PLATMOD_DEVICE_NAME_SIZE];
  // The name itself is dropped. The call is a probe: if the tracker can return a name, the
  // property is listed as readable and settable.
  if (module->tracker != nullptr && tracker_get_device_name(module->tracker, name) == TRACKER_ERROR_NO_ERROR) {
    append(readable, PLATMOD_PROPERTY_DEVICE_NAME);
    append(settable, PLATMOD_PROPERTY_DEVICE_NAME);
  }
  if (s.read && s.calibration_active_listed) append(readable, PLATMOD_PROPERTY_CALIBRATION_ACTIVE);
  // Only reading depends on the status listing the field; the subscription is offered in either
  // case.
  append(subscribable, PLATMOD_PROPERTY_CALIBRATION_ACTIVE);
  if (s.read && s.calibration_id_listed) {
    append(readable, PLATMOD_PROPERTY_CALIBRATION_ID);
    append(subscribable, PLATMOD_PROPERTY_CALIBRATION_ID);
  }
  if (s.read && s.remote_wake_listed) {
    append(readable, PLATMOD_PROPERTY_REMOTE_WAKE_ACTIVE);
    append(settable, PLATMOD_PROPERTY_REMOTE_WAKE_ACTIVE);
  }
  if (s.read && s.power_save_listed) {
    append(readable, PLATMOD_PROPERTY_POWER_SAVE_ACTIVE);
    append(settable, PLATMOD_PROPERTY_POWER_SAVE_ACTIVE);
    append(subscribable, PLATMOD_PROPERTY_POWER_SAVE_ACTIVE);
  }
  if (s.read && s.exclusive_mode_listed) {
    append(readable, PLATMOD_PROPERTY_EXCLUSIVE_MODE);
    append(settable, PLATMOD_PROPERTY_EXCLUSIVE_MODE);
    append(subscribable, PLATMOD_PROPERTY_EXCLUSIVE_MODE);
  }
  const char* generation = d.device_info[2];
  const bool vr = text_begins_with(generation, "VR");
  if (vr) {
    append(readable, PLATMOD_PROPERTY_LENS_CONFIGURATION);
    append(settable, PLATMOD_PROPERTY_LENS_CONFIGURATION);
  }
  if (d.capabilities_read && d.enabled_eye_capable) {
    append(readable, PLATMOD_PROPERTY_ENABLED_EYE);
    append(settable, PLATMOD_PROPERTY_ENABLED_EYE);
    append(subscribable, PLATMOD_PROPERTY_ENABLED_EYE);
  }

  platmod_id_list_t& streams = record->supported_streams;
  append(streams, PLATMOD_STREAM_CUSTOM);
  // Head pose comes from the services connection, not from the tracker's stream types, so it needs
  // that connection and its capability.
  if (module->services_connected && legacy_services_supports(&module->services, LEGACY_SERVICES_CAPABILITY_HEAD_POSE))
    append(streams, PLATMOD_STREAM_HEAD_POSE);
  if (stream_type_available(module, TRACKER_STREAM_TYPE_GAZE)) {
    append(streams, PLATMOD_STREAM_GAZE_POINT);
    append(streams, PLATMOD_STREAM_GAZE_ORIGIN);
    append(streams, PLATMOD_STREAM_EYE_POSITION_NORMALIZED);
    append(streams, PLATMOD_STREAM_ADVANCED_GAZE);
    // Presence is listed at most once: here when it is derived, which needs gaze, or below when
    // the mode is 1 and the tracker has its own stream.
    if (module->presence_mode == 0) append(streams, PLATMOD_STREAM_USER_PRESENCE);
  }
  if (stream_type_available(module, TRACKER_STREAM_TYPE_PRESENCE) && module->presence_mode == 1)
    append(streams, PLATMOD_STREAM_USER_PRESENCE);
  if (stream_type_available(module, TRACKER_STREAM_TYPE_IMAGE_COLLECTION))
    append(streams, PLATMOD_STREAM_IMAGE_COLLECTION);
  if (stream_type_available(module, TRACKER_STREAM_TYPE_DIAGNOSTICS_IMAGE))
    append(streams, PLATMOD_STREAM_DIAGNOSTICS_IMAGE);

  if (stream_type_available(module, TRACKER_STREAM_TYPE_WEARABLE)) {
    // The record was zeroed, so this takes entry 0 and raises the count to 1.
    platmod_compound_stream_record_t& compound = record->compound_streams[record->compound_stream_count++];
    compound.compound_stream = PLATMOD_COMPOUND_STREAM_WEARABLE;
    const uint32_t members[] = {PLATMOD_STREAM_WEARABLE_PUPIL_DIAMETER, PLATMOD_STREAM_WEARABLE_PUPIL_POSITION,
                                PLATMOD_STREAM_WEARABLE_EYE_OPENNESS, PLATMOD_STREAM_WEARABLE_3D_GAZE_PER_EYE,
                                PLATMOD_STREAM_WEARABLE_3D_GAZE_COMBINED};
    memcpy(compound.members, members, sizeof members);
    // Must stay equal to the number of ids in the array above.
    compound.member_count = 5;
  }

  platmod_id_list_t& commands = record->supported_commands;
  append(commands, PLATMOD_COMMAND_CUSTOM_COMMAND);
  append(commands, PLATMOD_COMMAND_TIMESTAMP_GET);
  // An exact match, unlike the prefix tests elsewhere. It matters only for devices that are not
  // VR, because the VR branch below does not look at it.
  const bool no_calibration = strcmp(generation, kModels.no_calibration_product) == 0;
  if (!vr && !no_calibration) {
    // Both sets share 0 to 4 and 9. Other devices add 5 and 6, while VR devices add 7 and 8.
    for (int32_t id : {0, 1, 2, 3, 4, 5, 6, 9}) append(commands, id);
  } else if (vr) {
    for (int32_t id : {0, 1, 2, 3, 4, 7, 8, 9}) append(commands, id);
  }
  // These ids come on top of whichever set was chosen above, even if none was.
  if (d.capabilities_read && d.per_eye_calibration_capable)
    for (int32_t id : {18, 19, 20}) append(commands, id);
  if (strcmp(generation, kModels.platform_commands) == 0)
    for (int32_t id : {21, 22}) append(commands, id);

  record->device_info_valid = 1;
  for (int i = 0; i < 4; ++i)
    platform_text_copy(record->device_info[i], sizeof record->device_info[i], d.device_info[i]);
  platform_text_copy(record->property_text_1, sizeof record->property_text_1, d.property_text_1);
  platform_text_copy(record->property_text_2, sizeof record->property_text_2, d.property_text_2);
  platform_text_copy(record->property_text_3, sizeof record->property_text_3, d.property_text_3);
  tracker_geometry_mounting_t mounting;
  if (module->tracker != nullptr &&
      tracker_get_geometry_mounting(module->tracker, &mounting) == TRACKER_ERROR_NO_ERROR) {
    record->geometry_valid = 1;
    record->geometry_value_1 = mounting.value_1;
    record->geometry_value_2 = mounting.value_2;
    record->geometry_value_3 = mounting.value_3;
    // Copied as bytes, so the point's layout in memory has to match the array's.
    memcpy(record->geometry_point_1, &mounting.point_4, sizeof record->geometry_point_1);
    memcpy(record->geometry_point_2, &mounting.point_5, sizeof record->geometry_point_2);
  }
  // The later test wins: a device whose text begins with HMD but whose model is in the
  // screen-based table ends as 2, and one matching neither stays 0.
  record->device_category = 0;
  if (text_begins_with(d.property_text_1, "HMD")) record->device_category = 1;
  if (text_begins_with_any(d.device_info[0], kModels.category_screen_based)) record->device_category = 2;
}

}  // namespace platmod_impl

// Restores the tracker first, with restart_after_reconnect as the callback that rebuilds the
// module's state, and the services only after that succeeded. If the services fail, the caller
// gets a connection error although the tracker is already back.
extern "C" platmod_error_t platmod_reconnect(platmod_t* module) {
  if (module == nullptr || module->tracker == nullptr) return PLATMOD_ERROR_CONNECTION_FAILED;
  tracker_error_t result = tracker_reconnect(module->tracker, restart_after_reconnect, module);
  if (result == TRACKER_ERROR_NO_ERROR && module->services_connected) {
    if (legacy_services_reconnect(&module->services) != LEGACY_SERVICES_ERROR_NO_ERROR)
      return PLATMOD_LOG(module, PLATMOD_ERROR_CONNECTION_FAILED);
    // Comes after the services have reconnected, since it acts on that connection.
    services_notify_all_streams(module, true);
  }
  if (result == TRACKER_ERROR_NO_ERROR) return PLATMOD_ERROR_NO_ERROR;
  // Lost connection and silent firmware are reported alike, as a failed connection; other tracker
  // errors become an internal error.
  if (result == TRACKER_ERROR_CONNECTION_FAILED || result == TRACKER_ERROR_FIRMWARE_NO_RESPONSE)
    return PLATMOD_LOG(module, PLATMOD_ERROR_CONNECTION_FAILED);
  return PLATMOD_LOG(module, PLATMOD_ERROR_INTERNAL);
}
