// The stand-alone runtime: the runtime service in its threaded mode serving
// one legacy tracker to other processes on "ovren-hxp://<name>". The service
// runs its own client, send and command threads; the platform module starts
// none, so this program runs the device loop itself: it waits on the
// module's wait objects, processes what arrived with the clock offset of its
// own time sync, and reconnects after a loss.
//
//   ovren_runtime [--tracker URL] [--name NAME] [--tcp-port N] [--udp-port N]
//                 [--seconds N] [--log-file PATH] [--verbose]
//
// The tracker defaults to "ovren-qlp://simulated"; the name, which is also
// the module's device id, defaults to the tracker URL's name, so that the
// runtime's URL and the tracker's agree. The program ends after --seconds, or
// when asked to stop (an interrupt, a termination request or its parent's
// stop request).
//
// Errors and warnings go to the standard error stream (every line with
// --verbose). With --log-file the runtime also appends its lines of every
// level but debug (debug too with --verbose) to that file, and a client that
// asks the device for its log files gets that file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>

#include "hxis/hxis.h"
#include "platform/clock.h"
#include "platform/spawn.h"
#include "platmod.h"
#include "sif/sif.h"
#include "transport/transport.h"

namespace {

bool g_verbose = false;

// The log file, when there is one; written and read under the lock, as the
// service's threads log at once.
std::mutex g_log_mutex;
FILE* g_log_file = nullptr;
std::string g_log_name;

void print_line(uint32_t level, const char* text) {
  if (level <= 1 || g_verbose) fprintf(stderr, "ovren_runtime: %s\n", text);
  if (level <= 2 || g_verbose) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log_file) {
      fprintf(g_log_file, "%s\n", text);
      fflush(g_log_file);
    }
  }
}

// A longer log file is offered from its newest part, so that the answer still
// fits in one runtime-protocol frame.
constexpr long kLogOfferLimit = 16L * 1024 * 1024;

// The service's list function: the log file as it stands now, or no file.
void list_log_files(hxis_log_object_t*, hxis_log_files_receiver_t receiver, void* receiver_context) {
  std::string content;
  bool have = false;
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    if (g_log_file && fseek(g_log_file, 0, SEEK_END) == 0) {
      const long size = ftell(g_log_file);
      const long start = size > kLogOfferLimit ? size - kLogOfferLimit : 0;
      if (size >= 0 && fseek(g_log_file, start, SEEK_SET) == 0) {
        content.resize(static_cast<size_t>(size - start));
        content.resize(fread(&content[0], 1, content.size(), g_log_file));
        have = true;
      }
      // The stream's next write follows a positioning, as the C library wants
      // of a stream that was read.
      fseek(g_log_file, 0, SEEK_END);
    }
  }
  hxis_log_file_t file;
  memset(&file, 0, sizeof(file));
  hxis_log_file_list_t list = {0, &file};
  if (have) {
    snprintf(file.name, sizeof(file.name), "%s", g_log_name.c_str());
    file.data = content.data();
    file.size = content.size();
    list.count = 1;
  }
  receiver(&list, receiver_context);
}

// The service's log object: the list function above.
hxis_log_object_t g_log_object = {nullptr, list_log_files};

void service_log(void*, uint32_t level, const char* text) { print_line(level, text); }
void module_log(void*, ovren_log_level_t level, const char* text) { print_line(static_cast<uint32_t>(level), text); }

constexpr uint64_t kWaitSliceUs = 100000;
constexpr uint64_t kReconnectIntervalUs = 250000;
constexpr uint64_t kTimeSyncIntervalUs = 10000000;

// System time minus tracker time, from the midpoint of one round trip; the
// previous offset when the tracker does not answer.
int64_t clock_offset(platmod_t* module, int64_t previous) {
  const uint64_t before = platform_monotonic_us();
  uint64_t device = 0;
  if (platmod_command_timestamp_get(module, 0, &device) != PLATMOD_ERROR_NO_ERROR) return previous;
  const uint64_t after = platform_monotonic_us();
  return static_cast<int64_t>(before + (after - before) / 2) - static_cast<int64_t>(device);
}

// One turn of the device loop: true while the tracker is connected. The loop
// borrows the tracker lock while it waits; when another thread's request
// wants it, the loan goes back and the loop waits for that request to end
// before it borrows again, else its next turn takes the lock straight back
// and the request starves.
bool device_turn(platmod_t* module, int64_t offset) {
  platmod_wait_objects_t objects;
  memset(&objects, 0, sizeof(objects));
  if (platmod_get_wait_objects(module, &objects) != PLATMOD_ERROR_NO_ERROR) return false;
  transport_wait_object_t* list[4];
  uint32_t count = 0;
  if (objects.lock_lent) {
    // First, so that a request is seen even while the tracker streams.
    list[count++] = objects.operation_waiting;
    list[count++] = objects.tracker_transport;
  } else {
    // The request's thread reads the transport meanwhile.
    list[count++] = objects.operation_done;
  }
  list[count++] = objects.data_processed;
  if (objects.services) list[count++] = objects.services;
  uint32_t index = 0;
  const transport_error_t waited = transport_wait(list, count, kWaitSliceUs, &index);
  platmod_release_wait_objects(module);
  if (waited == TRANSPORT_ERROR_NO_ERROR && objects.lock_lent && list[index] == objects.operation_waiting) {
    transport_wait(&objects.operation_done, 1, kWaitSliceUs, &index);
    return true;
  }
  return platmod_process(module, offset) == PLATMOD_ERROR_NO_ERROR;
}

std::string name_of(const std::string& url) {
  const size_t scheme = url.find("://");
  return scheme == std::string::npos ? url : url.substr(scheme + 3);
}

}  // namespace

// The legacy module keeps the service's log hooks and calls neither; the
// runtime's module offers the log-files command and answers it with the
// runtime's own list through them. The link routes these two calls of the
// service here (see CMakeLists.txt).
namespace {
platmod_logging_t g_module_logging;

// The device the module reports, with the log-files command among its
// commands.
void add_log_files_command(platmod_t* module, uint64_t device, const platmod_device_list_changed_data_t* data,
                           void* user_data) {
  const auto* service = static_cast<const platmod_device_list_changed_t*>(user_data);
  std::unique_ptr<platmod_device_list_changed_data_t> record(new platmod_device_list_changed_data_t(*data));
  platmod_id_list_t& commands = record->supported_commands;
  bool listed = false;
  for (uint32_t i = 0; i < commands.count && i < PLATMOD_ID_LIST_CAPACITY; ++i)
    listed = listed || commands.ids[i] == PLATMOD_COMMAND_LOG_FILES_RETRIEVE;
  if (!listed && commands.count < PLATMOD_ID_LIST_CAPACITY)
    commands.ids[commands.count++] = PLATMOD_COMMAND_LOG_FILES_RETRIEVE;
  service->callback(module, device, record.get(), service->user_data);
}
}  // namespace

extern "C" platmod_error_t __real_platmod_start(platmod_t* module, const platmod_device_list_changed_t* changed,
                                                const platmod_logging_t* logging);

// The module reports its device from inside its start only.
extern "C" platmod_error_t __wrap_platmod_start(platmod_t* module, const platmod_device_list_changed_t* changed,
                                                const platmod_logging_t* logging) {
  if (logging) g_module_logging = *logging;
  if (!changed || !changed->callback) return __real_platmod_start(module, changed, logging);
  const platmod_device_list_changed_t own = {add_log_files_command,
                                             const_cast<platmod_device_list_changed_t*>(changed)};
  return __real_platmod_start(module, &own, logging);
}

extern "C" platmod_error_t __wrap_platmod_command_log_files_retrieve(platmod_t* module, uint64_t,
                                                                     platmod_log_files_receiver_t receiver,
                                                                     void* user_data) {
  if (!module || !receiver) return PLATMOD_ERROR_INVALID_PARAMETER;
  if (!g_module_logging.query_log_files) return PLATMOD_ERROR_NOT_SUPPORTED;
  g_module_logging.query_log_files(g_module_logging.context, receiver, user_data);
  return PLATMOD_ERROR_NO_ERROR;
}

int main(int argc, char** argv) {
  std::string tracker = "ovren-qlp://simulated";
  std::string name;
  std::string log_path;
  long seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--tracker" && has_value) {
      tracker = argv[++i];
    } else if (arg == "--name" && has_value) {
      name = argv[++i];
    } else if (arg == "--tcp-port" && has_value) {
      transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, static_cast<uint16_t>(atoi(argv[++i])));
    } else if (arg == "--udp-port" && has_value) {
      transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC, static_cast<uint16_t>(atoi(argv[++i])));
    } else if (arg == "--seconds" && has_value) {
      seconds = strtol(argv[++i], nullptr, 10);
    } else if (arg == "--log-file" && has_value) {
      log_path = argv[++i];
    } else if (arg == "--verbose") {
      g_verbose = true;
    } else {
      fprintf(stderr,
              "usage: ovren_runtime [--tracker URL] [--name NAME] [--tcp-port N] [--udp-port N] [--seconds N]"
              " [--log-file PATH] [--verbose]\n");
      return 2;
    }
  }
  if (!log_path.empty()) {
    g_log_file = fopen(log_path.c_str(), "a+b");
    if (!g_log_file) {
      fprintf(stderr, "ovren_runtime: cannot open the log file %s\n", log_path.c_str());
      return 1;
    }
    g_log_name = log_path.substr(log_path.find_last_of("/\\") + 1);
  }
  if (name.empty()) name = name_of(tracker);
  platform_stop_watch();

  logging_owner_t owner = {{nullptr, sif_heap_malloc, sif_heap_free}, {nullptr, module_log}};
  std::unique_ptr<uint64_t[]> block(new uint64_t[PLATMOD_CORE_BLOCK_SIZE / 8]);
  platmod_config_t config;
  memset(&config, 0, sizeof(config));
  config.log_context = &owner;
  config.allocator = owner.allocator;
  config.url = tracker.c_str();
  config.device_id = name.c_str();
  config.memory = block.get();
  config.memory_size = PLATMOD_CORE_BLOCK_SIZE;
  platmod_t* module = nullptr;
  if (platmod_create(&module, &config) != PLATMOD_ERROR_NO_ERROR) {
    fprintf(stderr, "ovren_runtime: cannot create the platform module for %s\n", tracker.c_str());
    return 1;
  }
  // The service starts the module, which connects the tracker.
  const hxis_custom_log_t logger = {service_log, nullptr, &g_log_object};
  hxis_t* service = nullptr;
  if (hxis_create(&service, module, &logger, nullptr) != HXIS_ERROR_NO_ERROR ||
      hxis_start(service) != HXIS_ERROR_NO_ERROR) {
    fprintf(stderr, "ovren_runtime: cannot serve %s\n", tracker.c_str());
    if (service) hxis_destroy(service);
    platmod_destroy(module);
    return 1;
  }
  const std::string serving = "serving " + tracker + " as ovren-hxp://" + name;
  printf("ovren_runtime: %s\n", serving.c_str());
  fflush(stdout);
  print_line(2, serving.c_str());

  const uint64_t start = platform_monotonic_us();
  const uint64_t end = seconds > 0 ? start + static_cast<uint64_t>(seconds) * 1000000u : UINT64_MAX;
  int64_t offset = clock_offset(module, 0);
  uint64_t next_sync = start + kTimeSyncIntervalUs;
  bool connected = true;
  uint64_t next_reconnect = 0;
  while (!platform_stop_requested() && platform_monotonic_us() < end) {
    const uint64_t now = platform_monotonic_us();
    if (!connected) {
      if (now < next_reconnect) {
        platform_sleep_ms(10);  // the reconnection pace; no peer to wait on
        continue;
      }
      connected = platmod_reconnect(module) == PLATMOD_ERROR_NO_ERROR;
      next_reconnect = now + kReconnectIntervalUs;
      if (connected) {
        print_line(2, "Reconnected to the tracker");
        offset = clock_offset(module, offset);
      }
      continue;
    }
    if (now >= next_sync) {
      offset = clock_offset(module, offset);
      next_sync = now + kTimeSyncIntervalUs;
    }
    if (!device_turn(module, offset)) {
      print_line(1, "Lost connection to device");
      connected = false;
      next_reconnect = 0;
    }
  }
  hxis_stop(service);
  hxis_destroy(service);
  platmod_destroy(module);
  if (g_log_file) fclose(g_log_file);
  return 0;
}
