// Stands in for the legacy platform module's extension functions until the
// module defines them (see ../CMakeLists.txt). No device has a module before
// then, so none of these is ever called; they only complete the link.
#include "core/legacy_qlp/platmod.h"

extern "C" {

// The one function here that returns platmod_error_t, so it needs that enum's own not-supported
// value; the rest return ovren_error_t. The two are different types and their constants cannot be
// swapped.
platmod_error_t platmod_reconnect(platmod_t*) { return PLATMOD_ERROR_NOT_SUPPORTED; }
// Out parameters are left as the caller had them: no zero is written to mean unsupported. A caller
// has to test the result before it reads the value.
ovren_error_t platmod_qlp_capability_supported_combined_gaze_vr(platmod_t*, uint32_t*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_capability_supported_face_type(platmod_t*, uint32_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
// The callback and its context are dropped, not stored, so no image could ever be delivered after
// this call.
ovren_error_t platmod_qlp_clean_ir_subscribe(platmod_t*, platmod_clean_ir_image_callback_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
// Gives the error even though there is nothing to undo. Teardown code that treats a failed
// unsubscribe as fatal would stop here.
ovren_error_t platmod_qlp_clean_ir_unsubscribe(platmod_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_diagnostics_dump_images(platmod_t*, uint32_t, uint32_t) { return OVREN_ERROR_NOT_SUPPORTED; }
// The receiver is not called at all, not even with an empty block, so code waiting for it to run
// must go by the result.
ovren_error_t platmod_qlp_diagnostics_get_data(platmod_t*, uint32_t, platmod_data_receiver_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_digital_syncport_subscribe(platmod_t*, platmod_digital_syncport_callback_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_digital_syncport_unsubscribe(platmod_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
// C linkage leaves the parameter types out of the symbol, so the linker cannot notice a signature
// that differs from the caller's. Keep each one in step with platmod.h.
ovren_error_t platmod_qlp_enable_extension(platmod_t*, uint32_t) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_enumerate_enabled_extensions(platmod_t*, platmod_qlp_extension_receiver_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
// An enumeration that fails is not an empty list: the receiver sees no entries in either case, and
// only the result tells the two apart.
ovren_error_t platmod_qlp_enumerate_extensions(platmod_t*, platmod_qlp_extension_receiver_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_enumerate_face_types(platmod_t*, platmod_qlp_text_receiver_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_enumerate_illumination_modes(platmod_t*, platmod_qlp_text_receiver_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
// The same holds for the enumerations with a selector: the stream type is not looked at, so a
// valid and an unknown one get the same answer.
ovren_error_t platmod_qlp_enumerate_stream_type_columns(platmod_t*, uint32_t, platmod_qlp_stream_type_column_receiver_t,
                                                        void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_enumerate_stream_types(platmod_t*, platmod_qlp_stream_type_receiver_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_foveated_rendering_gaze_point_subscribe(platmod_t*, platmod_foveated_gaze_point_callback_t,
                                                                  void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_foveated_rendering_gaze_point_unsubscribe(platmod_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_gaze_raw_subscribe(platmod_t*, platmod_gaze_raw_callback_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_gaze_raw_unsubscribe(platmod_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_get_configuration_key(platmod_t*, void*, const char*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_get_display_info(platmod_t*, platmod_qlp_display_info_t*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
// Nothing is written to the buffer, not even a terminator, so it must not be read as text after
// this result.
ovren_error_t platmod_qlp_get_face_type(platmod_t*, char*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_get_gaze_hid_enabled(platmod_t*, uint32_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_get_illumination_mode(platmod_t*, char*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_get_track_box(platmod_t*, platmod_track_box_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_image_subscribe(platmod_t*, platmod_camera_image_callback_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_image_unsubscribe(platmod_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_internal_capability_supported_eyeball_center(platmod_t*, uint32_t*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_notifications_subscribe(platmod_t*, ovren_notifications_callback_t, void*) {
  return OVREN_ERROR_NOT_SUPPORTED;
}
ovren_error_t platmod_qlp_notifications_unsubscribe(platmod_t*) { return OVREN_ERROR_NOT_SUPPORTED; }
// The realm number, key and key length are ignored; no combination opens anything.
ovren_error_t platmod_qlp_open_realm(platmod_t*, uint32_t, const void*, uint32_t) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_send_statistics(platmod_t*, const char*, const char*) { return OVREN_ERROR_NOT_SUPPORTED; }
ovren_error_t platmod_qlp_set_face_type(platmod_t*, const char*) { return OVREN_ERROR_NOT_SUPPORTED; }
// When the module gains a real definition of one of these functions, its stub has to go in the
// same change, since a program may hold only one definition of a C name.
ovren_error_t platmod_qlp_set_illumination_mode(platmod_t*, const char*) { return OVREN_ERROR_NOT_SUPPORTED; }

}  // extern "C"
