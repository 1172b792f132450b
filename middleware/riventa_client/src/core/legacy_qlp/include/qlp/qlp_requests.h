/* QLP request writers and the raw time-sync records. Every writer takes the
 * transaction id first and the send buffer last, and returns the packet size,
 * or 0 when the request does not fit or a step fails. */
#ifndef QLP_REQUESTS_H
#define QLP_REQUESTS_H

#include "qlp_packet.h"
#include "qlp_parser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Gives client requests their protocol numbers and declares the functions that turn a request and
   its arguments into bytes. No connection is passed in: the caller supplies a buffer and a
   transaction id, then sends as many bytes as the writer returns. Requests with arguments have
   their own signatures, while the others differ only by operation number and share one layout. The
   time-sync pair at the end stands apart, with its own record format and a sequence number in
   place of a transaction id. Both ends must agree on these numbers, so a renumbered entry would
   ask the device for something else. */
typedef enum qlp_operation_t {
  /* Carries a list of protocol versions, so client and device can settle on one. tracker.h offers
     0x10000 to 0x10008, which is nine entries when every step is listed. */
  QLP_OP_HELLO = 1000,
  QLP_OP_CALIBRATION_START = 1010,
  QLP_OP_CALIBRATION_START_PER_EYE = 1011,
  QLP_OP_CALIBRATION_STOP = 1020,
  QLP_OP_CALIBRATION_ADD_POINT = 1030,
  QLP_OP_CALIBRATION_ADD_POINT_3D = 1031,
  QLP_OP_CALIBRATION_ADD_POINT_PER_EYE = 1032,
  QLP_OP_CALIBRATION_CLEAR = 1060,
  QLP_OP_CALIBRATION_COMPUTE_AND_APPLY = 1070,
  QLP_OP_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE = 1071,
  /* Unlike adding a point, discarding has no separate per-eye number. The writer for this request
     takes an eyes argument, which leaves room for dropping a point for one eye only. */
  QLP_OP_CALIBRATION_DISCARD_POINT = 1080,
  QLP_OP_CALIBRATION_DISCARD_POINT_3D = 1081,
  QLP_OP_CALIBRATION_RETRIEVE = 1100,
  QLP_OP_CALIBRATION_APPLY = 1110,
  QLP_OP_ENUMERATE_STREAM_TYPES = 1200,
  QLP_OP_ENUMERATE_STREAM_TYPE_COLUMNS = 1210,
  QLP_OP_SUBSCRIBE = 1220,
  QLP_OP_UNSUBSCRIBE = 1230,
  /* The name reads like a plain getter, but the request carries the key name and so cannot be sent
     as a bare header. */
  QLP_OP_GET_CONFIGURATION_KEY = 1310,
  QLP_OP_GET_PROPERTIES = 1330,
  QLP_OP_GET_CAPABILITIES = 1350,
  QLP_OP_GET_TRACK_BOX = 1400,
  QLP_OP_GET_DEVICE_INFO = 1420,
  QLP_OP_GET_DISPLAY_AREA = 1430,
  QLP_OP_SET_DISPLAY_AREA = 1440,
  QLP_OP_DISPLAY_AREA_WRITABLE = 1460,
  QLP_OP_SET_LENS_CONFIGURATION = 1470,
  QLP_OP_GET_LENS_CONFIGURATION = 1480,
  QLP_OP_LENS_CONFIGURATION_WRITABLE = 1485,
  QLP_OP_GET_STATUS = 1490,
  QLP_OP_DIAGNOSTICS_DUMP_IMAGES = 1500,
  QLP_OP_DIAGNOSTICS_GET_DATA = 1510,
  QLP_OP_GET_REALM_INFO = 1600,
  QLP_OP_GET_OUTPUT_FREQUENCY = 1610,
  QLP_OP_SET_OUTPUT_FREQUENCY = 1620,
  QLP_OP_ENUMERATE_OUTPUT_FREQUENCIES = 1630,
  QLP_OP_GET_FREQUENCIES = 1650,
  QLP_OP_SET_FREQUENCIES = 1660,
  QLP_OP_ENUMERATE_FREQUENCIES = 1670,
  QLP_OP_GET_DEVICE_NAME = 1700,
  QLP_OP_SET_DEVICE_NAME = 1710,
  QLP_OP_ENABLE_EXTENSION = 1800,
  QLP_OP_ENUMERATE_EXTENSIONS = 1810,
  QLP_OP_ENUMERATE_ENABLED_EXTENSIONS = 1820,
  QLP_OP_OPEN_REALM = 1900,
  /* Despite its name this is a request sent by the client: it returns the answer to the realm
     challenge that follows QLP_OP_OPEN_REALM. */
  QLP_OP_REALM_RESPONSE = 1910,
  QLP_OP_GET_LOWBLINKMODE = 1920,
  QLP_OP_SET_LOWBLINKMODE = 1930,
  QLP_OP_GET_ILLUMINATION_MODE = 2010,
  QLP_OP_SET_ILLUMINATION_MODE = 2020,
  QLP_OP_ENUMERATE_ILLUMINATION_MODES = 2030,
  QLP_OP_GET_GEOMETRY_MOUNTING = 2110,
  QLP_OP_POWER_SAVE_ACTIVATE = 3000,
  QLP_OP_POWER_SAVE_DEACTIVATE = 3010,
  QLP_OP_REMOTE_WAKE_ACTIVATE = 3040,
  QLP_OP_REMOTE_WAKE_DEACTIVATE = 3050,
  /* One number covers both pausing and resuming, told apart by the request's paused field. Power
     save and remote wake instead use a separate number for each direction. */
  QLP_OP_SET_DEVICE_PAUSED = 3100,
  QLP_OP_SET_ENABLED_EYE = 3160,
  QLP_OP_GET_ENABLED_EYE = 3170,
  QLP_OP_GET_FACE_TYPE = 3300,
  QLP_OP_SET_FACE_TYPE = 3310,
  QLP_OP_ENUMERATE_FACE_TYPES = 3320,
  QLP_OP_FORCE_FRAME_SEQUENCE = 3360,
  QLP_OP_SET_ALGO_BOX_MODE = 3361,
  QLP_OP_CUSTOM_COMMAND = 5000
} qlp_operation_t;

/* Requests with fields. Stream ids are translated to subscription codes. */
size_t qlp_write_hello(uint32_t transaction_id, const uint32_t* versions, uint32_t count, void* buffer, size_t size);
size_t qlp_write_calibration_start_per_eye(uint32_t transaction_id, uint32_t eye, void* buffer, size_t size);
/* The eyes argument follows the convention in tracker.h: 1 and 2 select one eye each, and 3
   selects both (1 | 2). */
size_t qlp_write_calibration_add_point(uint32_t transaction_id, float x, float y, uint32_t eyes, void* buffer,
                                       size_t size);
size_t qlp_write_calibration_add_point_3d(uint32_t transaction_id, float x, float y, float z, uint32_t eyes,
                                          void* buffer, size_t size);
size_t qlp_write_calibration_add_point_per_eye(uint32_t transaction_id, float x, float y, uint32_t eyes, void* buffer,
                                               size_t size);
size_t qlp_write_calibration_discard_point(uint32_t transaction_id, float x, float y, uint32_t eyes, void* buffer,
                                           size_t size);
size_t qlp_write_calibration_discard_point_3d(uint32_t transaction_id, float x, float y, float z, uint32_t eyes,
                                              void* buffer, size_t size);
/* The data is untyped, so count is in bytes. It is 32 bits wide while tracker_calibration_apply
   takes a 64-bit size, so a larger size must be rejected before narrowing: 4294967296 would become
   0. */
size_t qlp_write_calibration_apply(uint32_t transaction_id, const void* data, uint32_t count, void* buffer,
                                   size_t size);
size_t qlp_write_enumerate_stream_type_columns(uint32_t transaction_id, uint32_t stream_id, void* buffer, size_t size);
/* Here count is the number of column ids, not bytes: three ids occupy 12 bytes in the array.
   Stream ids must not be mixed with the stream type numbering of tracker.h, where presence is
   stream 5 but type 4. */
size_t qlp_write_subscribe(uint32_t transaction_id, uint32_t stream_id, const uint32_t* column_ids, uint32_t count,
                           void* buffer, size_t size);
size_t qlp_write_unsubscribe(uint32_t transaction_id, uint32_t stream_id, void* buffer, size_t size);
size_t qlp_write_get_configuration_key(uint32_t transaction_id, const char* key_name, void* buffer, size_t size);
/* Point order matters because the parameter names do not tell the corners apart;
   tracker_display_area_t lists top left, top right, bottom left. Three corners are enough for a
   rectangle: (0,0), (4,0) and (0,3) imply (4,3), since the fourth is top right plus bottom left
   minus top left. */
size_t qlp_write_set_display_area(uint32_t transaction_id, const qlp_p3f_t* point_1, const qlp_p3f_t* point_2,
                                  const qlp_p3f_t* point_3, void* buffer, size_t size);
size_t qlp_write_set_lens_configuration(uint32_t transaction_id, const qlp_p3f_t* point_1, const qlp_p3f_t* point_2,
                                        void* buffer, size_t size);
size_t qlp_write_diagnostics_dump_images(uint32_t transaction_id, uint32_t value_1, uint32_t value_2, void* buffer,
                                         size_t size);
size_t qlp_write_diagnostics_get_data(uint32_t transaction_id, uint32_t value, void* buffer, size_t size);
size_t qlp_write_set_output_frequency(uint32_t transaction_id, float frequency, void* buffer, size_t size);
size_t qlp_write_set_frequencies(uint32_t transaction_id, uint32_t a, uint32_t b, void* buffer, size_t size);
size_t qlp_write_set_device_name(uint32_t transaction_id, const char* name, void* buffer, size_t size);
size_t qlp_write_enable_extension(uint32_t transaction_id, uint32_t extension_id, void* buffer, size_t size);
size_t qlp_write_open_realm(uint32_t transaction_id, uint32_t realm_id, const uint32_t* algorithms, uint32_t count,
                            void* buffer, size_t size);
/* Must name the same realm as the open request it answers, along with the algorithm used for the
   answer. The answer is raw bytes, with count as its length. */
size_t qlp_write_realm_response(uint32_t transaction_id, uint32_t realm_id, uint32_t algorithm, const void* answer,
                                uint32_t count, void* buffer, size_t size);
size_t qlp_write_set_lowblinkmode(uint32_t transaction_id, uint32_t mode, void* buffer, size_t size);
/* The mode is chosen by name, not number; tracker_enumerate_illumination_modes supplies such
   names. */
size_t qlp_write_set_illumination_mode(uint32_t transaction_id, const char* mode_name, void* buffer, size_t size);
size_t qlp_write_set_device_paused(uint32_t transaction_id, uint32_t paused, void* buffer, size_t size);
size_t qlp_write_set_enabled_eye(uint32_t transaction_id, uint32_t eye, void* buffer, size_t size);
size_t qlp_write_set_face_type(uint32_t transaction_id, const char* face_type, void* buffer, size_t size);
/* The values are signed here but unsigned in tracker_force_frame_sequence, so a value above
   2147483647 passed straight through would turn negative. */
size_t qlp_write_force_frame_sequence(uint32_t transaction_id, int32_t value_1, int32_t value_2, void* buffer,
                                      size_t size);
size_t qlp_write_set_algo_box_mode(uint32_t transaction_id, int32_t mode, void* buffer, size_t size);
size_t qlp_write_custom_command(uint32_t transaction_id, const void* command, uint32_t count, void* buffer,
                                size_t size);

/* Requests without fields: the bare 24-byte header. */
size_t qlp_write_request_without_parameters(uint32_t transaction_id, void* buffer, size_t size, uint32_t operation);
/* For this group the result is either 24 or 0: a 23-byte buffer is already too small. The general
   writer above takes the operation after size, and both are integers, so swapping them would
   compile without an error. */
size_t qlp_write_calibration_start(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_calibration_stop(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_calibration_clear(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_calibration_compute_and_apply(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_calibration_compute_and_apply_per_eye(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_calibration_retrieve(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_enumerate_stream_types(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_properties(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_capabilities(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_track_box(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_device_info(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_display_area(uint32_t transaction_id, void* buffer, size_t size);
/* Asks whether the display area may be changed; it does not make it writable. */
size_t qlp_write_display_area_writable(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_lens_configuration(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_lens_configuration_writable(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_status(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_realm_info(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_output_frequency(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_enumerate_output_frequencies(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_frequencies(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_enumerate_frequencies(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_device_name(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_enumerate_extensions(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_enumerate_enabled_extensions(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_lowblinkmode(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_illumination_mode(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_enumerate_illumination_modes(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_geometry_mounting(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_power_save_activate(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_power_save_deactivate(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_remote_wake_activate(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_remote_wake_deactivate(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_enabled_eye(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_get_face_type(uint32_t transaction_id, void* buffer, size_t size);
size_t qlp_write_enumerate_face_types(uint32_t transaction_id, void* buffer, size_t size);

/* Raw time-sync records (little-endian, not QLP packets). */
#define QLP_TIMESYNC_RECORD_SIZE 18u

/* The fields add up to 16 bytes while a raw record has 18, so the struct cannot be laid over
   received bytes. Joining seconds and microseconds needs 64-bit arithmetic: 4295 seconds is
   4295000000 microseconds, beyond 32 bits. */
typedef struct qlp_timesync_reply_t {
  uint32_t kind;
  uint32_t sequence;
  uint32_t seconds;
  uint32_t microseconds;
} qlp_timesync_reply_t;

/* The sequence number also appears in the reply, so a caller that resends can tell a late reply
   from the one it is waiting for. */
size_t qlp_write_timesync_request(uint32_t sequence, void* buffer, size_t size);
/* Returns an error code, not a size, so the writers' rule that 0 means failure does not apply
   here. */
qlp_error_t qlp_parse_timesync_reply(const void* bytes, size_t count, qlp_timesync_reply_t* reply);

#ifdef __cplusplus
}
#endif

#endif
