/*
 * Public C entry points that forward eye-tracker calls to the older platform module. Each function
 * turns away missing callbacks, receivers, text or output pointers, packs its arguments into a
 * small record on its own stack, and hands that record to LEGACY_CALL, whose captureless lambda
 * unpacks it and makes one module call. The module's error code comes back through the same path
 * and is returned. Callbacks and output pointers go to the module directly, with no translation
 * layer, so the code depends on public and module records sharing one memory layout. The digital
 * syncport pair also tests for a running callback and for stream support before it reaches the
 * module.
 */
#include <stddef.h>

#include "api/api_common.h"
#include "core/internal.h"
#include "core/internal_device.h"
#include "ovren/ovren_advanced.h"
#include "ovren/ovren_legacy.h"
#include "platmod_qlp.h"

// Runs body with the platform module (as `module`) and the packed arguments
// (as `a`) under the device's API lock; NOT_SUPPORTED on a runtime device.
// The result is logged under the calling function's name.
#define LEGACY_CALL(device, args, body)                                          \
  DEVICE_LOG(device, ovren_perform_with_legacy_qlp_platmod(                      \
                         device,                                                 \
                         [](platmod_t* module, void* context) -> ovren_error_t { \
                           auto& a = *static_cast<decltype(args)*>(context);     \
                           (void)a;                                              \
                           return body;                                          \
                         },                                                      \
                         &args))

namespace {

// The module calls the caller's callbacks and receivers itself, with its own
// records, which the public records mirror field for field.
template <typename To, typename From>
To pass_through(From callback) {
  // The cast changes only the pointer's type and the compiler accepts it for any two function
  // pointer types. A changed parameter list on either side therefore still builds, and both
  // signatures have to be compared by hand when one is edited.
  return reinterpret_cast<To>(callback);
}

// Equal size alone would miss a field that moved inside the record, so the offset of a field is
// compared as well. A mismatch has to stop the build, since the caller's receiver reads the
// module's record in place through the public type.
static_assert(sizeof(ovren_stream_type_t) == sizeof(platmod_qlp_stream_type_t) &&
                  offsetof(ovren_stream_type_t, description) == offsetof(platmod_qlp_stream_type_t, description),
              "stream-type records agree");
static_assert(sizeof(ovren_stream_type_column_t) == sizeof(platmod_qlp_stream_type_column_t) &&
                  offsetof(ovren_stream_type_column_t, description) ==
                      offsetof(platmod_qlp_stream_type_column_t, description),
              "column records agree");
static_assert(sizeof(ovren_extension_t) == sizeof(platmod_qlp_extension_t) &&
                  offsetof(ovren_extension_t, value_4) == offsetof(platmod_qlp_extension_t, value_4),
              "extension records agree");
// This pair matters for writing as well as reading: ovren_get_display_info lets the module fill
// the caller's struct directly, so a larger module record would run past the end of the caller's
// memory.
static_assert(sizeof(ovren_display_info_t) == sizeof(platmod_qlp_display_info_t) &&
                  offsetof(ovren_display_info_t, value_2) == offsetof(platmod_qlp_display_info_t, value_2),
              "display-information records agree");
// Stops the build on targets where size_t is 4 bytes, because a receiver called through a cast
// pointer gets no conversion of its size argument.
static_assert(sizeof(size_t) == sizeof(uint64_t), "blob sizes agree");

// Shared by the four subscribe calls that take the generic record callback. The public type is
// kept here and cast inside each body, because every one of those calls needs a different module
// callback type.
struct subscription_args {
  ovren_legacy_record_callback_t callback;
  void* user_data;
};

// Gives LEGACY_CALL an object whose address it can take when the module call needs nothing beyond
// the module itself.
struct no_args {};

// Holds the module's own receiver type without a cast: the public text receivers convert to it
// implicitly, so a signature that drifted apart would fail to compile here.
struct text_receiver_args {
  platmod_qlp_text_receiver_t receiver;
  void* user_data;
};

struct text_args {
  const char* text;
};

// Separate from text_args because the module writes through this pointer, while that one is const.
struct out_text_args {
  char* text;
};

}  // namespace

extern "C" {

// ---- digital syncport, illumination modes, face types ----

ovren_error_t ovren_digital_syncport_subscribe(ovren_device_t* device, ovren_digital_syncport_callback_t callback,
                                               void* user_data) {
  // Has to come first, since device->api is read below.
  if (!device) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  if (!callback) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // Asked before the stream test, which on a legacy device asks the module.
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  // A call made from inside a callback on a device without this stream has already returned
  // CALLBACK_IN_PROGRESS, so NOT_SUPPORTED is reported only outside callbacks.
  if (!device_stream_supported(device, OVREN_STREAM_DIGITAL_SYNCPORT)) {
    return DEVICE_LOG(device, OVREN_ERROR_NOT_SUPPORTED);
  }
  // The record lives on this stack frame and ends with the call. The module receives the two
  // pointers by value, so it does not depend on the record afterwards, but whatever user_data
  // points to must stay valid while callbacks can still arrive.
  struct {
    platmod_digital_syncport_callback_t callback;
    void* user_data;
  } args{pass_through<platmod_digital_syncport_callback_t>(callback), user_data};
  return LEGACY_CALL(device, args, platmod_qlp_digital_syncport_subscribe(module, a.callback, a.user_data));
}

// Keeps the same order of tests as the subscribe call, so both give the same error for the same
// device state. No callback is passed, so the module is asked to end the subscription from the
// device alone.
ovren_error_t ovren_digital_syncport_unsubscribe(ovren_device_t* device) {
  if (!device) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  if (internal_is_in_callback(device->api)) return DEVICE_LOG(device, OVREN_ERROR_CALLBACK_IN_PROGRESS);
  if (!device_stream_supported(device, OVREN_STREAM_DIGITAL_SYNCPORT)) {
    return DEVICE_LOG(device, OVREN_ERROR_NOT_SUPPORTED);
  }
  no_args args;
  return LEGACY_CALL(device, args, platmod_qlp_digital_syncport_unsubscribe(module));
}

ovren_error_t ovren_enumerate_illumination_modes(ovren_device_t* device, ovren_illumination_mode_receiver_t receiver,
                                                 void* user_data) {
  // Tested before the module is looked up, so a null receiver gives INVALID_PARAMETER even on a
  // device that would otherwise answer NOT_SUPPORTED. user_data is not tested, as null is a
  // legitimate value for it.
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  text_receiver_args args{receiver, user_data};
  return LEGACY_CALL(device, args, platmod_qlp_enumerate_illumination_modes(module, a.receiver, a.user_data));
}

ovren_error_t ovren_set_illumination_mode(ovren_device_t* device, const char* mode) {
  if (!mode) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // Only the pointer is stored, not the text, so the caller's string must stay intact until the
  // call returns. An empty string passes the null test and is left for the module to judge.
  text_args args{mode};
  return LEGACY_CALL(device, args, platmod_qlp_set_illumination_mode(module, a.text));
}

ovren_error_t ovren_get_illumination_mode(ovren_device_t* device, char* mode) {
  if (!mode) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // No buffer length travels with the pointer, so the caller must supply room for the longest name
  // the module can write, including the terminator.
  out_text_args args{mode};
  return LEGACY_CALL(device, args, platmod_qlp_get_illumination_mode(module, a.text));
}

ovren_error_t ovren_enumerate_face_types(ovren_device_t* device, ovren_face_type_receiver_t receiver, void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  text_receiver_args args{receiver, user_data};
  return LEGACY_CALL(device, args, platmod_qlp_enumerate_face_types(module, a.receiver, a.user_data));
}

ovren_error_t ovren_set_face_type(ovren_device_t* device, const char* face_type) {
  if (!face_type) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  text_args args{face_type};
  return LEGACY_CALL(device, args, platmod_qlp_set_face_type(module, a.text));
}

ovren_error_t ovren_get_face_type(ovren_device_t* device, char* face_type) {
  if (!face_type) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // The same contract as for the illumination mode: the caller owns the buffer and its size is not
  // passed on.
  out_text_args args{face_type};
  return LEGACY_CALL(device, args, platmod_qlp_get_face_type(module, a.text));
}

// ---- legacy-module extension calls ----

ovren_error_t ovren_gaze_raw_subscribe(ovren_device_t* device, ovren_legacy_record_callback_t callback,
                                       void* user_data) {
  if (!callback) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  subscription_args args{callback, user_data};
  // The cast picks the record type the module will deliver. All four record subscriptions accept
  // the same public callback type, so the compiler cannot notice a callback written for another
  // stream's records.
  return LEGACY_CALL(
      device, args,
      platmod_qlp_gaze_raw_subscribe(module, pass_through<platmod_gaze_raw_callback_t>(a.callback), a.user_data));
}

ovren_error_t ovren_gaze_raw_unsubscribe(ovren_device_t* device) {
  no_args args;
  return LEGACY_CALL(device, args, platmod_qlp_gaze_raw_unsubscribe(module));
}

ovren_error_t ovren_foveated_rendering_gaze_point_subscribe(ovren_device_t* device,
                                                            ovren_legacy_record_callback_t callback, void* user_data) {
  if (!callback) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  subscription_args args{callback, user_data};
  return LEGACY_CALL(device, args,
                     platmod_qlp_foveated_rendering_gaze_point_subscribe(
                         module, pass_through<platmod_foveated_gaze_point_callback_t>(a.callback), a.user_data));
}

ovren_error_t ovren_foveated_rendering_gaze_point_unsubscribe(ovren_device_t* device) {
  no_args args;
  return LEGACY_CALL(device, args, platmod_qlp_foveated_rendering_gaze_point_unsubscribe(module));
}

ovren_error_t ovren_image_subscribe(ovren_device_t* device, ovren_legacy_record_callback_t callback, void* user_data) {
  if (!callback) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  subscription_args args{callback, user_data};
  return LEGACY_CALL(
      device, args,
      platmod_qlp_image_subscribe(module, pass_through<platmod_camera_image_callback_t>(a.callback), a.user_data));
}

ovren_error_t ovren_image_unsubscribe(ovren_device_t* device) {
  no_args args;
  return LEGACY_CALL(device, args, platmod_qlp_image_unsubscribe(module));
}

ovren_error_t ovren_clean_ir_subscribe(ovren_device_t* device, ovren_legacy_record_callback_t callback,
                                       void* user_data) {
  if (!callback) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  subscription_args args{callback, user_data};
  // The function called and the callback type in the cast must name the same stream; pairing this
  // call with the camera image type would have to be caught by the module's prototype.
  return LEGACY_CALL(
      device, args,
      platmod_qlp_clean_ir_subscribe(module, pass_through<platmod_clean_ir_image_callback_t>(a.callback), a.user_data));
}

ovren_error_t ovren_clean_ir_unsubscribe(ovren_device_t* device) {
  no_args args;
  return LEGACY_CALL(device, args, platmod_qlp_clean_ir_unsubscribe(module));
}

ovren_error_t ovren_get_configuration_key(ovren_device_t* device, void* value, const char* key_name) {
  // One test covers both pointers, so the error does not tell which was missing. The size of value
  // is not passed either: the caller must know how much the module writes for the given key name.
  if (!value || !key_name) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  struct {
    void* value;
    const char* key_name;
  } args{value, key_name};
  return LEGACY_CALL(device, args, platmod_qlp_get_configuration_key(module, a.value, a.key_name));
}

ovren_error_t ovren_open_realm(ovren_device_t* device, uint32_t realm_id, const void* key, int32_t key_length) {
  // Rejecting zero and negative lengths here is what makes the unsigned cast below sound. A length
  // of 16 stays 16, but -1 would turn into 4294967295 and the module would be told to read that
  // many bytes of key.
  if (!key || key_length <= 0) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  struct {
    uint32_t realm_id;
    const void* key;
    uint32_t key_length;
  } args{realm_id, key, static_cast<uint32_t>(key_length)};
  return LEGACY_CALL(device, args, platmod_qlp_open_realm(module, a.realm_id, a.key, a.key_length));
}

ovren_error_t ovren_diagnostics_dump_images(ovren_device_t* device, uint32_t value_1, uint32_t value_2) {
  // Both values go through unchecked. They share one type, so swapping them in the initializer or
  // in the call would still compile.
  struct {
    uint32_t value_1;
    uint32_t value_2;
  } args{value_1, value_2};
  return LEGACY_CALL(device, args, platmod_qlp_diagnostics_dump_images(module, a.value_1, a.value_2));
}

ovren_error_t ovren_diagnostics_get_data(ovren_device_t* device, uint32_t kind, ovren_legacy_data_receiver_t receiver,
                                         void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // The initializer fills the fields by position, so their order here must match the braces below.
  // The receiver is already cast when stored, which lets the body pass it on unchanged.
  struct {
    uint32_t kind;
    platmod_data_receiver_t receiver;
    void* user_data;
  } args{kind, pass_through<platmod_data_receiver_t>(receiver), user_data};
  return LEGACY_CALL(device, args, platmod_qlp_diagnostics_get_data(module, a.kind, a.receiver, a.user_data));
}

ovren_error_t ovren_enumerate_stream_types(ovren_device_t* device, ovren_stream_type_receiver_t receiver,
                                           void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  struct {
    platmod_qlp_stream_type_receiver_t receiver;
    void* user_data;
  } args{pass_through<platmod_qlp_stream_type_receiver_t>(receiver), user_data};
  return LEGACY_CALL(device, args, platmod_qlp_enumerate_stream_types(module, a.receiver, a.user_data));
}

ovren_error_t ovren_enumerate_stream_type_columns(ovren_device_t* device, uint32_t stream_type,
                                                  ovren_stream_type_column_receiver_t receiver, void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // stream_type is not checked here; an unknown value reaches the module, and its error code
  // becomes the result.
  struct {
    uint32_t stream_type;
    platmod_qlp_stream_type_column_receiver_t receiver;
    void* user_data;
  } args{stream_type, pass_through<platmod_qlp_stream_type_column_receiver_t>(receiver), user_data};
  return LEGACY_CALL(device, args,
                     platmod_qlp_enumerate_stream_type_columns(module, a.stream_type, a.receiver, a.user_data));
}

ovren_error_t ovren_enumerate_extensions(ovren_device_t* device, ovren_extension_receiver_t receiver, void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  struct {
    platmod_qlp_extension_receiver_t receiver;
    void* user_data;
  } args{pass_through<platmod_qlp_extension_receiver_t>(receiver), user_data};
  return LEGACY_CALL(device, args, platmod_qlp_enumerate_extensions(module, a.receiver, a.user_data));
}

ovren_error_t ovren_enumerate_enabled_extensions(ovren_device_t* device, ovren_extension_receiver_t receiver,
                                                 void* user_data) {
  if (!receiver) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // Has the same shape as the record in ovren_enumerate_extensions, so only the module function
  // named in the body separates the two listings.
  struct {
    platmod_qlp_extension_receiver_t receiver;
    void* user_data;
  } args{pass_through<platmod_qlp_extension_receiver_t>(receiver), user_data};
  return LEGACY_CALL(device, args, platmod_qlp_enumerate_enabled_extensions(module, a.receiver, a.user_data));
}

ovren_error_t ovren_enable_extension(ovren_device_t* device, uint32_t extension_id) {
  // A single value still needs a record, because the lambda captures nothing and can reach its
  // arguments only through the context pointer.
  struct {
    uint32_t extension_id;
  } args{extension_id};
  return LEGACY_CALL(device, args, platmod_qlp_enable_extension(module, a.extension_id));
}

ovren_error_t ovren_get_display_info(ovren_device_t* device, ovren_display_info_t* info) {
  if (!info) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // The module writes straight into the caller's struct, with no local copy in between. Nothing is
  // cleared beforehand, so the contents should be used only after a successful result.
  struct {
    platmod_qlp_display_info_t* info;
  } args{reinterpret_cast<platmod_qlp_display_info_t*>(info)};
  return LEGACY_CALL(device, args, platmod_qlp_get_display_info(module, a.info));
}

ovren_error_t ovren_get_gaze_hid_enabled(ovren_device_t* device, int32_t* enabled) {
  if (!enabled) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  // The module's prototype wants an unsigned pointer. Signed and unsigned 32-bit integers may
  // alias each other, and a stored 0 or 1 reads the same through either type.
  struct {
    uint32_t* enabled;
  } args{reinterpret_cast<uint32_t*>(enabled)};
  return LEGACY_CALL(device, args, platmod_qlp_get_gaze_hid_enabled(module, a.enabled));
}

ovren_error_t ovren_send_statistics(ovren_device_t* device, const char* text_a, const char* text_b) {
  // Both texts are required, but only null is refused; empty strings are passed on. The two fields
  // have the same type, so their order in the record and in the call must be kept by hand.
  if (!text_a || !text_b) return DEVICE_LOG(device, OVREN_ERROR_INVALID_PARAMETER);
  struct {
    const char* text_a;
    const char* text_b;
  } args{text_a, text_b};
  return LEGACY_CALL(device, args, platmod_qlp_send_statistics(module, a.text_a, a.text_b));
}

}  // extern "C"
