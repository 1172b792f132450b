// Usage events of the clients, through the embedder's table.
#include <cstdio>

#include "hxis_handles.h"
#include "hxis_server.h"
#include "hxis_usage.h"

// A table counts as present when all three function pointers are set, so callers test one pointer
// and then call any of them. An embedder that fills in two of the three gets no usage events. The
// context is passed on unchecked and may be null.
static const hxis_usage_table_t* table_of(server_t* server) {
  if (!server || !server->usage) return nullptr;
  const hxis_usage_table_t* table = server->usage;
  if (!table->connected || !table->disconnected || !table->client_report) return nullptr;
  return table;
}

// Never returns null, so the result can go straight into a report as its value. 0 and any number
// above 2 give "not_selected".
const char* usage_field_of_use_text(uint32_t field_of_use) {
  switch (field_of_use) {
    case 1:
      return "STORE_OR_TRANSFER_FALSE";
    case 2:
      return "STORE_OR_TRANSFER_TRUE";
    default:
      return "not_selected";
  }
}

// Announces the key with connected before the first report under it, so the embedder has met the
// client by then. The field of use travels as the value of the report.
void usage_client_connected(server_t* server, handle_t handle, const char* device_url, uint32_t field_of_use,
                            const char* process_name) {
  const hxis_usage_table_t* table = table_of(server);
  if (!table) return;
  uint64_t key = handle_key(handle);
  table->connected(table->context, key, device_url, process_name);
  table->client_report(table->context, key, "riventa.usages.client.connected", usage_field_of_use_text(field_of_use));
}

// Mirrors the connect order: the last report goes out first, while the embedder still holds the
// key as connected, and disconnected ends it.
void usage_client_disconnected(server_t* server, handle_t handle) {
  const hxis_usage_table_t* table = table_of(server);
  if (!table) return;
  uint64_t key = handle_key(handle);
  table->client_report(table->context, key, "riventa.usages.client.disconnected", "");
  table->disconnected(table->context, key);
}

// Ids that are not listed return null, and usage_stream_subscription then sends nothing for them.
static const char* property_key(uint32_t id) {
  switch (id) {
    case 11:
      return "user_presence";
    case 13:
      return "face_id_state_notification";
    case 14:
      return "face_id_parameters_notification";
    case 17:
      return "field_of_use_notification";
    case 18:
      return "display_id_notification";
    case 20:
      return "presence";
    case 21:
      return "faults";
    case 22:
      return "warnings";
    default:
      return nullptr;
  }
}

static const char* stream_key(uint32_t id) {
  switch (id) {
    case 2:
      return "headpose";
    case 3:
      return "gazepoint";
    case 4:
      return "gazeorigin";
    case 5:
      return "eye_position_normalized";
    case 6:
      return "advanced_gaze";
    case 7:
      return "image_collection";
    case 8:
      return "low_frequency_headpose";
    case 9:
      return "low_frequency_headrotation";
    case 10:
      return "multiple_faces";
    case 11:
      return "wearable_limited_image";
    case 19:
      return "wearable_foveated";
    case 22:
      return "diagnostics_image";
    case 23:
      return "secondary_camera_image";
    case 26:
      return "proximity_data_collection";
    case 27:
      return "wearable_entrance_pupil_position";
    case 28:
      return "primary_camera_image";
    case 29:
      return "responsive_gazepoint";
    case 30:
      return "wearable_diagnostics_image";
    case 31:
      return "wearable_image";
    default:
      return nullptr;
  }
}

static const char* compound_key(uint32_t id) {
  switch (id) {
    case 1:
      return "compound_wearable";
    case 2:
      return "compound_user_position_guide";
    case 3:
      return "compound_wearable_consumer";
    case 4:
      return "compound_wearable_advanced";
    default:
      return nullptr;
  }
}

// Builds one key from a fixed prefix, the name and a suffix. Stream 3 being unsubscribed reports
// "riventa.usages.client.gazepoint_unsubscribed" with an empty value.
void usage_stream_subscription(server_t* server, handle_t handle, uint32_t type, uint32_t id, bool subscribed) {
  const hxis_usage_table_t* table = table_of(server);
  if (!table) return;
  const char* name = nullptr;
  switch (type) {
    case SUBSCRIPTION_TYPE_PROPERTY:
      name = property_key(id);
      break;
    case SUBSCRIPTION_TYPE_STREAM:
      name = stream_key(id);
      break;
    // Custom streams share one name whatever their id, so a new custom id needs no entry here.
    case SUBSCRIPTION_TYPE_CUSTOM_STREAM:
      name = "custom_stream";
      break;
    case SUBSCRIPTION_TYPE_COMPOUND_STREAM:
      name = compound_key(id);
      break;
    default:
      break;
  }
  if (!name) return;
  // A client's events share the key of its command connection.
  handle_t command = handle;
  {
    // The inner block destroys the scoped handle before the embedder's function runs. If the
    // lookup finds no client, the event keeps the key of the handle passed in.
    scoped_handle<subscription_client_t> client(&server->managers[ENDPOINT_SUBSCRIPTION], handle);
    if (client.get()) command = client.get()->command_handle;
  }
  char key[512];
  // snprintf cuts the text at the buffer size and still terminates it; the longest name in these
  // tables stays far below 512 bytes.
  std::snprintf(key, sizeof key, "riventa.usages.client.%s%s", name, subscribed ? "_subscribed" : "_unsubscribed");
  table->client_report(table->context, handle_key(command), key, "");
}

// Commands that are not listed return null and go unreported. The numbers are the command ids that
// usage_command receives, so a renumbered command must change here too.
static const char* command_key(uint32_t command) {
  switch (command) {
    case 2:
      return "custom_command";
    case 9:
      return "calibration_start";
    case 10:
      return "calibration_stop";
    case 11:
      return "calibration_collect_data_2d";
    case 12:
      return "calibration_collect_data_3d";
    case 13:
      return "calibration_discard_data_2d";
    case 14:
      return "calibration_discard_data_3d";
    case 15:
      return "calibration_clear";
    case 16:
      return "calibration_compute_and_apply";
    case 17:
      return "calibration_retrieve";
    case 18:
      return "calibration_apply";
    case 21:
      return "diagnostic_images_retrieve";
    case 25:
      return "logs_retrieve";
    case 26:
      return "face_id_enroll_clear";
    case 27:
      return "face_id_enroll";
    case 28:
      return "calibration_collect_data_per_eye_2d";
    case 29:
      return "calibration_discard_data_per_eye_2d";
    case 30:
      return "calibration_compute_and_apply_per_eye";
    default:
      return nullptr;
  }
}

// Uses the handle as it is, without the lookup that subscriptions need to reach the command
// connection's key. Command 9 reports "riventa.usages.client.calibration_start".
void usage_command(server_t* server, handle_t handle, uint32_t command) {
  const hxis_usage_table_t* table = table_of(server);
  const char* name = command_key(command);
  if (!table || !name) return;
  char key[512];
  std::snprintf(key, sizeof key, "riventa.usages.client.%s", name);
  table->client_report(table->context, handle_key(handle), key, "");
}
