/*
 * Plays the far side of the transport's pipes for its tests and records what the transport does.
 * The raw server and raw client speak the wire by hand: each listens on a pipe of its own, takes
 * the first connection when polled and collects whole messages in the order they came. The
 * recorder answers a server's handshake and keeps its events, while the flooder fills a pipe from
 * its own thread with numbered messages that the counter checks for gaps. Flooder and counter must
 * agree on the message size and on the number in its first four bytes.
 */
#include "transport_peers.h"

#include <string.h>

#include <chrono>

namespace transport_test {

// The lowest byte goes first: 20001 is 0x4E21 and becomes 21 4E 00 00.
bytes u32_bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// The closing zero is part of the message, because the reader of a name stops at it.
bytes text_bytes(const std::string& text) {
  bytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

bytes join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Reads until the pipe has nothing more to give and returns copies. The buffer is shared by all
// calls, so only one thread may drain at a time. A message above 65536 bytes would come as several
// entries.
std::vector<bytes> drain(platform_handle_t fd, bool* closed) {
  std::vector<bytes> messages;
  static uint8_t buffer[65536];
  size_t length = 0;
  for (;;) {
    platform_ipc_result_t result = platform_pipe_receive(fd, buffer, sizeof(buffer), &length);
    if (result != PLATFORM_IPC_OK) {
      // The flag is only ever set, so an end seen once survives later polls. Other results, an
      // empty pipe among them, just stop the reading.
      if (closed && result == PLATFORM_IPC_CLOSED) *closed = true;
      return messages;
    }
    messages.emplace_back(buffer, buffer + length);
  }
}

RawServer::RawServer(const std::string& name) { platform_pipe_listen(name.c_str(), 4, &listener); }

RawServer::~RawServer() {
  platform_handle_close(&in);
  platform_handle_close(&out);
  platform_pipe_listener_close(&listener);
}

void RawServer::poll() {
  // A client that has not come yet leaves the handle invalid, and the next poll tries again. Once
  // one is in, no second is accepted.
  if (in == PLATFORM_INVALID_HANDLE) platform_pipe_accept(listener.handle, &in);
  if (in == PLATFORM_INVALID_HANDLE) return;
  for (bytes& message : drain(in, &closed)) received.push_back(std::move(message));
}

// The name is read from the first message received and runs up to its first zero byte, so the
// message must hold one at or after the offset. With no message, or one too short, the result is
// empty.
std::string RawServer::client_name(size_t name_offset) const {
  if (received.empty() || received[0].size() <= name_offset) return "";
  return std::string(reinterpret_cast<const char*>(received[0].data() + name_offset));
}

bool RawServer::connect_back(size_t name_offset) {
  std::string name = client_name(name_offset);
  return !name.empty() && platform_pipe_connect(name.c_str(), &out) == PLATFORM_IPC_OK;
}

bool RawServer::send(const bytes& message) const {
  return platform_pipe_send(out, message.data(), message.size()) == PLATFORM_IPC_OK;
}

// The own pipe is there before the server can hear of its name, so a server that answers at once
// finds it.
RawClient::RawClient(const std::string& server_pipe, const std::string& own_name) : name(own_name) {
  platform_pipe_listen(own_name.c_str(), 1, &own);
  platform_pipe_connect(server_pipe.c_str(), &out);
}

RawClient::~RawClient() {
  platform_handle_close(&in);
  platform_handle_close(&out);
  platform_pipe_listener_close(&own);
}

bool RawClient::send(const bytes& message) const {
  return platform_pipe_send(out, message.data(), message.size()) == PLATFORM_IPC_OK;
}

void RawClient::poll() {
  // A test may have closed the own pipe to play a client that cannot be reached, so the listener
  // is checked first.
  if (in == PLATFORM_INVALID_HANDLE && own.handle != PLATFORM_INVALID_HANDLE) platform_pipe_accept(own.handle, &in);
  if (in == PLATFORM_INVALID_HANDLE) return;
  for (bytes& message : drain(in, &closed)) received.push_back(std::move(message));
}

bool Recorder::callback(const transport_server_event_t* event, transport_handshake_data_t* item, void* user) {
  auto* self = static_cast<Recorder*>(user);
  event_t record{event->type, 0, 0, 0, {}};
  switch (event->type) {
    case TRANSPORT_SERVER_EVENT_DATA: {
      record.client_id = event->u.data.client_id;
      auto* data = static_cast<const uint8_t*>(event->u.data.data);
      record.data.assign(data, data + event->u.data.size);
      // The hook runs before the event is stored, so it does not find this one in the list yet.
      if (self->on_data) self->on_data(record);
      break;
    }
    case TRANSPORT_SERVER_EVENT_CONNECTED:
      record.client_id = event->u.connected.client_id;
      record.a = event->u.connected.process_id;
      record.b = event->u.connected.service_kind;
      break;
    case TRANSPORT_SERVER_EVENT_DISCONNECTED:
      record.client_id = event->u.disconnected.client_id;
      break;
    case TRANSPORT_SERVER_EVENT_HANDSHAKE:
      record.client_id = event->u.handshake.client_id;
      record.a = event->u.handshake.step;
      // A refused handshake is recorded as well, so a test can see at which step it was turned
      // away.
      if (self->refuse) {
        self->events.push_back(record);
        return false;
      }
      if (event->u.handshake.step == 0) {
        item->value.u32 = self->step0;
      } else if (self->fill_steps) {
        // The item gets a pointer into this recorder's strings, which must stay unchanged for as
        // long as the server reads them.
        item->value.string = event->u.handshake.step == 1 ? self->step1.c_str() : self->step2.c_str();
      }
      break;
  }
  self->events.push_back(std::move(record));
  return true;
}

size_t Recorder::count(uint32_t type) const {
  size_t n = 0;
  for (const event_t& event : events) n += event.type == type ? 1 : 0;
  return n;
}

// The pointer leads into the list of events and is void once that list grows or is cleared.
const Recorder::event_t* Recorder::last(uint32_t type) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->type == type) return &*it;
  }
  return nullptr;
}

void pump(transport_server_t* server, Recorder* recorder) {
  transport_server_process(server, Recorder::callback, recorder);
}

Flooder::Flooder(platform_handle_t fd, bool empty) : empty_(empty), thread_([this, fd, empty] { run(fd, empty); }) {}

namespace {
// Empty messages may never fill the pipe, so a flood of them also counts as ready after this many.
constexpr uint32_t kMoreThanOneCallTakes = 4096;
}  // namespace

bool Flooder::ready() const { return full_ || (empty_ && sent_ >= kMoreThanOneCallTakes); }

void Flooder::run(platform_handle_t fd, bool empty) {
  // The cap runs from the moment the flood is ready, however long filling
  // took; a flood that never gets ready ends too.
  using clock = std::chrono::steady_clock;
  const auto never_ready = clock::now() + std::chrono::seconds(60);
  // The largest time stands for a limit not yet set; it is replaced once, on the first pass that
  // finds the flood ready.
  clock::time_point give_up = clock::time_point::max();
  uint8_t message[kMessageSize] = {};
  while (!stopping_) {
    const auto now = clock::now();
    if (give_up == clock::time_point::max() && ready()) give_up = now + std::chrono::seconds(4);
    if (now > give_up || now > never_ready) {
      capped_ = true;
      break;
    }
    const uint32_t count = sent_;
    // Messages are numbered from 0 in the machine's own byte order, and the counter reads them
    // back the same way. An empty flood counts but sends no number.
    memcpy(message, &count, sizeof(count));
    platform_ipc_result_t result = platform_pipe_send(fd, message, empty ? 0 : sizeof(message));
    if (result == PLATFORM_IPC_OK) {
      ++sent_;
    } else if (result == PLATFORM_IPC_WOULD_BLOCK) {
      full_ = true;
      // The wait is short so that a stop is noticed soon even when nobody reads. The same number
      // is then tried again, as only a successful send counts up.
      platform_wait_writable(fd, 10);
    } else {
      break;
    }
  }
  ended_ = true;
  // No more is sent from here on. The thread stays while the pipe is still full and leaves when
  // there is room, the pipe fails or the flooder is destroyed.
  while (!quit_ && platform_wait_writable(fd, 10) == PLATFORM_IPC_TIMED_OUT) {
  }
}

Flooder::~Flooder() {
  // Two flags are needed: one ends the sending, the other the wait after it. Without both, the
  // join could hang on a full pipe.
  quit_ = true;
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

bool Flooder::wait_until_full() {
  while (!ready()) {
    // A flood that ended before it was ready will never become so, and waiting on would not
    // return.
    if (ended_) return false;
    std::this_thread::yield();
  }
  return true;
}

// Returns once a message after the given one has been sent. For 5 it waits until 7 are sent,
// numbers 0 to 6, so that 6 is already behind it. The end of the flood releases it too.
void Flooder::keep_ahead_of(uint32_t count) const {
  while (!ended_ && sent_ <= count + 1) std::this_thread::yield();
}

// On return nothing more will be sent, but the thread itself may run on until the destructor joins
// it.
void Flooder::stop() {
  stopping_ = true;
  while (!ended_) std::this_thread::yield();
}

bool Counts::callback(const void* data, size_t size, void* user) {
  auto* self = static_cast<Counts*>(user);
  if (size != Flooder::kMessageSize) {
    ++self->odd_chunks;
    return true;
  }
  uint32_t value = 0;
  memcpy(&value, data, sizeof(value));
  self->values.push_back(value);
  // Holding up the receiver here keeps the pipe from running dry between two messages.
  if (self->ahead) self->ahead->keep_ahead_of(value);
  return true;
}

// Starting from 3, the values must be 3, 4, 5 and so on; a gap, a repeat or a chunk of the wrong
// size fails. With nothing received the answer is true, so the caller has to check the number of
// values itself.
bool Counts::in_order_from(uint32_t first) const {
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] != first + i) return false;
  }
  return odd_chunks == 0;
}

}  // namespace transport_test
