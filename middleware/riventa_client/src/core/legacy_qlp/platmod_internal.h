// The module record and the helpers its source files share.
#ifndef LEGACY_QLP_PLATMOD_INTERNAL_H
#define LEGACY_QLP_PLATMOD_INTERNAL_H

#include <stdint.h>
#include <string.h>

#include "legacy_services.h"
#include "platform/text.h"
#include "platmod_qlp.h"
#include "sif/sif.h"
#include "tracker.h"

#define PLATMOD_SIF_AREA_SIZE 2048
#define PLATMOD_MAX_STREAM_TYPES 20
// What one frame ring (its five frames) or the pending image-collection
// copies may hold; a tracker announcing more is refused frame by frame.
#define PLATMOD_RING_BYTE_BUDGET (64ull * 1024 * 1024)

namespace platmod_impl {

// Model names the module's decisions compare with the device description;
// placeholders of this implementation (platmod_models.cpp).
struct model_tables_t {
  const char* const* display_area_settable;  // prefixes of the first device-information text
  const char* const* category_screen_based;  // prefixes of the first device-information text
  const char* no_calibration_product;        // whole generation text
  const char* platform_commands;             // whole generation text
  const char* derived_presence_generation;   // prefix of the generation text
  const char* derived_syncport_model;        // prefix of the first device-information text
  const char* no_image_streams_model;        // prefix of the first device-information text
  const char* const* lowblink_models;        // prefixes of the first device-information text
  const char* no_config_key_generation;      // whole generation text
};
extern const model_tables_t kModels;

bool text_begins_with(const char* text, const char* prefix);
bool text_begins_with_any(const char* text, const char* const* prefixes);

struct slot_t {
  void (*callback)();
  void* user_data;
};

template <typename F>
inline void slot_store(slot_t& slot, F callback, void* user_data) {
  slot.callback = reinterpret_cast<void (*)()>(callback);
  slot.user_data = user_data;
}

template <typename F>
inline F slot_get(const slot_t& slot) {
  return reinterpret_cast<F>(slot.callback);
}

enum stream_slot_t {
  SLOT_HEAD_POSE,
  SLOT_GAZE_POINT,
  SLOT_ADVANCED_GAZE,
  SLOT_GAZE_ORIGIN,
  SLOT_EYE_POSITION_NORMALIZED,
  SLOT_USER_PRESENCE,
  SLOT_WEARABLE,
  SLOT_CUSTOM,
  SLOT_IMAGE_COLLECTION,
  SLOT_DIAGNOSTICS_IMAGE,
  SLOT_DIGITAL_SYNCPORT,
  SLOT_GAZE_RAW,
  SLOT_FOVEATED_GAZE_POINT,
  SLOT_CAMERA_IMAGE,
  SLOT_CLEAN_IR,
  SLOT_NOTIFICATIONS,
  STREAM_SLOT_COUNT
};

enum property_slot_t {
  PSLOT_DISPLAY_AREA,
  PSLOT_TRACK_BOX,
  PSLOT_DEVICE_PAUSED,
  PSLOT_CALIBRATION_ACTIVE,
  PSLOT_CALIBRATION_ID,
  PSLOT_POWER_SAVE,
  PSLOT_EXCLUSIVE_MODE,
  PSLOT_OUTPUT_FREQUENCY,
  PSLOT_ENABLED_EYE,
  PSLOT_FAULTS,
  PSLOT_WARNINGS,
  PROPERTY_SLOT_COUNT
};

// A ring of N slots keeps at most N - 1 entries; a write into a full ring
// drops the oldest.
template <typename T, uint32_t N>
struct ring_t {
  T slots[N];
  uint32_t write;
  uint32_t read;

  static constexpr uint32_t size = N;
  bool empty() const { return write == read; }
  static uint32_t next(uint32_t index) { return (index + 1) % N; }
  static uint32_t previous(uint32_t index) { return (index + N - 1) % N; }
  // Advances the write index; true when that dropped the oldest entry (the
  // one at the old read index).
  bool advance() {
    write = next(write);
    if (write == read) {
      read = next(read);
      return true;
    }
    return false;
  }
  void push(const T& value) {
    slots[write] = value;
    advance();
  }
};

template <typename Frame>
struct frame_ring_t {
  ring_t<Frame, 5> ring;
  uint8_t* pixels;
  uint64_t frame_size;
};

struct custom_entry_t {
  uint64_t value;
  uint64_t data_size;
  void* copy;
};

struct image_collection_entry_t {
  tracker_image_collection_t record;
  void* copy;
};

struct low_pass_filter_t {
  float smoothed;
  float last_raw;
  uint8_t initialized;
};

struct one_euro_filter_t {
  float initial_rate;
  float min_cutoff;
  float beta;
  float derivative_cutoff;
  low_pass_filter_t value_filter;
  low_pass_filter_t derivative_filter;
  double last_time;
  float current_rate;
};

enum filter_index_t { FILTER_LEFT_X, FILTER_LEFT_Y, FILTER_RIGHT_X, FILTER_RIGHT_Y };

// The cached tracker status; "listed" says the status carried the value.
struct status_cache_t {
  bool read;
  bool calibration_active_listed;
  bool calibration_active;
  bool calibration_id_listed;
  uint32_t calibration_id;
  bool device_paused_listed;
  bool device_paused;
  bool power_save_listed;
  bool power_save;
  bool remote_wake_listed;
  bool remote_wake;
  bool exclusive_mode_listed;
  bool exclusive_mode;
  bool faults_listed;
  char faults[PLATMOD_STATUS_TEXT_SIZE];
  bool warnings_listed;
  char warnings[PLATMOD_STATUS_TEXT_SIZE];
};

// The device description read at every connection.
struct description_t {
  char device_info[4][PLATMOD_TEXT_SIZE];
  char property_text_1[PLATMOD_TEXT_SIZE];
  char property_text_2[PLATMOD_SHORT_TEXT_SIZE];
  char property_text_3[PLATMOD_SHORT_TEXT_SIZE];
  bool properties_read;
  bool gaze_hid_present;
  uint32_t gaze_hid;
  uint32_t stream_type_count;
  tracker_stream_type_t stream_types[PLATMOD_MAX_STREAM_TYPES];
  bool capabilities_read;
  bool enabled_eye_capable;
  bool combined_gaze_capable;
  bool per_eye_calibration_capable;
  status_cache_t status;
};

}  // namespace platmod_impl

struct platmod_t {
  const void* owner;
  char url[PLATMOD_TEXT_SIZE];
  char device_id[PLATMOD_TEXT_SIZE];
  platmod_logging_t logging;
  ovren_custom_alloc_t allocator;

  union {
    uint64_t align;
    uint8_t bytes[PLATMOD_SIF_AREA_SIZE];
  } sif_area;
  sif_context* sif_ctx;
  sif_mutex* data_lock;
  sif_mutex* callbacks_lock;
  sif_mutex* state_lock;

  tracker_t* tracker;
  union {
    uint64_t align;
    uint8_t bytes[PLATMOD_TRACKER_AREA_SIZE];
  } tracker_area;

  // Stream bookkeeping.
  int32_t count_need_gaze;
  int64_t clock_offset_us;
  int32_t last_presence_value;
  int64_t last_presence_timestamp_us;
  int32_t derived_presence_state;
  int32_t presence_skip;
  bool syncport_has_value;
  uint32_t syncport_last;

  // Geometry and display.
  bool geometry_valid;
  tracker_geometry_mounting_t geometry;
  tracker_display_area_t display_area;
  bool display_area_valid;
  float transform[16];
  float tilt;
  float foveated[2];
  platmod_impl::one_euro_filter_t filters[4];

  // Source modes and the services client.
  int32_t presence_mode;  // 0 derived from gaze, 1 the tracker's stream, 2 none
  int32_t syncport_mode;
  bool services_connected;
  legacy_services_t services;

  platmod_impl::description_t description;

  platmod_impl::slot_t property_slots[platmod_impl::PROPERTY_SLOT_COUNT];
  platmod_impl::slot_t stream_slots[platmod_impl::STREAM_SLOT_COUNT];

  // Rings.
  platmod_impl::ring_t<tracker_gaze_data_t, 256> gaze_ring;
  uint32_t gaze_history;  // slots of the gaze ring that hold a record
  platmod_impl::ring_t<tracker_wearable_data_t, 256> wearable_ring;
  platmod_impl::frame_ring_t<tracker_image_t> image_ring;
  platmod_impl::frame_ring_t<tracker_clean_ir_image_t> clean_ir_ring;
  platmod_impl::ring_t<legacy_services_head_pose_t, 256> head_pose_ring;
  platmod_impl::frame_ring_t<tracker_diagnostics_image_t> diagnostics_ring;
  platmod_impl::ring_t<tracker_digital_syncport_data_t, 256> syncport_ring;
  platmod_impl::ring_t<platmod_impl::image_collection_entry_t, 20> image_collection_ring;
  uint64_t image_collection_bytes;  // of the pending copies
  platmod_impl::ring_t<tracker_presence_data_t, 10> presence_ring;
  platmod_impl::ring_t<tracker_notification_t, 16> notification_ring;
  platmod_impl::ring_t<platmod_impl::custom_entry_t, 5> custom_ring;
};

static_assert(sizeof(platmod_t) <= PLATMOD_MIN_SIZE, "the module fits its minimum block");
static_assert(PLATMOD_MIN_SIZE <= PLATMOD_CORE_BLOCK_SIZE, "and the block the core gives it");
static_assert(TRACKER_MIN_SIZE <= PLATMOD_TRACKER_AREA_SIZE, "the tracker fits its area");
static_assert(SIF_CONTEXT_SIZE(3, 0, 0) <= PLATMOD_SIF_AREA_SIZE, "the sif context fits its area");

namespace platmod_impl {

inline bool slot_set(const platmod_t* module, stream_slot_t slot) {
  return module->stream_slots[slot].callback != nullptr;
}

// ---- logging (platmod_core.cpp) ----
platmod_error_t log_platmod_error(const platmod_t* module, platmod_error_t error, const char* function, int line);
tracker_error_t log_tracker_error(const platmod_t* module, tracker_error_t error, const char* function, int line);
ovren_error_t log_ovren_error(const platmod_t* module, ovren_error_t error, const char* function, int line);
void log_error_text(const platmod_t* module, const char* text, const char* function, int line);
#define PLATMOD_LOG(module, error) ::platmod_impl::log_platmod_error((module), (error), __func__, __LINE__)
#define PLATMOD_LOG_TRACKER(module, error) ::platmod_impl::log_tracker_error((module), (error), __func__, __LINE__)
#define PLATMOD_LOG_OVREN(module, error) ::platmod_impl::log_ovren_error((module), (error), __func__, __LINE__)

void* platmod_internal_malloc(const platmod_t* module, size_t size);
void platmod_internal_free(const platmod_t* module, void* block);

// The general tracker-to-module map.
platmod_error_t map_tracker_error(tracker_error_t error);

// A per-function tracker-to-module map: the answer for each tracker result
// (firmware no response answers as connection failed; no error is always
// PLATMOD_ERROR_NO_ERROR).
struct tracker_map_t {
  platmod_error_t internal;
  platmod_error_t not_supported;
  platmod_error_t invalid_parameter;
  platmod_error_t connection_failed;
  platmod_error_t allocation_failed;
  platmod_error_t operation_failed;
  platmod_error_t bad_state;
  platmod_error_t other;
};
platmod_error_t map_tracker_result(const tracker_map_t& map, tracker_error_t error);
extern const tracker_map_t kStandardMap;

// A tracker operation, or a lost connection when there is no tracker.
#define PLATMOD_TRACKER_CALL(module, call) ((module)->tracker != nullptr ? (call) : TRACKER_ERROR_CONNECTION_FAILED)

// A stream start or stop the module counts as done: a tracker that is
// disconnected or silent now starts the stream with its next connection.
inline bool counts_as_started(tracker_error_t error) {
  return error == TRACKER_ERROR_NO_ERROR || error == TRACKER_ERROR_CONNECTION_FAILED ||
         error == TRACKER_ERROR_FIRMWARE_NO_RESPONSE;
}

inline bool slot_set(const platmod_t* module, stream_slot_t slot);

struct lock_guard {
  sif_mutex* mutex;
  explicit lock_guard(sif_mutex* m) : mutex(m) {
    if (mutex != nullptr) sif_mutex_lock(mutex);
  }
  ~lock_guard() {
    if (mutex != nullptr) sif_mutex_unlock(mutex);
  }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;
};

// ---- intake and process step (platmod_intake.cpp) ----
uint32_t receive_gaze_data_tracker(void* user_data, const tracker_gaze_data_t* data);
uint32_t receive_presence_tracker(void* user_data, const tracker_presence_data_t* data);
uint32_t receive_image_tracker(void* user_data, const tracker_image_t* image, const void* bytes);
uint32_t receive_clean_ir_tracker(void* user_data, const tracker_clean_ir_image_t* image, const void* bytes);
uint32_t receive_wearable_tracker(void* user_data, const tracker_wearable_data_t* data);
uint32_t receive_diagnostics_image_tracker(void* user_data, const tracker_diagnostics_image_t* image,
                                           const void* bytes);
uint32_t receive_digital_syncport_tracker(void* user_data, const tracker_digital_syncport_data_t* data);
uint32_t receive_notification_tracker(void* user_data, const tracker_notification_t* notification);
uint32_t receive_image_collection_tracker(void* user_data, const tracker_image_collection_t* collection,
                                          const void* bytes);
uint32_t receive_custom_data_tracker(void* user_data, const tracker_custom_stream_data_t* data);
void receive_head_pose_services(void* user_data, const legacy_services_head_pose_t* pose);
void clear_stream_buffers(platmod_t* module);
void free_frame_buffers(platmod_t* module);
// Queues a presence record under data_lock.
void queue_presence(platmod_t* module, int64_t timestamp_us, int32_t presence);

// ---- gaze (platmod_gaze.cpp) ----
void deliver_gaze_point(platmod_t* module, uint32_t index);
void deliver_advanced_gaze(platmod_t* module, uint32_t index);
void deliver_gaze_origin(platmod_t* module, uint32_t index);
void deliver_eye_position_normalized(platmod_t* module, uint32_t index);
void deliver_gaze_raw(platmod_t* module, uint32_t index);
void deliver_foveated_gaze_point(platmod_t* module, uint32_t index);
void deliver_digital_syncport(platmod_t* module, const tracker_digital_syncport_data_t& entry);
void derive_presence_from_gaze(platmod_t* module);
void derive_syncport_from_gaze(platmod_t* module);
void build_display_area_transform(platmod_t* module);
// False when no display area is known yet (the point is left as it was).
bool transform_point(const platmod_t* module, const float in[3], float out[3]);
void set_filter_parameters(platmod_t* module);
float one_euro_filter_apply(one_euro_filter_t* filter, float x, double t);

// ---- streams (platmod_streams.cpp) ----
tracker_error_t need_gaze_increment(platmod_t* module);
tracker_error_t need_gaze_decrement(platmod_t* module);
void deliver_head_pose(platmod_t* module, const legacy_services_head_pose_t& entry);
void deliver_user_presence(platmod_t* module, const tracker_presence_data_t& entry);
void deliver_wearable(platmod_t* module, const tracker_wearable_data_t& entry);
void deliver_custom_data(platmod_t* module, custom_entry_t& entry);
void deliver_image_collection(platmod_t* module, image_collection_entry_t& entry);
void deliver_diagnostics_image(platmod_t* module, uint32_t index);
void deliver_camera_image(platmod_t* module, uint32_t index);
void deliver_clean_ir_image(platmod_t* module, uint32_t index);
int32_t extra_bits_per_pixel(uint64_t data_size, uint32_t width, uint32_t height, uint32_t bits_per_pixel);
bool services_notify_all_streams(platmod_t* module, bool started);
// Starts the sources of the stored standard subscribers after a connection.
void restart_standard_streams(platmod_t* module);

// ---- description (platmod_device.cpp) ----
tracker_error_t on_tracker_connected(tracker_t* tracker, void* user_data);
tracker_error_t restart_after_reconnect(tracker_t* tracker, void* user_data);
bool stream_type_available(const platmod_t* module, uint32_t stream_type);
bool stream_type_has_columns(platmod_t* module, uint32_t stream_type, const uint32_t* wanted, uint32_t count);
void build_device_record(platmod_t* module, platmod_device_list_changed_data_t* record);

// ---- properties (platmod_properties.cpp) ----
void deliver_notification(platmod_t* module, const tracker_notification_t& notification);
// Under state_lock: the cached state change a notification makes at arrival.
void apply_notification_to_state(platmod_t* module, const tracker_notification_t& notification);

// ---- extensions (platmod_qlp.cpp) ----
void restart_extension_streams(platmod_t* module);
// The legacy client's stream id of a tracker stream type (0 for none).
uint32_t client_stream_id_of(uint32_t tracker_type);

}  // namespace platmod_impl

#endif
