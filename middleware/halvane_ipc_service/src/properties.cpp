// Property get, set and enumerate through the module's property functions.
#include <cstring>

#include "hxis_commands.h"
#include "hxis_device.h"
#include "hxis_device_state.h"
#include "hxis_handles.h"
#include "hxis_server.h"
#include "hxis_subscriptions.h"
#include "platform/text.h"

// Answers property requests for one device by translating between hxp_property_union_t and the
// types of the platmod module. A get looks the property up in the property_reads table and runs
// its read function, which asks the module, converts the answer into one member of the union and
// returns a translated error. A set goes the other way through a switch, and enumeration collects
// its values through a callback. A read that asks the module writes its member only once the
// module reports success. The device_property_ functions return true in every case, so the outcome
// lies in response->error alone.
static void point3(hxp_point3_t& out, const float* in) { out = {in[0], in[1], in[2]}; }
static void point3(float* out, const hxp_point3_t& in) {
  out[0] = in.x;
  out[1] = in.y;
  out[2] = in.z;
}

// Module results are compared with PLATMOD_ERROR_NO_ERROR first and mapped last, because the
// mapped code belongs to a different enumeration.
static uint32_t mapped(uint32_t result) { return platmod_error_to_hxp_error(result); }

// Reads through a 32-bit local because the module has no bool: 1 gives true, and 0 or any other
// number gives false. On an error *out keeps what it held.
template <typename Get>
static uint32_t get_bool(Get get, bool* out) {
  uint32_t value = 0;
  uint32_t result = get(&value);
  if (result == PLATMOD_ERROR_NO_ERROR) *out = value == 1;
  return mapped(result);
}

// Both counts come from the module and are cut to the capacity of the output arrays before they
// bound a loop or a copy. Output elements past the stored counts are left as they were, so a
// reader must go by entry_count, list_count and point_count.
static void copy_hardware(hxp_hardware_configuration_t& out, const platmod_hardware_configuration_t& in) {
  uint32_t entries = in.entry_count > HXP_HARDWARE_ENTRY_CAPACITY ? HXP_HARDWARE_ENTRY_CAPACITY : in.entry_count;
  out.entry_count = static_cast<int32_t>(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    const auto& e = in.entries[i];
    auto& o = out.entries[i];
    o.values_1[0] = e.value_1;
    o.values_1[1] = e.value_2;
    o.values_1[2] = e.value_3;
    // The fixed-size copies take their length from the destination, so each module array must have
    // the same element type and at least as many elements as the member it fills.
    std::memcpy(o.vector_1, e.vector_1, sizeof o.vector_1);
    std::memcpy(o.matrix, e.values_8, sizeof o.matrix);
    o.values_2[0] = e.value_4;
    o.values_2[1] = e.value_5;
    o.values_2[2] = e.value_6;
    // The list inside an entry has its own count and needs its own bound. The clamped number is
    // both stored and used for the copy, so list_count never promises more doubles than were
    // copied.
    uint32_t values =
        e.value_count > HXP_HARDWARE_FLOAT_LIST_CAPACITY ? HXP_HARDWARE_FLOAT_LIST_CAPACITY : e.value_count;
    o.list_count = static_cast<int32_t>(values);
    std::memcpy(o.list, e.values, sizeof(double) * values);
    std::memcpy(o.vector_2, e.vector_2, sizeof o.vector_2);
    std::memcpy(o.vector_3, e.vector_3, sizeof o.vector_3);
    o.scalar = static_cast<double>(e.value_7);
  }
  uint32_t points = in.point_count > HXP_HARDWARE_POINT_CAPACITY ? HXP_HARDWARE_POINT_CAPACITY : in.point_count;
  out.point_count = static_cast<int32_t>(points);
  for (uint32_t i = 0; i < points; ++i) out.points[i] = {in.points[i][0], in.points[i][1], in.points[i][2]};
  // Shifts the kind by one so that 0 is left for a value outside the known range: 0, 1 and 2
  // become 1, 2 and 3, while 3 or more becomes 0.
  out.kind = in.kind <= 2 ? in.kind + 1 : 0;
}

// One property's read: fills its member of out from the module and gives the
// answer's error.
typedef uint32_t (*property_read_t)(platmod_t* m, uint64_t d, device_t* device, hxp_property_union_t& out);

// The shape shared by the module's flag getters, which lets read_flag take the getter as a
// template argument and be stamped out once per flag in property_reads.
typedef platmod_error_t (*flag_get_t)(platmod_t* module, uint64_t device, uint32_t* value);

// Flags: the module's 1 is true.
template <flag_get_t get, bool hxp_property_union_t::*member>
static uint32_t read_flag(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  return get_bool([&](uint32_t* v) { return get(m, d, v); }, &(out.*member));
}

// Scalars the module gives as they are.
template <typename T, platmod_error_t (*get)(platmod_t*, uint64_t, T*), T hxp_property_union_t::*member>
static uint32_t read_value(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  // The local keeps the union member untouched when the getter fails, even if the getter wrote
  // something before it gave up.
  T value = 0;
  uint32_t result = get(m, d, &value);
  if (result == PLATMOD_ERROR_NO_ERROR) out.*member = value;
  return mapped(result);
}

// The area is given by three corners only, each converted from a float triple to a named x, y, z
// point. The local is not initialised, so it may be read only after the module has reported
// success.
static uint32_t read_display_area(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  platmod_display_area_t value;
  uint32_t result = platmod_property_display_area_get(m, d, &value);
  if (result == PLATMOD_ERROR_NO_ERROR) {
    point3(out.display_area.top_left_mm, value.top_left_xyz);
    point3(out.display_area.top_right_mm, value.top_right_xyz);
    point3(out.display_area.bottom_left_mm, value.bottom_left_xyz);
  }
  return mapped(result);
}

// Converts two points, one per index, in the module's order; device_property_set writes them back
// in the same order.
static uint32_t read_lens_configuration(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  platmod_lens_configuration_t value;
  uint32_t result = platmod_property_lens_configuration_get(m, d, &value);
  if (result == PLATMOD_ERROR_NO_ERROR)
    for (int i = 0; i < 2; ++i) point3(out.lens_configuration.points[i], value.points[i]);
  return mapped(result);
}

static uint32_t read_hardware_configuration(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  // Static storage keeps this structure off the stack, and thread_local gives each thread its own
  // copy, so reads running at the same time do not overwrite one another.
  static thread_local platmod_hardware_configuration_t value;
  // The buffer outlives the call, so without this reset, fields the module leaves unwritten would
  // still show the previous answer.
  std::memset(&value, 0, sizeof value);
  uint32_t result = platmod_property_hardware_configuration_get(m, d, &value);
  if (result == PLATMOD_ERROR_NO_ERROR) copy_hardware(out.hardware_configuration, value);
  return mapped(result);
}

// Needs two module calls, one for the state and one for the parameters. The second is made only if
// the first succeeds, and the member is written only if both do, so a caller never gets half an
// answer; the error returned is that of the call that failed.
static uint32_t read_face_id_state(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  uint32_t state = 0, parameters = 0;
  uint32_t result = platmod_property_face_id_state_get(m, d, &state);
  if (result == PLATMOD_ERROR_NO_ERROR) result = platmod_property_face_id_parameters_get(m, d, &parameters);
  // States 0 to 4 move up by one, leaving 0 for a state outside that range: 4 becomes 5, and 7
  // becomes 0.
  if (result == PLATMOD_ERROR_NO_ERROR) out.face_id_state = {state <= 4 ? state + 1 : 0, parameters};
  return mapped(result);
}

static uint32_t read_track_box_combined_gaze(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  platmod_track_box_t value;
  uint32_t result = platmod_property_track_box_get(m, d, &value);
  // Copied as raw bytes with no conversion, so platmod_track_box_t and the union member must keep
  // the same layout and size. A field added to or moved in either of them calls for a copy field
  // by field.
  if (result == PLATMOD_ERROR_NO_ERROR) std::memcpy(&out.track_box_combined_gaze, &value, sizeof value);
  return mapped(result);
}

static uint32_t read_enabled_eye(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  uint32_t value = 0;
  uint32_t result = platmod_property_enabled_eye_get(m, d, &value);
  // Indexed by the module's number for the eye: 0 is left, 1 is right and 2 is both. The value < 3
  // test below keeps the index inside the table.
  static const uint32_t map[3] = {HXP_EYE_ENUM_LEFT, HXP_EYE_ENUM_RIGHT, HXP_EYE_ENUM_BOTH};
  if (result == PLATMOD_ERROR_NO_ERROR && value < 3) out.enabled_eye = map[value];
  return mapped(result);
}

// The one read that does not ask the module. The answer is the highest field of use among the
// command clients connected to the device's server, so it can change as clients come and go.
static uint32_t read_field_of_use(platmod_t*, uint64_t, device_t* device, hxp_property_union_t& out) {
  out.field_of_use = server_max_field_of_use(device->server);
  return HXP_ERROR_ENUM_NO_ERROR;
}

static uint32_t read_calibration_stimulus_points(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  platmod_calibration_stimulus_points_t value;
  // Clearing first means that count and points have defined values even where the module writes
  // only part of the structure.
  std::memset(&value, 0, sizeof value);
  uint32_t result = platmod_property_calibration_stimulus_points_get(m, d, &value);
  if (result == PLATMOD_ERROR_NO_ERROR) {
    // The module's count is limited to the slots in the response, and the same limited number is
    // stored and used for the loop; surplus points are left out.
    uint32_t count = value.count > HXP_STIMULUS_POINT_BLOCK_SLOTS ? HXP_STIMULUS_POINT_BLOCK_SLOTS : value.count;
    out.calibration_stimulus_points.count = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
      const auto& p = value.points[i];
      // The nested braces follow the member order of the output point: a three-part position, a
      // single value, a pair, a single value, a pair. Reordering the members of that type would
      // change the meaning here without a type error.
      out.calibration_stimulus_points.points[i] = {{p.position[0], p.position[1], p.position[2]},
                                                   p.value_1,
                                                   {p.value_2, p.value_3},
                                                   p.value_4,
                                                   {p.value_5, p.value_6}};
    }
  }
  return mapped(result);
}

typedef platmod_error_t (*text_get_t)(platmod_t* module, uint64_t device, char* value);

// Texts: the module's, of its size, bounded by the member's.
template <text_get_t get, size_t size, size_t out_size, char (hxp_property_union_t::*member)[out_size]>
static uint32_t read_text(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  // The buffer has the size the module's getter is given to fill, which may differ from that of
  // the union member. The template takes both sizes, and the copy is told out_size, so a text
  // longer than the member cannot be copied whole.
  char value[size] = {};
  uint32_t result = get(m, d, value);
  if (result == PLATMOD_ERROR_NO_ERROR) platform_text_copy_zeroed(out.*member, out_size, value);
  return mapped(result);
}

// Works like read_lens_configuration but with four points, so the two structures are not
// interchangeable.
static uint32_t read_lens_configuration_extended(platmod_t* m, uint64_t d, device_t*, hxp_property_union_t& out) {
  platmod_lens_configuration_extended_t value;
  uint32_t result = platmod_property_lens_configuration_extended_get(m, d, &value);
  if (result == PLATMOD_ERROR_NO_ERROR)
    for (int i = 0; i < 4; ++i) point3(out.lens_configuration_extended.points[i], value.points[i]);
  return mapped(result);
}

// The properties the module answers; every other one is not supported.
static const struct {
  // Pairs a property with the function that reads it. To support another property for reading, add
  // a row here; device_property_get needs no change, but a property that can also be written needs
  // its own case in device_property_set.
  uint32_t property;
  property_read_t read;
} property_reads[] = {
    {HXP_PROPERTY_ENUM_DISPLAY_AREA, read_display_area},
    {HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE,
     read_flag<platmod_property_power_save_active_get, &hxp_property_union_t::power_save_active>},
    {HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE,
     read_flag<platmod_property_remote_wake_active_get, &hxp_property_union_t::remote_wake_active>},
    {HXP_PROPERTY_ENUM_DEVICE_PAUSED,
     read_flag<platmod_property_device_paused_get, &hxp_property_union_t::device_paused>},
    {HXP_PROPERTY_ENUM_EXCLUSIVE_MODE,
     read_flag<platmod_property_exclusive_mode_get, &hxp_property_union_t::exclusive_mode>},
    {HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE,
     read_flag<platmod_property_calibration_active_get, &hxp_property_union_t::calibration_active>},
    {HXP_PROPERTY_ENUM_CALIBRATION_ID,
     read_value<uint32_t, platmod_property_calibration_id_get, &hxp_property_union_t::calibration_id>},
    {HXP_PROPERTY_ENUM_DEVICE_NAME,
     read_text<platmod_property_device_name_get, PLATMOD_TEXT_SIZE, HXP_TEXT_SIZE, &hxp_property_union_t::device_name>},
    {HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY,
     read_value<float, platmod_property_advanced_gaze_output_frequency_get,
                &hxp_property_union_t::advanced_gaze_output_frequency>},
    {HXP_PROPERTY_ENUM_LENS_CONFIGURATION, read_lens_configuration},
    {HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION, read_hardware_configuration},
    {HXP_PROPERTY_ENUM_FACE_ID_STATE, read_face_id_state},
    {HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS,
     read_value<uint32_t, platmod_property_face_id_parameters_get, &hxp_property_union_t::face_id_parameters>},
    {HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE, read_track_box_combined_gaze},
    {HXP_PROPERTY_ENUM_ENABLED_EYE, read_enabled_eye},
    {HXP_PROPERTY_ENUM_FIELD_OF_USE, read_field_of_use},
    {HXP_PROPERTY_ENUM_DISPLAY_ID,
     read_text<platmod_property_display_id_get, HXP_TEXT_SIZE, HXP_TEXT_SIZE, &hxp_property_union_t::display_id>},
    {HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS, read_calibration_stimulus_points},
    {HXP_PROPERTY_ENUM_FAULTS, read_text<platmod_property_faults_get, PLATMOD_STATUS_TEXT_SIZE, HXP_LONG_TEXT_SIZE,
                                         &hxp_property_union_t::faults>},
    {HXP_PROPERTY_ENUM_WARNINGS, read_text<platmod_property_warnings_get, PLATMOD_STATUS_TEXT_SIZE, HXP_LONG_TEXT_SIZE,
                                           &hxp_property_union_t::warnings>},
    {HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED, read_lens_configuration_extended},
};

// The caller gets the property back in response->property_union, in the member that belongs to the
// requested property. That member is meaningful only when response->error reports no error.
bool device_property_get(const hxp_property_t* request, hxp_property_get_response_t* response, device_t* device,
                         handle_t) {
  platmod_t* m = device_platmod(device);
  uint64_t d = device_state_get_platmod_device(&device->state);
  // Set before the search so that a property with no row in the table is answered as not
  // supported.
  response->error = HXP_ERROR_ENUM_NOT_SUPPORTED;
  for (const auto& entry : property_reads) {
    if (entry.property == request->property_enum) response->error = entry.read(m, d, device, response->property_union);
  }
  return true;
}

// Several properties that can be read have no case here, among them the calibration, hardware and
// fault ones, and end in the default branch as not supported.
bool device_property_set(const hxp_property_t* request, hxp_property_set_response_t* response, device_t* device) {
  platmod_t* m = device_platmod(device);
  uint64_t d = device_state_get_platmod_device(&device->state);
  const hxp_property_union_t& in = request->property_union;
  // A reference, so each case writes straight into the response.
  uint32_t& error = response->error;
  switch (request->property_enum) {
    case HXP_PROPERTY_ENUM_DISPLAY_AREA: {
      // All three corners are filled before the call, since the structure starts out uninitialised
      // and the module receives the whole of it.
      platmod_display_area_t value;
      point3(value.top_left_xyz, in.display_area.top_left_mm);
      point3(value.top_right_xyz, in.display_area.top_right_mm);
      point3(value.bottom_left_xyz, in.display_area.bottom_left_mm);
      error = mapped(platmod_property_display_area_set(m, d, &value));
      break;
    }
    case HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
      // The module takes flags as numbers, so true is sent as 1 and false as 0, matching what
      // get_bool reads back.
      error = mapped(platmod_property_power_save_active_set(m, d, in.power_save_active ? 1 : 0));
      break;
    case HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE:
      error = mapped(platmod_property_remote_wake_active_set(m, d, in.remote_wake_active ? 1 : 0));
      break;
    case HXP_PROPERTY_ENUM_DEVICE_PAUSED:
      error = mapped(platmod_property_device_paused_set(m, d, in.device_paused ? 1 : 0));
      break;
    case HXP_PROPERTY_ENUM_DEVICE_NAME: {
      // The name goes through a local of the size the module uses for device names, which is a
      // different constant from the one that sizes the text on reading.
      char value[PLATMOD_DEVICE_NAME_SIZE];
      platform_text_copy_zeroed(value, sizeof value, in.device_name);
      error = mapped(platmod_property_device_name_set(m, d, value));
      break;
    }
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      error = mapped(platmod_property_advanced_gaze_output_frequency_set(m, d, in.advanced_gaze_output_frequency));
      break;
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION: {
      platmod_lens_configuration_t value;
      for (int i = 0; i < 2; ++i) point3(value.points[i], in.lens_configuration.points[i]);
      error = mapped(platmod_property_lens_configuration_set(m, d, &value));
      break;
    }
    case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
      error = mapped(platmod_property_face_id_parameters_set(m, d, in.face_id_parameters));
      break;
    case HXP_PROPERTY_ENUM_ENABLED_EYE: {
      // Only left and right are matched by name; any other value, including one outside the
      // enumeration, selects both eyes.
      uint32_t eye = in.enabled_eye == HXP_EYE_ENUM_LEFT    ? PLATMOD_EYE_LEFT
                     : in.enabled_eye == HXP_EYE_ENUM_RIGHT ? PLATMOD_EYE_RIGHT
                                                            : PLATMOD_EYE_BOTH;
      error = mapped(platmod_property_enabled_eye_set(m, d, eye));
      break;
    }
    case HXP_PROPERTY_ENUM_DISPLAY_ID: {
      char current[HXP_TEXT_SIZE] = {};
      // The id is written only if the current one can be read. When that read fails, its error
      // becomes the answer and the set is not attempted.
      uint32_t result = platmod_property_display_id_get(m, d, current);
      if (result != PLATMOD_ERROR_NO_ERROR) {
        error = mapped(result);
        break;
      }
      char value[HXP_TEXT_SIZE];
      platform_text_copy_zeroed(value, sizeof value, in.display_id);
      error = mapped(platmod_property_display_id_set(m, d, value));
      break;
    }
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED: {
      platmod_lens_configuration_extended_t value;
      for (int i = 0; i < 4; ++i) point3(value.points[i], in.lens_configuration_extended.points[i]);
      error = mapped(platmod_property_lens_configuration_extended_set(m, d, &value));
      break;
    }
    default:
      error = HXP_ERROR_ENUM_NOT_SUPPORTED;
      break;
  }
  return true;
}

// Called by the module with one frequency at a time; user is the response passed to the enumerate
// call, so values are appended in the order the module reports them.
static void output_frequency_enumeration_receiver(float value, void* user) {
  auto* response = static_cast<hxp_property_enumeration_response_t*>(user);
  response->property_enum = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  // Once the array is full, further values are dropped without an error, and value_count stays at
  // the capacity.
  if (response->value_count >= HXP_ENUMERATION_VALUE_CAPACITY) return;
  // The float is copied byte by byte into its slot, which keeps its bit pattern whatever type the
  // slot is declared with; an assignment could convert it.
  std::memcpy(&response->values[response->value_count++], &value, sizeof value);
}

bool device_property_enumerate(const hxp_property_t* request, hxp_property_enumeration_response_t* response,
                               device_t* device) {
  // The receiver appends at value_count, so the count must be zero before the module starts
  // calling it. It also makes a refused request report no values.
  response->value_count = 0;
  if (request->property_enum != HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY) {
    response->error = HXP_ERROR_ENUM_NOT_SUPPORTED;
    return true;
  }
  // The response is handed over as the callback's user pointer, so the receiver fills it while
  // this call runs and the error is stored afterwards. Values received before a failure stay in
  // the response.
  response->error = mapped(platmod_property_advanced_gaze_output_frequency_enumerate(
      device_platmod(device), device_state_get_platmod_device(&device->state), output_frequency_enumeration_receiver,
      response));
  return true;
}
