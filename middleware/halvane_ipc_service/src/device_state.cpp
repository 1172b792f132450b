// The module's description of a device, and the module-to-HXP numbering.
#include <cstring>

#include "hxis_device_state.h"
#include "platform/text.h"

// Keeps the module's latest description of a device and translates module ids and errors into HXP
// values. An update converts the reported lists, texts and geometry into the layout of the connect
// response, so answering a connect is mostly block copies. Later queries search those lists.
// Creation must succeed before the other state functions are used, because they take the mutex
// made here, which also makes each update appear whole to readers. The translation functions use
// no state, and the id lookups return 0 for an id without a counterpart.
bool device_state_create(device_state_t* state, sif_context* sif) {
  state->mutex = sif_mutex_create(sif);
  return state->mutex != nullptr;
}

void device_state_destroy(device_state_t* state) {
  if (state->mutex) sif_mutex_destroy(state->mutex);
  state->mutex = nullptr;
}

void device_state_clear_pending_shutdown(device_state_t* state) {
  sif_scoped_lock lock(state->mutex);
  state->pending_shutdown = false;
}

template <typename List>
static void list_append(List& list, uint32_t value, int32_t capacity) {
  if (value == 0 || list.count >= capacity) return;
  list.values[list.count++] = value;
}

// Takes over a change record. Lists, geometry and texts are each replaced only if their own flag
// is set, so a partial record leaves the other parts as they were. The upgrade flag and device
// handle are taken every time.
void device_state_update(device_state_t* state, const device_list_change_t* change) {
  sif_scoped_lock lock(state->mutex);
  const platmod_device_list_changed_data_t& data = change->change_data;
  auto& lists = state->lists;
  // Outside the validity check on purpose of the lists: a record without valid lists leaves
  // connect as the single supported command.
  lists.supported_commands = {};
  lists.supported_commands.values[0] = HXP_COMMAND_ENUM_DEVICE_CONNECT;
  lists.supported_commands.count = 1;
  if (data.lists_valid == 1) {
    // Limits a reported count to the array's capacity, so an oversized count cannot lead to a read
    // past its end.
    auto ids = [](const platmod_id_list_t& list) {
      uint32_t n = list.count < PLATMOD_ID_LIST_CAPACITY ? list.count : PLATMOD_ID_LIST_CAPACITY;
      return n;
    };
    for (uint32_t i = 0; i < ids(data.supported_commands); ++i)
      list_append(lists.supported_commands,
                  platmod_command_to_hxp(static_cast<uint32_t>(data.supported_commands.ids[i])), HXP_COMMANDCOUNT);
    // Added whatever the module reports. None of these values is a result of
    // platmod_command_to_hxp, so they cannot duplicate a translated command.
    static const uint32_t served[] = {3, 4, 5, 6, 7, 8, 23, 24};
    for (uint32_t command : served) list_append(lists.supported_commands, command, HXP_COMMANDCOUNT);

    lists.supported_streams = {};
    bool user_presence = false;
    for (uint32_t i = 0; i < ids(data.supported_streams); ++i) {
      uint32_t stream = static_cast<uint32_t>(data.supported_streams.ids[i]);
      // User presence arrives as a stream but is offered as a notifiable property, so it is
      // remembered here and kept out of the stream list.
      if (stream == PLATMOD_STREAM_USER_PRESENCE) {
        user_presence = true;
        continue;
      }
      list_append(lists.supported_streams, platmod_stream_to_hxp(stream), HXP_STREAMCOUNT);
    }
    auto fill = [&](hxp_property_list_t& out, const platmod_id_list_t& in) {
      out = {};
      for (uint32_t i = 0; i < ids(in); ++i)
        list_append(out, platmod_property_to_hxp(static_cast<uint32_t>(in.ids[i])), HXP_PROPERTYCOUNT);
    };
    fill(lists.enumerable_properties, data.enumerable_properties);
    fill(lists.readable_properties, data.readable_properties);
    // Added on top of the module's list, so field of use can be read even if the module does not
    // report it.
    list_append(lists.readable_properties, HXP_PROPERTY_ENUM_FIELD_OF_USE, HXP_PROPERTYCOUNT);
    fill(lists.writable_properties, data.settable_properties);

    // Unlike the other lists, this one is indexed by property: each value sits at its own index
    // and the gaps are 0. Module property 2 translates to 4 and so sets values[4] = 4.
    lists.notifiable_properties = {};
    if (user_presence)
      lists.notifiable_properties.values[HXP_PROPERTY_ENUM_USER_PRESENCE] = HXP_PROPERTY_ENUM_USER_PRESENCE;
    for (uint32_t i = 0; i < ids(data.subscribable_properties); ++i) {
      uint32_t property = platmod_property_to_hxp(static_cast<uint32_t>(data.subscribable_properties.ids[i]));
      // The value serves as an index here, so it is checked against the array size and not just
      // for 0.
      if (property != 0 && property < HXP_PROPERTYCOUNT) lists.notifiable_properties.values[property] = property;
    }
    lists.notifiable_properties.values[HXP_PROPERTY_ENUM_FIELD_OF_USE] = HXP_PROPERTY_ENUM_FIELD_OF_USE;
    // The count covers the whole array, gaps included, because entries may sit at any index.
    lists.notifiable_properties.count = HXP_PROPERTYCOUNT;

    lists.supported_compound_streams = {};
    uint32_t compounds = data.compound_stream_count < PLATMOD_COMPOUND_STREAM_CAPACITY
                             ? data.compound_stream_count
                             : PLATMOD_COMPOUND_STREAM_CAPACITY;
    for (uint32_t i = 0; i < compounds; ++i) {
      const platmod_compound_stream_record_t& record = data.compound_streams[i];
      uint32_t id = platmod_compound_stream_to_hxp(record.compound_stream);
      auto& out = lists.supported_compound_streams;
      // Checked before an entry is claimed, so an unknown compound stream does not leave an empty
      // slot behind.
      if (id == 0 || out.count >= HXP_COMPOUND_STREAM_CAPACITY) continue;
      hxp_compound_stream_entry_t& entry = out.entries[out.count++];
      entry.compound_stream = id;
      uint32_t members = record.member_count < PLATMOD_COMPOUND_MEMBER_CAPACITY ? record.member_count
                                                                                : PLATMOD_COMPOUND_MEMBER_CAPACITY;
      for (uint32_t m = 0; m < members; ++m) {
        uint32_t stream = platmod_stream_to_hxp(record.members[m]);
        // An unknown member is left out, but the compound stream itself stays in the list with the
        // members that could be translated.
        if (stream != 0 && entry.stream_count < HXP_STREAMCOUNT) entry.streams[entry.stream_count++] = stream;
      }
    }
  }
  if (data.geometry_valid == 1) {
    state->geometry_mounting.int_value = static_cast<int32_t>(data.geometry_value_1);
    state->geometry_mounting.float_value = data.geometry_value_2;
    state->geometry_mounting.tilt_deg = data.geometry_value_3;
    std::memcpy(&state->geometry_mounting.offset_before_tilt_mm, data.geometry_point_1, sizeof(float) * 3);
    std::memcpy(&state->geometry_mounting.offset_after_tilt_mm, data.geometry_point_2, sizeof(float) * 3);
  }
  if (data.device_info_valid != 0) {
    for (int i = 0; i < 4; ++i) platform_text_copy_zeroed(state->device_info[i], HXP_TEXT_SIZE, data.device_info[i]);
    platform_text_copy_zeroed(state->device_info[4], HXP_TEXT_SIZE, data.property_text_1);
    for (int i = 0; i < 4; ++i)
      platform_text_copy_zeroed(state->device_info_ext[i], HXP_SHORT_TEXT_SIZE, data.further_texts[i]);
    platform_text_copy_zeroed(state->device_info_internal[0], HXP_SHORT_TEXT_SIZE, data.property_text_2);
    platform_text_copy_zeroed(state->device_info_internal[1], HXP_SHORT_TEXT_SIZE, data.property_text_3);
  }
  state->fw_upgrading = data.firmware_upgrading == 1;
  state->platmod_device = change->platmod_device;
}

// Returns the state to that of a device without a module counterpart, and marks a shutdown as
// pending for device_state_take_pending_shutdown to pick up.
void device_state_reset(device_state_t* state, uint64_t invalid_handle) {
  sif_scoped_lock lock(state->mutex);
  state->lists = {};
  std::memset(state->device_info, 0, sizeof state->device_info);
  std::memset(state->device_info_ext, 0, sizeof state->device_info_ext);
  state->fw_upgrading = false;
  state->geometry_mounting = {};
  state->platmod_device = invalid_handle;
  state->pending_shutdown = true;
}

// Reports whether the given handle differs from the stored one and whether a shutdown was pending,
// then clears the mark. One lock covers it all, so a pending shutdown is reported to a single
// caller.
void device_state_take_pending_shutdown(device_state_t* state, uint64_t handle, bool* differs, bool* pending) {
  sif_scoped_lock lock(state->mutex);
  *differs = state->platmod_device != handle;
  *pending = state->pending_shutdown;
  state->pending_shutdown = false;
}

bool device_state_is_pending_shutdown(device_state_t* state) {
  sif_scoped_lock lock(state->mutex);
  return state->pending_shutdown;
}

uint64_t device_state_get_platmod_device(device_state_t* state) {
  sif_scoped_lock lock(state->mutex);
  return state->platmod_device;
}

// Linear search over the first count values. It takes no lock, so callers must hold the state's
// mutex.
template <typename List>
static bool list_contains(const List& list, uint32_t value) {
  for (int32_t i = 0; i < list.count; ++i)
    if (list.values[i] == value) return true;
  return false;
}

bool device_state_command_supported(device_state_t* state, uint32_t command) {
  sif_scoped_lock lock(state->mutex);
  return list_contains(state->lists.supported_commands, command);
}

bool device_state_property_readable(device_state_t* state, uint32_t property) {
  sif_scoped_lock lock(state->mutex);
  return list_contains(state->lists.readable_properties, property);
}

bool device_state_property_writable(device_state_t* state, uint32_t property) {
  sif_scoped_lock lock(state->mutex);
  return list_contains(state->lists.writable_properties, property);
}

bool device_state_property_enumerable(device_state_t* state, uint32_t property) {
  sif_scoped_lock lock(state->mutex);
  return list_contains(state->lists.enumerable_properties, property);
}

// Guards the total size only. The order of the lists must match the response as well, so change
// both structures together.
static_assert(sizeof(device_state_t::lists_t) ==
                  offsetof(hxp_connect_response_t, device_info) - offsetof(hxp_connect_response_t, readable_properties),
              "the state's lists copy as one block into the connect response");

// Copies the whole description under one lock, so a response cannot mix two updates.
void device_state_fill_connect_response(device_state_t* state, hxp_connect_response_t* response) {
  sif_scoped_lock lock(state->mutex);
  response->fw_upgrading = state->fw_upgrading;
  // Deliberately writes past readable_properties into the lists after it, up to device_info, which
  // is the span checked by the assertion above.
  std::memcpy(&response->readable_properties, &state->lists, sizeof state->lists);
  std::memcpy(response->device_info, state->device_info, sizeof state->device_info);
  std::memcpy(response->device_info_ext, state->device_info_ext, sizeof state->device_info_ext);
  std::memcpy(response->device_info_internal, state->device_info_internal, sizeof state->device_info_internal);
  response->geometry_mounting = state->geometry_mounting;
}

// The index is the module's stream id: 2 gives 8, and 9 gives 12. Id 8 has no counterpart and
// gives 0, as do ids from 32 up.
uint32_t platmod_stream_to_hxp(uint32_t stream) {
  static const uint8_t map[32] = {1,  2,  8,  9,  3,  4,  5,  6,  0,  12, 13, 14, 15, 16, 7,  10,
                                  17, 18, 11, 22, 19, 20, 21, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  return stream < 32 ? map[stream] : 0;
}

// Property 1 gives 15, for example, while 15 itself is unmapped and gives 0. The bound must follow
// the table's length if entries are added.
uint32_t platmod_property_to_hxp(uint32_t property) {
  static const uint8_t map[23] = {1, 15, 4, 8, 10, 7, 6, 3, 2, 9, 12, 16, 13, 14, 5, 0, 18, 19, 20, 21, 22, 23, 24};
  return property < 23 ? map[property] : 0;
}

// Command 10 gives 2. Commands 12 and 13 have no counterpart, so list_append leaves them out.
uint32_t platmod_command_to_hxp(uint32_t command) {
  static const uint8_t map[23] = {17, 18, 15, 9,  10, 11, 13, 12, 14, 16, 2, 22,
                                  0,  0,  21, 25, 26, 27, 28, 29, 30, 31, 32};
  return command < 23 ? map[command] : 0;
}

// Module ids start at 0 and the results at 1, which keeps 0 free to mean unknown. Id 1 gives 3,
// and id 3 gives 2.
uint32_t platmod_compound_stream_to_hxp(uint32_t compound) {
  static const uint8_t map[4] = {1, 3, 4, 2};
  return compound < 4 ? map[compound] : 0;
}

uint32_t platmod_error_to_hxp_error(uint32_t error) {
  switch (error) {
    case PLATMOD_ERROR_NO_ERROR:
    // Subscribing twice, or unsubscribing without a subscription, already leaves things as the
    // caller wanted, so both count as success.
    case PLATMOD_ERROR_ALREADY_SUBSCRIBED:
    case PLATMOD_ERROR_NOT_SUBSCRIBED:
      return HXP_ERROR_ENUM_NO_ERROR;
    case PLATMOD_ERROR_INVALID_PARAMETER:
      return HXP_ERROR_ENUM_INVALID_PARAMETER;
    case PLATMOD_ERROR_NOT_SUPPORTED:
      return HXP_ERROR_ENUM_NOT_SUPPORTED;
    case PLATMOD_ERROR_NOT_AVAILABLE:
      return HXP_ERROR_ENUM_NOT_AVAILABLE;
    case PLATMOD_ERROR_CONNECTION_FAILED:
      return HXP_ERROR_ENUM_CONNECTION_FAILED_DRIVER;
    case PLATMOD_ERROR_CALIBRATION_IN_PROGRESS:
      return HXP_ERROR_ENUM_CALIBRATION_INPROGRESS;
    case PLATMOD_ERROR_CALIBRATION_NOT_STARTED:
      return HXP_ERROR_ENUM_CALIBRATION_NOT_STARTED;
    case PLATMOD_ERROR_OPERATION_FAILED:
      return HXP_ERROR_ENUM_OPERATION_FAILED;
    case PLATMOD_ERROR_UNAUTHORIZED:
      return HXP_ERROR_ENUM_UNAUTHORIZED;
    // Module errors without a case of their own are reported as internal, so a new code is never
    // mistaken for success.
    default:
      return HXP_ERROR_ENUM_INTERNAL;
  }
}
