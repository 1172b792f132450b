// Raw peers that speak the pipe handshakes by hand, and a recorder of server
// events, for the transport's tests.
#ifndef TRANSPORT_TESTS_TRANSPORT_PEERS_H
#define TRANSPORT_TESTS_TRANSPORT_PEERS_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc.h"
#include "transport/transport.h"

namespace transport_test {

using bytes = std::vector<uint8_t>;

bytes u32_bytes(uint32_t value);
bytes text_bytes(const std::string& text);  // with its terminating zero
bytes join(std::initializer_list<bytes> parts);

// Every message waiting on a descriptor, each whole (up to 64 KiB).
std::vector<bytes> drain(platform_handle_t fd, bool* closed = nullptr);

// A server pipe that the test drives by hand.
struct RawServer {
  platform_pipe_listener_t listener;
  platform_handle_t in = PLATFORM_INVALID_HANDLE;   // the client's connection to us
  platform_handle_t out = PLATFORM_INVALID_HANDLE;  // ours to the client's pipe
  std::vector<bytes> received;
  bool closed = false;

  explicit RawServer(const std::string& name);
  ~RawServer();
  // Accepts the client and collects its messages, without waiting.
  void poll();
  // Opens the client pipe named in the first message at the given offset.
  bool connect_back(size_t name_offset);
  std::string client_name(size_t name_offset) const;
  bool send(const bytes& message) const;
};

// A client that speaks to a transport server by hand.
struct RawClient {
  platform_pipe_listener_t own;
  std::string name;
  platform_handle_t out = PLATFORM_INVALID_HANDLE;  // ours to the server's pipe
  platform_handle_t in = PLATFORM_INVALID_HANDLE;   // the server's connection to our pipe
  std::vector<bytes> received;
  bool closed = false;

  RawClient(const std::string& server_pipe, const std::string& own_name);
  ~RawClient();
  bool send(const bytes& message) const;
  // Accepts the server's connection and collects its messages.
  void poll();
};

// Records a server's events and answers its handshake questions.
struct Recorder {
  struct event_t {
    uint32_t type;
    uint32_t client_id;
    uint32_t a;  // process id (connected) or step (handshake)
    uint32_t b;  // service kind (connected)
    bytes data;
  };
  std::vector<event_t> events;
  uint32_t step0 = 42;
  std::string step1 = "ovren-hxp://sub";
  std::string step2 = "ovren-hxp://sync";
  bool fill_steps = true;
  bool refuse = false;
  std::function<void(const event_t&)> on_data;  // called with each data event

  static bool callback(const transport_server_event_t* event, transport_handshake_data_t* item, void* user);
  size_t count(uint32_t type) const;
  const event_t* last(uint32_t type) const;
};

// Sends messages on a descriptor without pause from a thread of its own until
// stopped: each one kMessageSize bytes starting with the 4-byte count of
// those before it, or each one empty. The messages are large enough that a
// few fill the receiver's queue, since each send can cost a round trip to the
// system. It gives up by itself a few seconds after the flood was first ready
// (capped), so that a receiver that never returns shows as a failure instead
// of a hang.
class Flooder {
 public:
  static constexpr size_t kMessageSize = 512;

  Flooder(platform_handle_t fd, bool empty);
  ~Flooder();
  // True once the receiver's queue was full, so more waits than one call
  // takes; for empty messages, which take no room on some systems, also once
  // more were sent than any one call takes.
  bool wait_until_full();
  // Waits until the message after the one with this count is queued, so
  // that a receiver handing on that message never finds its queue empty;
  // returns at once when the flooder has ended.
  void keep_ahead_of(uint32_t count) const;
  // Stops sending; sent() is final then. The thread stays until its last
  // message is delivered or the flooder is destroyed, since on some systems
  // a write still in flight dies with the thread that made it.
  void stop();
  bool capped() const { return capped_; }
  uint32_t sent() const { return sent_; }

 private:
  bool ready() const;
  void run(platform_handle_t fd, bool empty);
  bool empty_;
  std::atomic<bool> full_{false};
  std::atomic<bool> capped_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> quit_{false};
  std::atomic<uint32_t> sent_{0};
  std::thread thread_;
};

// The counts of a Flooder's messages as one receiver saw them. With a
// flooder to keep ahead, each message waits until the next one is queued.
struct Counts {
  std::vector<uint32_t> values;
  size_t odd_chunks = 0;  // chunks that were no flooder's message
  const Flooder* ahead = nullptr;
  static bool callback(const void* data, size_t size, void* user);
  bool in_order_from(uint32_t first) const;
};

// Pumps a server once with a recorder.
void pump(transport_server_t* server, Recorder* recorder);

}  // namespace transport_test

#endif
