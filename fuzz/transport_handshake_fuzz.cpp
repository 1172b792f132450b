// A client that speaks the pipe handshakes by hand with fuzzed messages, to
// the services and the runtime endpoints of real transport servers in this
// process. The input may name the client's own pipe and process id, so the
// handshake can go all the way to a connected client that then sends data.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "platform/ipc.h"
#include "transport/transport.h"

namespace {

constexpr int32_t kMaxClients = 2;

struct Server {
  Server(const char* u, const char* p) : url(u), pipe(p) {}
  const char* url;
  const char* pipe;
  transport_server_t* server = nullptr;
  alignas(8) uint8_t memory[TRANSPORT_SERVER_MIN_SIZE(kMaxClients)];
  std::set<uint32_t> connected;
  bool refuse = false;
};

Server g_servers[] = {
    {"ovren-rvsp://fuzz-services", "fuzz-services"},
    {"ovren-hxp://fuzz-runtime", "OVRENHXP-fuzz-runtime"},
    {"hxp-embedded://fuzz-embedded", "fuzz-embedded"},
};

bool on_event(const transport_server_event_t* event, transport_handshake_data_t* item, void* user) {
  Server* server = static_cast<Server*>(user);
  switch (event->type) {
    case TRANSPORT_SERVER_EVENT_CONNECTED:
      server->connected.insert(event->u.connected.client_id);
      break;
    case TRANSPORT_SERVER_EVENT_DISCONNECTED:
      server->connected.erase(event->u.disconnected.client_id);
      break;
    case TRANSPORT_SERVER_EVENT_HANDSHAKE:
      if (server->refuse) return false;
      if (event->u.handshake.step == 0) {
        item->value.u32 = 7;
      } else {
        item->value.string = event->u.handshake.step == 1 ? "ovren-vaz-hxp://fuzz_sub" : "ovren-vaz-hxp://fuzz_sync";
      }
      break;
    default:
      break;
  }
  return true;
}

void pump(Server& server) {
  for (int pass = 0; pass < 3; ++pass) transport_server_process(server.server, on_event, &server);
}

// Everything the server sent back, read and dropped.
void drain(platform_handle_t fd) {
  uint8_t buffer[4096];
  size_t length = 0;
  for (int budget = 0; budget < 64 && fd != PLATFORM_INVALID_HANDLE; ++budget) {
    if (platform_pipe_receive(fd, buffer, sizeof(buffer), &length) != PLATFORM_IPC_OK) break;
  }
}

void append_u32(std::vector<uint8_t>& message, uint32_t value) {
  for (int i = 0; i < 4; ++i) message.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::use_private_pipe_directory();
  for (Server& server : g_servers) {
    if (transport_server_create(&server.server, server.url, 0, kMaxClients, server.memory, sizeof(server.memory),
                                fuzz::quiet_log()) != TRANSPORT_ERROR_NO_ERROR) {
      fprintf(stderr, "cannot open %s\n", server.url);
      abort();
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t attempt = 0;
  fuzz::Input input(data, size);
  const uint8_t choice = input.byte();
  Server& server = g_servers[choice % 3];
  server.refuse = (choice & 0x80) != 0;

  char own_name[64];
  snprintf(own_name, sizeof(own_name), "client_fuzz_%08llx", static_cast<unsigned long long>(++attempt));
  platform_pipe_listener_t own;
  platform_pipe_listener_init(&own);
  if (platform_pipe_listen(own_name, 2, &own) != PLATFORM_IPC_OK) abort();
  platform_handle_t out = PLATFORM_INVALID_HANDLE;
  platform_handle_t in = PLATFORM_INVALID_HANDLE;
  if (platform_pipe_connect(server.pipe, &out) == PLATFORM_IPC_OK) {
    while (!input.empty()) {
      // A flag byte: bit 0 puts our pid first, bit 1 appends our pipe name.
      const uint8_t flags = input.byte();
      std::vector<uint8_t> message;
      if (flags & 1) append_u32(message, platform_process_id());
      const std::vector<uint8_t> piece = input.piece(4096);
      message.insert(message.end(), piece.begin(), piece.end());
      if (flags & 2) message.insert(message.end(), own_name, own_name + strlen(own_name) + 1);
      if (platform_pipe_send(out, message.data(), message.size()) != PLATFORM_IPC_OK) break;
      pump(server);
      if (in == PLATFORM_INVALID_HANDLE) platform_pipe_accept(own.handle, &in);
      drain(in);
    }
  }
  platform_handle_close(&out);
  platform_handle_close(&in);
  platform_pipe_listener_close(&own);
  pump(server);
  // Connected clients stay until their owner lets them go.
  for (uint32_t slot : std::set<uint32_t>(server.connected)) transport_server_disconnect_client(server.server, slot);
  server.connected.clear();
  return 0;
}
