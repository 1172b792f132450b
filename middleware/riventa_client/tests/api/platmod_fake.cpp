/*
 * Implements the platform-module functions as recorders: a call appends its name and argument
 * words to the shared list, then returns a value the test chose beforehand. Data flows one way
 * through plain globals: a test sets the results, runs the public call, then reads the list to see
 * which module functions were reached, in what order and with which arguments. Output flags are
 * filled from one shared number, and receivers are called synchronously with fixed records. Since
 * the state is global and outlives a test, it has to be reset between tests. Nothing here locks,
 * so the calls and the checks belong on one thread.
 */
#include "platmod_fake.h"

namespace fake_platmod {

// Grows with each call until reset(), so the index of an entry is its position in the call order
// since then.
std::vector<Call> calls;
// One value for all functions that return ovren_error_t. A test that needs two calls to end
// differently has to change it between them.
ovren_error_t result = OVREN_ERROR_NO_ERROR;
// Shared by the four functions that write a uint32_t flag, so two such reads in a row give the
// same number unless the test changes it.
uint32_t answer = 0;
// Separate from result because platmod_reconnect returns another error type; a test can fail the
// reconnect while the other calls still succeed.
platmod_error_t reconnect_result = PLATMOD_ERROR_NO_ERROR;
// A const at namespace scope would be local to this file; the extern declarations in the header
// give these four records external linkage, so the header has to stay included here.
const platmod_qlp_stream_type_t kStreamType{7, 8, "gaze", "gaze data"};
const platmod_qlp_stream_type_column_t kColumn{1, 2, 3, "x", "gaze x"};
const platmod_qlp_extension_t kExtension{4, 5, "extension", 6};
// The size is repeated in the header's declaration, and the diagnostics call passes sizeof kBlob,
// which is 3. A changed length has to be changed in both places.
const uint8_t kBlob[3] = {1, 2, 3};

// Restores the starting values of everything a test can change. The const records need no reset.
// Without this, a failure set by one test would still be returned in the next one of the same
// process.
void reset() {
  calls.clear();
  result = OVREN_ERROR_NO_ERROR;
  answer = 0;
  reconnect_result = PLATMOD_ERROR_NO_ERROR;
}

}  // namespace fake_platmod

using fake_platmod::answer;
using fake_platmod::Call;
using fake_platmod::calls;
using fake_platmod::kBlob;
using fake_platmod::kColumn;
using fake_platmod::kExtension;
using fake_platmod::kStreamType;
using fake_platmod::result;
using fake_platmod::word;

extern "C" {

// The module's table, for the notifications subscription.
bool property_has_own_subscription(hxp_property_enum_t property) {
  // A property that is not listed falls to the default and counts as having no subscription of its
  // own. USER_PRESENCE and DISPLAY_ID from this list are the two that NotificationsTest offers
  // while expecting no start command for them.
  switch (property) {
    case HXP_PROPERTY_ENUM_USER_PRESENCE:
    case HXP_PROPERTY_ENUM_FACE_ID_STATE:
    case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
    case HXP_PROPERTY_ENUM_FIELD_OF_USE:
    case HXP_PROPERTY_ENUM_DISPLAY_ID:
    case HXP_PROPERTY_ENUM_PRESENCE:
    case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
      return true;
    default:
      return false;
  }
}

// The one function here that ignores result: it answers reconnect_result, for example to make a
// reconnect fail after successful subscriptions.
platmod_error_t platmod_reconnect(platmod_t* module) {
  calls.push_back(Call{"platmod_reconnect", {word(module)}});
  return fake_platmod::reconnect_result;
}

// The flag is written whatever result says. With answer 1 and a failing result the caller gets
// both the 1 and the error, so a test can check that the error wins. The pointer must be valid.
ovren_error_t platmod_qlp_capability_supported_combined_gaze_vr(platmod_t* module, uint32_t* supported) {
  calls.push_back(Call{"platmod_qlp_capability_supported_combined_gaze_vr", {word(module), word(supported)}});
  *supported = answer;
  return result;
}

ovren_error_t platmod_qlp_capability_supported_face_type(platmod_t* module, uint32_t* supported) {
  calls.push_back(Call{"platmod_qlp_capability_supported_face_type", {word(module), word(supported)}});
  *supported = answer;
  return result;
}

ovren_error_t platmod_qlp_clean_ir_subscribe(platmod_t* module, platmod_clean_ir_image_callback_t callback,
                                             void* user_data) {
  // The callback is stored only as a word and is not called from here. A test can compare args[1]
  // and args[2] with the function and the context it expects to be handed down.
  calls.push_back(Call{"platmod_qlp_clean_ir_subscribe", {word(module), word(callback), word(user_data)}});
  return result;
}

ovren_error_t platmod_qlp_clean_ir_unsubscribe(platmod_t* module) {
  calls.push_back(Call{"platmod_qlp_clean_ir_unsubscribe", {word(module)}});
  return result;
}

ovren_error_t platmod_qlp_diagnostics_dump_images(platmod_t* module, uint32_t value_1, uint32_t value_2) {
  calls.push_back(Call{"platmod_qlp_diagnostics_dump_images", {word(module), word(value_1), word(value_2)}});
  return result;
}

ovren_error_t platmod_qlp_diagnostics_get_data(platmod_t* module, uint32_t kind, platmod_data_receiver_t receiver,
                                               void* user_data) {
  // Recorded before the receiver runs, so a receiver that calls the module again finds its own
  // call listed after this one.
  calls.push_back(
      Call{"platmod_qlp_diagnostics_get_data", {word(module), word(kind), word(receiver), word(user_data)}});
  // Runs before the function returns, and also when result is an error. The same three bytes are
  // delivered for whatever kind was asked; the kind shows only in args[1].
  receiver(kBlob, sizeof kBlob, user_data);
  return result;
}

ovren_error_t platmod_qlp_digital_syncport_subscribe(platmod_t* module, platmod_digital_syncport_callback_t callback,
                                                     void* user_data) {
  calls.push_back(Call{"platmod_qlp_digital_syncport_subscribe", {word(module), word(callback), word(user_data)}});
  return result;
}

ovren_error_t platmod_qlp_digital_syncport_unsubscribe(platmod_t* module) {
  calls.push_back(Call{"platmod_qlp_digital_syncport_unsubscribe", {word(module)}});
  return result;
}

ovren_error_t platmod_qlp_enable_extension(platmod_t* module, uint32_t extension_id) {
  calls.push_back(Call{"platmod_qlp_enable_extension", {word(module), word(extension_id)}});
  return result;
}

ovren_error_t platmod_qlp_enumerate_enabled_extensions(platmod_t* module, platmod_qlp_extension_receiver_t receiver,
                                                       void* user_data) {
  calls.push_back(Call{"platmod_qlp_enumerate_enabled_extensions", {word(module), word(receiver), word(user_data)}});
  // Gets the same record as platmod_qlp_enumerate_extensions, so only the recorded name tells
  // which of the two lists was asked for.
  receiver(&kExtension, user_data);
  return result;
}

ovren_error_t platmod_qlp_enumerate_extensions(platmod_t* module, platmod_qlp_extension_receiver_t receiver,
                                               void* user_data) {
  calls.push_back(Call{"platmod_qlp_enumerate_extensions", {word(module), word(receiver), word(user_data)}});
  receiver(&kExtension, user_data);
  return result;
}

ovren_error_t platmod_qlp_enumerate_face_types(platmod_t* module, platmod_qlp_text_receiver_t receiver,
                                               void* user_data) {
  calls.push_back(Call{"platmod_qlp_enumerate_face_types", {word(module), word(receiver), word(user_data)}});
  // Passes a string literal, which stays valid after the call, so a receiver may keep the pointer
  // here.
  receiver("Default", user_data);
  return result;
}

ovren_error_t platmod_qlp_enumerate_illumination_modes(platmod_t* module, platmod_qlp_text_receiver_t receiver,
                                                       void* user_data) {
  calls.push_back(Call{"platmod_qlp_enumerate_illumination_modes", {word(module), word(receiver), word(user_data)}});
  receiver("Default", user_data);
  return result;
}

ovren_error_t platmod_qlp_enumerate_stream_type_columns(platmod_t* module, uint32_t stream_id,
                                                        platmod_qlp_stream_type_column_receiver_t receiver,
                                                        void* user_data) {
  // The stream id is recorded but not looked up: kColumn is delivered for an unknown stream as
  // well.
  calls.push_back(Call{"platmod_qlp_enumerate_stream_type_columns",
                       {word(module), word(stream_id), word(receiver), word(user_data)}});
  receiver(&kColumn, user_data);
  return result;
}

ovren_error_t platmod_qlp_enumerate_stream_types(platmod_t* module, platmod_qlp_stream_type_receiver_t receiver,
                                                 void* user_data) {
  calls.push_back(Call{"platmod_qlp_enumerate_stream_types", {word(module), word(receiver), word(user_data)}});
  receiver(&kStreamType, user_data);
  return result;
}

ovren_error_t platmod_qlp_foveated_rendering_gaze_point_subscribe(platmod_t* module,
                                                                  platmod_foveated_gaze_point_callback_t callback,
                                                                  void* user_data) {
  calls.push_back(
      Call{"platmod_qlp_foveated_rendering_gaze_point_subscribe", {word(module), word(callback), word(user_data)}});
  return result;
}

ovren_error_t platmod_qlp_foveated_rendering_gaze_point_unsubscribe(platmod_t* module) {
  calls.push_back(Call{"platmod_qlp_foveated_rendering_gaze_point_unsubscribe", {word(module)}});
  return result;
}

ovren_error_t platmod_qlp_gaze_raw_subscribe(platmod_t* module, platmod_gaze_raw_callback_t callback, void* user_data) {
  calls.push_back(Call{"platmod_qlp_gaze_raw_subscribe", {word(module), word(callback), word(user_data)}});
  return result;
}

ovren_error_t platmod_qlp_gaze_raw_unsubscribe(platmod_t* module) {
  calls.push_back(Call{"platmod_qlp_gaze_raw_unsubscribe", {word(module)}});
  return result;
}

ovren_error_t platmod_qlp_get_configuration_key(platmod_t* module, void* value, const char* key_name) {
  // Text and buffers are recorded as addresses, not contents, so args[2] compares with a pointer
  // and not with the key's spelling. Nothing is written to value, even on success.
  calls.push_back(Call{"platmod_qlp_get_configuration_key", {word(module), word(value), word(key_name)}});
  return result;
}

ovren_error_t platmod_qlp_get_display_info(platmod_t* module, platmod_qlp_display_info_t* info) {
  // The structure is left as the caller filled it; a successful result does not mean that it holds
  // display data.
  calls.push_back(Call{"platmod_qlp_get_display_info", {word(module), word(info)}});
  return result;
}

ovren_error_t platmod_qlp_get_face_type(platmod_t* module, char* face_type) {
  // No text is written, so a caller that reads the buffer after success finds what it held before
  // the call.
  calls.push_back(Call{"platmod_qlp_get_face_type", {word(module), word(face_type)}});
  return result;
}

ovren_error_t platmod_qlp_get_gaze_hid_enabled(platmod_t* module, uint32_t* enabled) {
  calls.push_back(Call{"platmod_qlp_get_gaze_hid_enabled", {word(module), word(enabled)}});
  *enabled = answer;
  return result;
}

ovren_error_t platmod_qlp_get_illumination_mode(platmod_t* module, char* mode) {
  calls.push_back(Call{"platmod_qlp_get_illumination_mode", {word(module), word(mode)}});
  return result;
}

ovren_error_t platmod_qlp_get_track_box(platmod_t* module, platmod_track_box_t* track_box) {
  // Leaves the track box untouched, like the display info.
  calls.push_back(Call{"platmod_qlp_get_track_box", {word(module), word(track_box)}});
  return result;
}

ovren_error_t platmod_qlp_image_subscribe(platmod_t* module, platmod_camera_image_callback_t callback,
                                          void* user_data) {
  calls.push_back(Call{"platmod_qlp_image_subscribe", {word(module), word(callback), word(user_data)}});
  return result;
}

ovren_error_t platmod_qlp_image_unsubscribe(platmod_t* module) {
  calls.push_back(Call{"platmod_qlp_image_unsubscribe", {word(module)}});
  return result;
}

ovren_error_t platmod_qlp_internal_capability_supported_eyeball_center(platmod_t* module, uint32_t* supported) {
  calls.push_back(Call{"platmod_qlp_internal_capability_supported_eyeball_center", {word(module), word(supported)}});
  *supported = answer;
  return result;
}

ovren_error_t platmod_qlp_notifications_subscribe(platmod_t* module, ovren_notifications_callback_t callback,
                                                  void* user_data) {
  calls.push_back(Call{"platmod_qlp_notifications_subscribe", {word(module), word(callback), word(user_data)}});
  return result;
}

ovren_error_t platmod_qlp_notifications_unsubscribe(platmod_t* module) {
  calls.push_back(Call{"platmod_qlp_notifications_unsubscribe", {word(module)}});
  return result;
}

ovren_error_t platmod_qlp_open_realm(platmod_t* module, uint32_t realm_id, const void* key, uint32_t key_length) {
  // The key's bytes are neither read nor copied. The words are the module, the realm id, the key's
  // address and its length, so the length is args[3].
  calls.push_back(Call{"platmod_qlp_open_realm", {word(module), word(realm_id), word(key), word(key_length)}});
  return result;
}

ovren_error_t platmod_qlp_send_statistics(platmod_t* module, const char* text_a, const char* text_b) {
  calls.push_back(Call{"platmod_qlp_send_statistics", {word(module), word(text_a), word(text_b)}});
  return result;
}

ovren_error_t platmod_qlp_set_face_type(platmod_t* module, const char* face_type) {
  calls.push_back(Call{"platmod_qlp_set_face_type", {word(module), word(face_type)}});
  return result;
}

ovren_error_t platmod_qlp_set_illumination_mode(platmod_t* module, const char* mode) {
  calls.push_back(Call{"platmod_qlp_set_illumination_mode", {word(module), word(mode)}});
  return result;
}

}  // extern "C"
