// The legacy tracker client's intake and dispatch, fed as a device would
// feed it: a simulated tracker in this process sends the fuzzed bytes on
// the client's real connection between its own answers, and rewrites the
// answer to a request the input picks. A watchdog drops the connection when
// the bytes leave the client waiting, and the next input reconnects.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "sim_tracker/sim_tracker.h"
#include "tracker.h"

namespace {

using fuzz::touch;

template <typename Record>
uint32_t on_record(void*, const Record* record) {
  touch(record, sizeof(*record));
  return 1;
}

// Image records come with the bytes the record announces.
template <typename Record>
uint32_t on_image(void*, const Record* record, const void* bytes) {
  touch(record, sizeof(*record));
  if (bytes != nullptr) touch(bytes, record->data_size);
  return 1;
}

uint32_t on_custom(void*, const tracker_custom_stream_data_t* data) {
  if (data->data != nullptr) touch(data->data, data->data_size);
  return 1;
}

void on_any_record(const void*, void*) {}
void on_data(const void* data, uint64_t size, void*) { touch(data, size); }
void on_frequency_pair(uint32_t, uint32_t, void*) {}

std::unique_ptr<sim::SimTracker> g_sim;
std::unique_ptr<fuzz::Watchdog> g_watchdog;
alignas(TRACKER_ALIGNMENT) uint8_t g_memory[TRACKER_MIN_SIZE];
tracker_t* g_tracker = nullptr;

tracker_config_t config() {
  tracker_config_t c;
  memset(&c, 0, sizeof(c));
  snprintf(c.url, sizeof(c.url), "ovren-qlp://fuzz");
  c.gaze = on_record<tracker_gaze_data_t>;
  c.presence = on_record<tracker_presence_data_t>;
  c.image = on_image<tracker_image_t>;
  c.clean_ir = on_image<tracker_clean_ir_image_t>;
  c.wearable = on_record<tracker_wearable_data_t>;
  c.diagnostics_image = on_image<tracker_diagnostics_image_t>;
  c.digital_syncport = on_record<tracker_digital_syncport_data_t>;
  c.notification = on_record<tracker_notification_t>;
  c.image_collection = on_image<tracker_image_collection_t>;
  c.custom_stream = on_custom;
  return c;
}

tracker_error_t subscribe_all(tracker_t* tracker, void*) {
  tracker_gaze_subscribe(tracker);
  tracker_presence_subscribe(tracker);
  tracker_image_subscribe(tracker);
  tracker_wearable_subscribe(tracker);
  tracker_digital_syncport_subscribe(tracker);
  tracker_custom_stream_subscribe(tracker);
  tracker_image_collection_subscribe(tracker);
  return TRACKER_ERROR_NO_ERROR;
}

bool connected() {
  if (g_tracker != nullptr) return true;
  const tracker_config_t c = config();
  return tracker_create(&g_tracker, &c, nullptr, fuzz::quiet_log(), g_memory, sizeof(g_memory), subscribe_all,
                        nullptr) == TRACKER_ERROR_NO_ERROR;
}

// Processes what has arrived until nothing more waits.
bool drain() {
  for (int budget = 0; budget < 256; ++budget) {
    if (tracker_process_data(g_tracker) == TRACKER_ERROR_CONNECTION_FAILED) return false;
    tracker_transports_t objects;
    if (tracker_get_wait_objects(g_tracker, &objects) != TRACKER_ERROR_NO_ERROR) return false;
    const transport_error_t waited = transport_wait(&objects.transport, 1, 0, nullptr);
    tracker_release_wait_objects(g_tracker);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) return true;
  }
  return true;
}

void request(uint8_t which) {
  switch (which % 10) {
    case 0: {
      tracker_device_info_t info;
      tracker_get_device_info(g_tracker, &info);
      break;
    }
    case 1: {
      tracker_properties_t properties;
      tracker_get_properties(g_tracker, &properties);
      break;
    }
    case 2:
      tracker_enumerate_stream_types(g_tracker, on_any_record, nullptr);
      break;
    case 3: {
      tracker_display_area_t area;
      tracker_get_display_area(g_tracker, &area);
      break;
    }
    case 4: {
      tracker_config_key_t key;
      tracker_get_configuration_key(g_tracker, &key, "fuzz.key");
      break;
    }
    case 5:
      tracker_enumerate_frequencies(g_tracker, on_frequency_pair, nullptr);
      break;
    case 6: {
      char mode[64];
      tracker_get_illumination_mode(g_tracker, mode);
      break;
    }
    case 7:
      tracker_calibration_retrieve(g_tracker, on_data, nullptr);
      break;
    case 8:
      tracker_enumerate_extensions(g_tracker, on_any_record, nullptr);
      break;
    default: {
      tracker_capabilities_t capabilities;
      tracker_get_capabilities(g_tracker, &capabilities);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::use_private_pipe_directory();
  sim::Options options;
  options.pipe_name = "fuzz";
  g_sim.reset(new sim::SimTracker(options));
  if (!g_sim->start()) abort();
  g_watchdog.reset(new fuzz::Watchdog(std::chrono::milliseconds(100), [] { g_sim->drop_connections(); }));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!connected()) return 0;
  fuzz::Input input(data, size);
  fuzz::Armed armed(*g_watchdog);
  bool alive = true;
  while (alive && !input.empty()) {
    const uint8_t step = input.byte();
    if (step & 1) {
      // An answer to a request, rewritten by the input; the raw bytes that
      // went before it are read while the client waits for it.
      const std::vector<uint8_t> edits = input.piece(48);
      g_sim->rewrite_next_answer([edits](std::vector<uint8_t>& bytes) { fuzz::rewrite(bytes, edits); });
      request(step >> 1);
      g_sim->rewrite_next_answer(nullptr);
    } else {
      g_sim->send_raw(input.piece(8192));
    }
    alive = drain();
  }
  if (!alive || !drain()) {
    tracker_destroy(g_tracker);
    g_tracker = nullptr;
  }
  return 0;
}
