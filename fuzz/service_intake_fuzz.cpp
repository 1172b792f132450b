// The runtime service's request intake, fed by a fuzzed client: the service
// runs in its threaded mode in this process around the real platform module
// and a simulated tracker, and a client connected to its command endpoint
// over the real transport sends requests built from the input (and rewritten
// by it) or the input's raw bytes, then reads whatever comes back.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "hxis/hxis.h"
#include "hxp/hxp_codec.h"
#include "platform/clock.h"
#include "platmod.h"
#include "sim_tracker/sim_tracker.h"
#include "transport/transport.h"

namespace {

std::unique_ptr<sim::SimTracker> g_sim;
alignas(8) uint8_t g_module_block[PLATMOD_CORE_BLOCK_SIZE];
platmod_t* g_module = nullptr;
hxis_t* g_service = nullptr;
alignas(8) uint8_t g_client_memory[TRANSPORT_CLIENT_MIN_SIZE];
transport_client_t* g_client = nullptr;

void drop_text(void*, ovren_log_level_t, const char*) {}
void drop_service_text(void*, uint32_t, const char*) {}
void ignore_handshake(const transport_handshake_data_t*, uint32_t, void*) {}
bool ignore_data(const void*, size_t, void*) { return true; }

bool connected() {
  if (g_client != nullptr) return true;
  transport_client_t* client = nullptr;
  const transport_error_t made =
      transport_client_connect(&client, "ovren-hxp://fuzz", TRANSPORT_SERVICE_HXP_COMMAND, 1000000, ignore_handshake,
                               nullptr, nullptr, nullptr, g_client_memory, sizeof(g_client_memory), fuzz::quiet_log());
  if (made != TRANSPORT_ERROR_NO_ERROR) {
    if (client) transport_client_destroy(client);
    return false;
  }
  g_client = client;
  return true;
}

// Reads answers until none comes for a short while; false when the service
// dropped the client.
bool read_answers() {
  for (int budget = 0; budget < 64; ++budget) {
    transport_wait_object_t* object = transport_client_wait_object(g_client);
    const transport_error_t waited = transport_wait(&object, 1, 5000, nullptr);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) return true;
    if (waited != TRANSPORT_ERROR_NO_ERROR) return false;
    if (transport_client_receive(g_client, ignore_data, nullptr) == TRANSPORT_ERROR_CONNECTION_FAILED) return false;
  }
  return true;
}

// A request of the kinds a device client sends, its values from the input.
std::vector<uint8_t> request(fuzz::Input& input, uint32_t transaction_id) {
  hxp_message_t message;
  memset(&message, 0, sizeof(message));
  message.transaction_id = transaction_id;
  const uint8_t kind = input.byte();
  const uint32_t id = input.byte();
  switch (kind % 4) {
    case 0:
      message.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST;
      message.operation_union.property_get_request.property_enum = id % 26;
      break;
    case 1: {
      message.operation_enum = HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST;
      hxp_property_t& property = message.operation_union.property_set_request;
      property.property_enum = id % 26;
      // Values every record can hold: a name for the name, else a first word
      // of 0 or 1 (a valid flag where the record starts with one).
      if (property.property_enum == HXP_PROPERTY_ENUM_DEVICE_NAME) {
        const std::vector<uint8_t> text = input.piece(32);
        for (size_t i = 0; i < text.size(); ++i)
          property.property_union.device_name[i] = static_cast<char>('a' + text[i] % 26);
      } else {
        property.property_union.calibration_id = input.byte() & 1;
      }
      break;
    }
    case 2:
      message.operation_enum = HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST;
      message.operation_union.property_enumeration_request.property_enum = id % 26;
      break;
    default: {
      message.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
      hxp_command_request_t& command = message.operation_union.command_request;
      command.command_enum = id % 48;
      // The one-word and point records; blob-carrying commands keep null blobs.
      command.command_union.frame_sequence[0] = input.u32();
      command.command_union.frame_sequence[1] = input.u32();
      if (command.command_enum == HXP_COMMAND_ENUM_DEVICE_CONNECT) command.command_union.device_connect = {};
      break;
    }
  }
  // One scratch buffer for every request: a fresh 64 KiB block each time sat
  // in the address sanitizer's quarantine once freed, so the process grew by
  // that much per input until the quarantine's cap.
  static std::vector<uint8_t> scratch(1u << 16);
  uint64_t size = 0;
  if (hxp_serialize(fuzz::quiet_log(), &message, scratch.size(), scratch.data(), &size) != HXP_ERROR_NO_ERROR)
    return {};
  return std::vector<uint8_t>(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::use_private_pipe_directory();
  sim::Options options;
  options.pipe_name = "fuzz";
  g_sim.reset(new sim::SimTracker(options));
  if (!g_sim->start()) abort();
  static logging_owner_t owner = {*fuzz::heap_allocator(), {nullptr, drop_text}};
  platmod_config_t config;
  memset(&config, 0, sizeof(config));
  config.log_context = &owner;
  config.allocator = owner.allocator;
  config.url = "ovren-qlp://fuzz";
  config.device_id = "fuzz";
  config.memory = g_module_block;
  config.memory_size = sizeof(g_module_block);
  const hxis_custom_log_t logger = {drop_service_text, nullptr, nullptr};
  if (platmod_create(&g_module, &config) != PLATMOD_ERROR_NO_ERROR ||
      hxis_create(&g_service, g_module, &logger, nullptr) != HXIS_ERROR_NO_ERROR ||
      hxis_start(g_service) != HXIS_ERROR_NO_ERROR) {
    fprintf(stderr, "cannot run the service\n");
    abort();
  }
  // The device's endpoints open on the service's own thread.
  for (int i = 0; i < 400 && !connected(); ++i) platform_sleep_ms(10);
  if (!connected()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint32_t transaction_id = 0;
  if (!connected()) return 0;
  fuzz::Input input(data, size);
  bool alive = true;
  for (int budget = 0; alive && budget < 8 && !input.empty(); ++budget) {
    std::vector<uint8_t> bytes;
    if (input.byte() & 1) {
      bytes = request(input, ++transaction_id);
      fuzz::rewrite(bytes, input.piece(48));
    } else {
      bytes = input.piece(8192);
    }
    if (!bytes.empty() &&
        transport_client_send(g_client, bytes.data(), bytes.size(), 100000) != TRANSPORT_ERROR_NO_ERROR) {
      alive = false;
      break;
    }
    alive = read_answers();
  }
  if (!alive) {
    transport_client_destroy(g_client);
    g_client = nullptr;
  }
  return 0;
}
