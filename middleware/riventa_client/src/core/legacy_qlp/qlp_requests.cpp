/*
 * Serialises outgoing requests into a buffer owned by the caller and handles the small fixed-size
 * timesync records. Each packet request goes through one template that prepares a packet writer,
 * lets a callback append the fields, then writes the header, so an exported function only chooses
 * an operation code and a field order. The byte count comes back as the result, with 0 as the
 * single failure signal. Timesync records bypass the packet writer: they have no packet header and
 * are laid out byte by byte. No state is kept between calls, so the caller supplies transaction
 * ids and sequence numbers.
 */
#include <cstring>

#include "qlp_requests.h"

namespace {

// Builds one request: the body callback appends the fields; returns the
// packet size, or 0 when any step fails.
template <typename Body>
size_t write_request(uint32_t transaction_id, uint32_t operation, void* buffer, size_t size, Body body) {
  qlp_packet_writer_t writer;
  // A writer that cannot be set up over this buffer ends the request before the body callback
  // runs, so callbacks can rely on an initialised writer.
  if (qlp_packet_writer_init(&writer, buffer, size) != 0) return 0;
  // The body stops at its first failing field. Earlier fields may already be in the buffer by
  // then, so after a 0 result its contents must not be sent.
  if (!body(&writer)) return 0;
  // The payload length is known only once the body has appended its fields, which is why it is
  // read here and not passed in by the callers.
  uint32_t length;
  qlp_packet_payload_length(&writer, &length);
  // The header comes after the body because it carries the payload length. The transaction id and
  // the operation are the only values from the caller; the other two numeric slots stay 0 for
  // every request built here.
  const qlp_header_t header{QLP_PACKET_KIND_REQUEST, transaction_id, 0, operation, 0, length};
  if (qlp_packet_write_header(&writer, &header) != 0) return 0;
  // The length counts the payload alone, so the header size is added to get the number of bytes to
  // send: a 12-byte payload gives QLP_HEADER_SIZE + 12. Widening to size_t first keeps the sum out
  // of 32-bit arithmetic where size_t is larger.
  return QLP_HEADER_SIZE + size_t{length};
}

// Turns the writer's zero-for-success codes into bool, so field writes can be chained with && and
// the first failure skips the rest.
bool ok(int r) { return r == 0; }

// Shared form for requests whose whole payload is one u32 field. The value is not range-checked
// here, so the exported wrappers pass modes, eyes and ids through as given.
size_t write_u32_request(uint32_t transaction_id, uint32_t operation, uint32_t value, void* buffer, size_t size) {
  return write_request(transaction_id, operation, buffer, size,
                       [&](qlp_packet_writer_t* w) { return ok(qlp_packet_write_u32_field(w, value)); });
}

size_t write_string_request(uint32_t transaction_id, uint32_t operation, const char* text, void* buffer, size_t size) {
  // Capturing by reference works because write_request calls the body before it returns and does
  // not keep it; a deferred body would outlive these parameters.
  return write_request(transaction_id, operation, buffer, size,
                       [&](qlp_packet_writer_t* w) { return ok(qlp_packet_write_string_field(w, text)); });
}

// Note the two sizes: count belongs to the input bytes, while size is the capacity of the output
// buffer. Both are integers, so swapping them would still compile.
size_t write_blob_request(uint32_t transaction_id, uint32_t operation, const void* bytes, uint32_t count, void* buffer,
                          size_t size) {
  return write_request(transaction_id, operation, buffer, size,
                       [&](qlp_packet_writer_t* w) { return ok(qlp_packet_write_blob_field(w, bytes, count)); });
}

// x, y as f22x42, then the eyes.
size_t write_point_request(uint32_t transaction_id, uint32_t operation, float x, float y, uint32_t eyes, void* buffer,
                           size_t size) {
  return write_request(transaction_id, operation, buffer, size, [&](qlp_packet_writer_t* w) {
    return ok(qlp_packet_write_f22x42_field(w, x)) && ok(qlp_packet_write_f22x42_field(w, y)) &&
           ok(qlp_packet_write_u32_field(w, eyes));
  });
}

// z is written between y and the eyes, so this is not the 2D layout with a field appended: a
// reader expecting the 2D order would find z where the eyes should be.
size_t write_point_3d_request(uint32_t transaction_id, uint32_t operation, float x, float y, float z, uint32_t eyes,
                              void* buffer, size_t size) {
  return write_request(transaction_id, operation, buffer, size, [&](qlp_packet_writer_t* w) {
    return ok(qlp_packet_write_f22x42_field(w, x)) && ok(qlp_packet_write_f22x42_field(w, y)) &&
           ok(qlp_packet_write_f22x42_field(w, z)) && ok(qlp_packet_write_u32_field(w, eyes));
  });
}

// Writes one point as a single p3d field after copying its float coordinates into the type the
// packet writer takes. A null point returns false, which makes the whole request return 0, even
// when earlier points were already written.
bool write_point(qlp_packet_writer_t* w, const qlp_p3f_t* point) {
  if (!point) return false;
  const qlp_p3d_t p{point->x, point->y, point->z};
  return ok(qlp_packet_write_p3d(w, &p));
}

}  // namespace

extern "C" {

size_t qlp_write_hello(uint32_t transaction_id, const uint32_t* versions, uint32_t count, void* buffer, size_t size) {
  return write_request(transaction_id, QLP_OP_HELLO, buffer, size, [&](qlp_packet_writer_t* w) {
    // The versions travel as one array field, in the order the caller lists them.
    return ok(qlp_packet_write_u32_array_field(w, versions, count));
  });
}

size_t qlp_write_calibration_start_per_eye(uint32_t transaction_id, uint32_t eye, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_CALIBRATION_START_PER_EYE, eye, buffer, size);
}

size_t qlp_write_calibration_add_point(uint32_t transaction_id, float x, float y, uint32_t eyes, void* buffer,
                                       size_t size) {
  return write_point_request(transaction_id, QLP_OP_CALIBRATION_ADD_POINT, x, y, eyes, buffer, size);
}

size_t qlp_write_calibration_add_point_3d(uint32_t transaction_id, float x, float y, float z, uint32_t eyes,
                                          void* buffer, size_t size) {
  return write_point_3d_request(transaction_id, QLP_OP_CALIBRATION_ADD_POINT_3D, x, y, z, eyes, buffer, size);
}

// Has the same payload as the plain add-point request; only the operation code tells the two
// apart.
size_t qlp_write_calibration_add_point_per_eye(uint32_t transaction_id, float x, float y, uint32_t eyes, void* buffer,
                                               size_t size) {
  return write_point_request(transaction_id, QLP_OP_CALIBRATION_ADD_POINT_PER_EYE, x, y, eyes, buffer, size);
}

size_t qlp_write_calibration_discard_point(uint32_t transaction_id, float x, float y, uint32_t eyes, void* buffer,
                                           size_t size) {
  return write_point_request(transaction_id, QLP_OP_CALIBRATION_DISCARD_POINT, x, y, eyes, buffer, size);
}

size_t qlp_write_calibration_discard_point_3d(uint32_t transaction_id, float x, float y, float z, uint32_t eyes,
                                              void* buffer, size_t size) {
  return write_point_3d_request(transaction_id, QLP_OP_CALIBRATION_DISCARD_POINT_3D, x, y, z, eyes, buffer, size);
}

size_t qlp_write_calibration_apply(uint32_t transaction_id, const void* data, uint32_t count, void* buffer,
                                   size_t size) {
  return write_blob_request(transaction_id, QLP_OP_CALIBRATION_APPLY, data, count, buffer, size);
}

// The stream id is not sent as is: qlp_subscription_code maps it first. Subscribe and unsubscribe
// use the same mapping, and the three must stay in step so that they refer to the same stream.
size_t qlp_write_enumerate_stream_type_columns(uint32_t transaction_id, uint32_t stream_id, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_ENUMERATE_STREAM_TYPE_COLUMNS, qlp_subscription_code(stream_id),
                           buffer, size);
}

size_t qlp_write_subscribe(uint32_t transaction_id, uint32_t stream_id, const uint32_t* column_ids, uint32_t count,
                           void* buffer, size_t size) {
  // The mapped stream code comes first and the column ids follow as one array field, so the column
  // list is part of the same request as the stream it applies to.
  return write_request(transaction_id, QLP_OP_SUBSCRIBE, buffer, size, [&](qlp_packet_writer_t* w) {
    return ok(qlp_packet_write_u32_field(w, qlp_subscription_code(stream_id))) &&
           ok(qlp_packet_write_u32_array_field(w, column_ids, count));
  });
}

size_t qlp_write_unsubscribe(uint32_t transaction_id, uint32_t stream_id, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_UNSUBSCRIBE, qlp_subscription_code(stream_id), buffer, size);
}

size_t qlp_write_get_configuration_key(uint32_t transaction_id, const char* key_name, void* buffer, size_t size) {
  return write_string_request(transaction_id, QLP_OP_GET_CONFIGURATION_KEY, key_name, buffer, size);
}

size_t qlp_write_set_display_area(uint32_t transaction_id, const qlp_p3f_t* point_1, const qlp_p3f_t* point_2,
                                  const qlp_p3f_t* point_3, void* buffer, size_t size) {
  // The points are sent in argument order, and a list header closes the payload with no elements
  // written after it. If any point is null, the chain stops there and the function returns 0.
  return write_request(transaction_id, QLP_OP_SET_DISPLAY_AREA, buffer, size, [&](qlp_packet_writer_t* w) {
    return write_point(w, point_1) && write_point(w, point_2) && write_point(w, point_3) &&
           ok(qlp_packet_write_list_header(w, 0, 12345));
  });
}

size_t qlp_write_set_lens_configuration(uint32_t transaction_id, const qlp_p3f_t* point_1, const qlp_p3f_t* point_2,
                                        void* buffer, size_t size) {
  // Unlike the display area request, the payload ends after the last point, with no list header.
  return write_request(transaction_id, QLP_OP_SET_LENS_CONFIGURATION, buffer, size,
                       [&](qlp_packet_writer_t* w) { return write_point(w, point_1) && write_point(w, point_2); });
}

size_t qlp_write_diagnostics_dump_images(uint32_t transaction_id, uint32_t value_1, uint32_t value_2, void* buffer,
                                         size_t size) {
  return write_request(transaction_id, QLP_OP_DIAGNOSTICS_DUMP_IMAGES, buffer, size, [&](qlp_packet_writer_t* w) {
    return ok(qlp_packet_write_u32_field(w, value_1)) && ok(qlp_packet_write_u32_field(w, value_2));
  });
}

size_t qlp_write_diagnostics_get_data(uint32_t transaction_id, uint32_t value, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_DIAGNOSTICS_GET_DATA, value, buffer, size);
}

size_t qlp_write_set_output_frequency(uint32_t transaction_id, float frequency, void* buffer, size_t size) {
  // The frequency uses the f16x16 writer, whereas point coordinates use f22x42. The two are
  // separate field formats, so one writer cannot stand in for the other.
  return write_request(transaction_id, QLP_OP_SET_OUTPUT_FREQUENCY, buffer, size,
                       [&](qlp_packet_writer_t* w) { return ok(qlp_packet_write_f16x16_field(w, frequency)); });
}

// The arguments are swapped on the way out: a = 60 and b = 120 are sent as the pair {120, 60}.
// Callers pass them in the declared order and must not swap them themselves.
size_t qlp_write_set_frequencies(uint32_t transaction_id, uint32_t a, uint32_t b, void* buffer, size_t size) {
  // The device expects the second value first.
  const qlp_pair_t pair{b, a};
  return write_request(transaction_id, QLP_OP_SET_FREQUENCIES, buffer, size,
                       [&](qlp_packet_writer_t* w) { return ok(qlp_packet_write_pair(w, &pair)); });
}

size_t qlp_write_set_device_name(uint32_t transaction_id, const char* name, void* buffer, size_t size) {
  return write_string_request(transaction_id, QLP_OP_SET_DEVICE_NAME, name, buffer, size);
}

size_t qlp_write_enable_extension(uint32_t transaction_id, uint32_t extension_id, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_ENABLE_EXTENSION, extension_id, buffer, size);
}

size_t qlp_write_open_realm(uint32_t transaction_id, uint32_t realm_id, const uint32_t* algorithms, uint32_t count,
                            void* buffer, size_t size) {
  return write_request(transaction_id, QLP_OP_OPEN_REALM, buffer, size, [&](qlp_packet_writer_t* w) {
    return ok(qlp_packet_write_u32_field(w, realm_id)) && ok(qlp_packet_write_u32_array_field(w, algorithms, count));
  });
}

size_t qlp_write_realm_response(uint32_t transaction_id, uint32_t realm_id, uint32_t algorithm, const void* answer,
                                uint32_t count, void* buffer, size_t size) {
  // The realm id and algorithm precede the answer blob, so both are read before the bytes they
  // describe.
  return write_request(transaction_id, QLP_OP_REALM_RESPONSE, buffer, size, [&](qlp_packet_writer_t* w) {
    return ok(qlp_packet_write_u32_field(w, realm_id)) && ok(qlp_packet_write_u32_field(w, algorithm)) &&
           ok(qlp_packet_write_blob_field(w, answer, count));
  });
}

size_t qlp_write_set_lowblinkmode(uint32_t transaction_id, uint32_t mode, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_SET_LOWBLINKMODE, mode, buffer, size);
}

size_t qlp_write_set_illumination_mode(uint32_t transaction_id, const char* mode_name, void* buffer, size_t size) {
  return write_string_request(transaction_id, QLP_OP_SET_ILLUMINATION_MODE, mode_name, buffer, size);
}

size_t qlp_write_set_device_paused(uint32_t transaction_id, uint32_t paused, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_SET_DEVICE_PAUSED, paused, buffer, size);
}

size_t qlp_write_set_enabled_eye(uint32_t transaction_id, uint32_t eye, void* buffer, size_t size) {
  return write_u32_request(transaction_id, QLP_OP_SET_ENABLED_EYE, eye, buffer, size);
}

size_t qlp_write_set_face_type(uint32_t transaction_id, const char* face_type, void* buffer, size_t size) {
  return write_string_request(transaction_id, QLP_OP_SET_FACE_TYPE, face_type, buffer, size);
}

size_t qlp_write_force_frame_sequence(uint32_t transaction_id, int32_t value_1, int32_t value_2, void* buffer,
                                      size_t size) {
  // Both values go through the signed writer, so negative numbers are valid input here, unlike in
  // the u32 requests.
  return write_request(transaction_id, QLP_OP_FORCE_FRAME_SEQUENCE, buffer, size, [&](qlp_packet_writer_t* w) {
    return ok(qlp_packet_write_s32_field(w, value_1)) && ok(qlp_packet_write_s32_field(w, value_2));
  });
}

size_t qlp_write_set_algo_box_mode(uint32_t transaction_id, int32_t mode, void* buffer, size_t size) {
  return write_request(transaction_id, QLP_OP_SET_ALGO_BOX_MODE, buffer, size,
                       [&](qlp_packet_writer_t* w) { return ok(qlp_packet_write_s32_field(w, mode)); });
}

size_t qlp_write_custom_command(uint32_t transaction_id, const void* command, uint32_t count, void* buffer,
                                size_t size) {
  return write_blob_request(transaction_id, QLP_OP_CUSTOM_COMMAND, command, count, buffer, size);
}

// Builds a packet with an empty payload: the body appends nothing and reports success, leaving
// just the header. The operation is the last parameter here, not the second as in the internal
// helpers; since size and operation are both integers, mixing them up would still compile.
size_t qlp_write_request_without_parameters(uint32_t transaction_id, void* buffer, size_t size, uint32_t operation) {
  return write_request(transaction_id, operation, buffer, size, [](qlp_packet_writer_t*) { return true; });
}

// Defines one exported function per request without fields, pasting the first argument into its
// name: get_status yields qlp_write_get_status. The expansions sit inside the extern "C" block, so
// they get C linkage like the handwritten functions.
#define QLP_BARE_REQUEST(name, operation)                                                 \
  size_t qlp_write_##name(uint32_t transaction_id, void* buffer, size_t size) {           \
    return qlp_write_request_without_parameters(transaction_id, buffer, size, operation); \
  }

QLP_BARE_REQUEST(calibration_start, QLP_OP_CALIBRATION_START)
QLP_BARE_REQUEST(calibration_stop, QLP_OP_CALIBRATION_STOP)
QLP_BARE_REQUEST(calibration_clear, QLP_OP_CALIBRATION_CLEAR)
QLP_BARE_REQUEST(calibration_compute_and_apply, QLP_OP_CALIBRATION_COMPUTE_AND_APPLY)
QLP_BARE_REQUEST(calibration_compute_and_apply_per_eye, QLP_OP_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE)
QLP_BARE_REQUEST(calibration_retrieve, QLP_OP_CALIBRATION_RETRIEVE)
QLP_BARE_REQUEST(enumerate_stream_types, QLP_OP_ENUMERATE_STREAM_TYPES)
QLP_BARE_REQUEST(get_properties, QLP_OP_GET_PROPERTIES)
QLP_BARE_REQUEST(get_capabilities, QLP_OP_GET_CAPABILITIES)
QLP_BARE_REQUEST(get_track_box, QLP_OP_GET_TRACK_BOX)
QLP_BARE_REQUEST(get_device_info, QLP_OP_GET_DEVICE_INFO)
QLP_BARE_REQUEST(get_display_area, QLP_OP_GET_DISPLAY_AREA)
QLP_BARE_REQUEST(display_area_writable, QLP_OP_DISPLAY_AREA_WRITABLE)
QLP_BARE_REQUEST(get_lens_configuration, QLP_OP_GET_LENS_CONFIGURATION)
QLP_BARE_REQUEST(lens_configuration_writable, QLP_OP_LENS_CONFIGURATION_WRITABLE)
QLP_BARE_REQUEST(get_status, QLP_OP_GET_STATUS)
QLP_BARE_REQUEST(get_realm_info, QLP_OP_GET_REALM_INFO)
QLP_BARE_REQUEST(get_output_frequency, QLP_OP_GET_OUTPUT_FREQUENCY)
QLP_BARE_REQUEST(enumerate_output_frequencies, QLP_OP_ENUMERATE_OUTPUT_FREQUENCIES)
QLP_BARE_REQUEST(get_frequencies, QLP_OP_GET_FREQUENCIES)
QLP_BARE_REQUEST(enumerate_frequencies, QLP_OP_ENUMERATE_FREQUENCIES)
QLP_BARE_REQUEST(get_device_name, QLP_OP_GET_DEVICE_NAME)
QLP_BARE_REQUEST(enumerate_extensions, QLP_OP_ENUMERATE_EXTENSIONS)
QLP_BARE_REQUEST(enumerate_enabled_extensions, QLP_OP_ENUMERATE_ENABLED_EXTENSIONS)
QLP_BARE_REQUEST(get_lowblinkmode, QLP_OP_GET_LOWBLINKMODE)
QLP_BARE_REQUEST(get_illumination_mode, QLP_OP_GET_ILLUMINATION_MODE)
QLP_BARE_REQUEST(enumerate_illumination_modes, QLP_OP_ENUMERATE_ILLUMINATION_MODES)
QLP_BARE_REQUEST(get_geometry_mounting, QLP_OP_GET_GEOMETRY_MOUNTING)
QLP_BARE_REQUEST(power_save_activate, QLP_OP_POWER_SAVE_ACTIVATE)
QLP_BARE_REQUEST(power_save_deactivate, QLP_OP_POWER_SAVE_DEACTIVATE)
QLP_BARE_REQUEST(remote_wake_activate, QLP_OP_REMOTE_WAKE_ACTIVATE)
QLP_BARE_REQUEST(remote_wake_deactivate, QLP_OP_REMOTE_WAKE_DEACTIVATE)
QLP_BARE_REQUEST(get_enabled_eye, QLP_OP_GET_ENABLED_EYE)
QLP_BARE_REQUEST(get_face_type, QLP_OP_GET_FACE_TYPE)
QLP_BARE_REQUEST(enumerate_face_types, QLP_OP_ENUMERATE_FACE_TYPES)

#undef QLP_BARE_REQUEST

size_t qlp_write_timesync_request(uint32_t sequence, void* buffer, size_t size) {
  // A larger buffer is accepted, but just one record is written, and the result is the record size
  // and not the buffer size.
  if (!buffer || size < QLP_TIMESYNC_RECORD_SIZE) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Only the first eight bytes are filled below. Clearing the record first keeps old buffer
  // contents out of the remaining bytes.
  std::memset(out, 0, QLP_TIMESYNC_RECORD_SIZE);
  const uint32_t kind = 1;
  // Stores both numbers least significant byte first, whatever the host byte order. Kind 1 becomes
  // 01 00 00 00, and sequence 0x01020304 becomes 04 03 02 01 at offset 4.
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(kind >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  }
  return QLP_TIMESYNC_RECORD_SIZE;
}

// Reads four bytes as a little-endian number, the inverse of the loop above: 10 27 00 00 (hex)
// gives 0x2710, or 10000. Each byte is widened to uint32_t before shifting, because a plain byte
// would promote to signed int and a high top byte could overflow it. The caller must guarantee
// four readable bytes.
static uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Validates everything before touching the reply, so on any error the caller's structure keeps its
// old contents. Null pointers give an invalid-parameter error, while a bad length or kind gives
// invalid data.
qlp_error_t qlp_parse_timesync_reply(const void* bytes, size_t count, qlp_timesync_reply_t* reply) {
  if (!bytes || !reply) return QLP_ERROR_INVALID_PARAMETER;
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  // The size must match exactly, so a longer input is rejected too; the caller has to cut a stream
  // into single records first. This check also covers the fixed offsets read below.
  if (count != QLP_TIMESYNC_RECORD_SIZE) return QLP_ERROR_INVALID_DATA;
  const uint32_t kind = le32(in);
  if (kind != 1 && kind != 2) return QLP_ERROR_INVALID_DATA;
  reply->kind = kind;
  // The sequence sits at the same offset as in the request, so a caller can compare it with the
  // number it sent to match reply and request.
  reply->sequence = le32(in + 4);
  if (kind == 1) {
    reply->seconds = le32(in + 8);
    reply->microseconds = le32(in + 12);
  } else {
    std::memcpy(&reply->seconds, in + 8, 4);
  }
  return QLP_ERROR_NO_ERROR;
}

}  // extern "C"
