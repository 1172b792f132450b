// Wake events, the wait over many objects, the handshake byte cursor and the
// transport's clock.
#include <string.h>

#include "platform/text.h"
#include "transport_internal.h"

using namespace transport;

namespace {

// An event contributes exactly one handle. Having no room left is an error and not a silent
// omission, so wait_objects never waits on fewer objects than it was given.
transport_error_t event_get_wait_handles(transport_event_t* event, uint32_t room, platform_handle_t* handles,
                                         uint32_t* count) {
  if (room < 1) return TRANSPORT_ERROR_INVALID_PARAMETER;
  handles[0] = event->fd;
  *count = 1;
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace

namespace transport {

platform_ipc_result_t event_consume(transport_event_t* event) {
  // The flag is cleared before the platform event is reset. The other way round, a signal between
  // the two steps would still see the flag set, skip the platform signal and be lost.
  event->signalled.store(0);
  platform_ipc_result_t result = platform_event_reset(event->fd);
  // A signal that came in meanwhile may have been taken together with ours.
  if (event->signalled.load() != 0) platform_event_signal(event->fd);
  return result;
}

// Counts server sends for the whole process. wait_objects stores a reading of it beside
// found_empty, so that a later change shows the note may be out of date.
std::atomic<uint32_t> sends_by_servers{0};

void count_server_send() { sends_by_servers.fetch_add(1, std::memory_order_relaxed); }

uint32_t server_sends() { return sends_by_servers.load(std::memory_order_relaxed); }

// Null until transport_set_clock is called. Only the pointer is stored, so a clock that was set
// must live as long as it may be used.
std::atomic<const platform_clock_t*> replaced_clock{nullptr};

const platform_clock_t* limit_clock() { return replaced_clock.load(); }

// Whole milliseconds, rounded down: 1999 us gives 1.
uint64_t now_ms() { return platform_clock_now_us(limit_clock()) / 1000u; }

}  // namespace transport

extern "C" {

void transport_set_clock(const platform_clock_t* clock) { replaced_clock.store(clock); }

namespace {

// The wait of transport_wait; with noting, the clients it found empty are
// noted so (see transport_wait_noting), else their notes are cleared.
transport_error_t wait_objects(transport_wait_object_t* const* objects, uint32_t count, uint64_t timeout_us,
                               uint32_t* index, bool noting) {
  if (!objects) return TRANSPORT_ERROR_INVALID_PARAMETER;
  platform_handle_t handles[TRANSPORT_WAIT_MAX_OBJECTS];
  // owners[h] is the index of the object that handle h came from. An event followed by a server
  // with two handles gives 0, 1, 1, so ready handle 2 reports object 1.
  uint32_t owners[TRANSPORT_WAIT_MAX_OBJECTS];
  uint32_t collected = 0;
  for (uint32_t i = 0; i < count; ++i) {
    transport_wait_object_t* object = objects[i];
    if (!object || !object->object) return TRANSPORT_ERROR_INVALID_PARAMETER;
    // Each object is told what is left of the array and writes behind the handles collected so
    // far, so together they cannot exceed TRANSPORT_WAIT_MAX_OBJECTS.
    uint32_t room = TRANSPORT_WAIT_MAX_OBJECTS - collected;
    uint32_t added = 0;
    transport_error_t result;
    switch (object->kind) {
      case TRANSPORT_WAIT_OBJECT_EVENT:
        result =
            event_get_wait_handles(static_cast<transport_event_t*>(object->object), room, handles + collected, &added);
        break;
      case TRANSPORT_WAIT_OBJECT_CLIENT:
        result = client_get_wait_handles(static_cast<transport_client_t*>(object->object), room, handles + collected,
                                         &added);
        break;
      case TRANSPORT_WAIT_OBJECT_SERVER:
        result = server_pipes_get_wait_handles(&static_cast<transport_server_t*>(object->object)->pipes, room,
                                               handles + collected, &added);
        break;
      default:
        return TRANSPORT_ERROR_INVALID_PARAMETER;
    }
    if (result != TRANSPORT_ERROR_NO_ERROR) return result;
    for (uint32_t h = 0; h < added; ++h) owners[collected + h] = i;
    collected += added;
  }
  // Reached with a count of 0, or when none of the objects has a handle; there would be nothing to
  // wake the wait.
  if (collected == 0) return TRANSPORT_ERROR_INTERNAL;
  // Old notes go before the wait, so that a wait which fails or does not note leaves no stale one
  // behind.
  for (uint32_t i = 0; i < count; ++i) {
    if (objects[i]->kind == TRANSPORT_WAIT_OBJECT_CLIENT) {
      clear_found_empty(static_cast<transport_client_t*>(objects[i]->object));
    }
  }
  // Read before the wait: a send after it voids what the wait finds.
  const uint32_t sends = noting ? server_sends() : 0;
  size_t ready = 0;
  uint64_t idle = 0;
  platform_ipc_result_t waited =
      platform_wait_readable_noting(handles, collected, to_ms(timeout_us), &ready, noting ? &idle : nullptr);
  // Notes are taken after a timeout too, since idle also tells then which handles had nothing to
  // read. After any other failure it is not used.
  if (noting && (waited == PLATFORM_IPC_OK || waited == PLATFORM_IPC_TIMED_OUT)) {
    // A client has one handle, so its owner entry tells its bit.
    for (uint32_t h = 0; h < collected; ++h) {
      transport_wait_object_t* object = objects[owners[h]];
      // Bit h of idle stands for handles[h]: with idle = 5, handles 0 and 2 were empty.
      if (object->kind != TRANSPORT_WAIT_OBJECT_CLIENT || !(idle & (uint64_t{1} << h))) continue;
      auto* client = static_cast<transport_client_t*>(object->object);
      // The count is stored before the flag that makes the note count.
      client->sends_seen.store(sends, std::memory_order_relaxed);
      client->found_empty.store(1, std::memory_order_relaxed);
    }
  }
  if (waited == PLATFORM_IPC_TIMED_OUT) return TRANSPORT_ERROR_TIMED_OUT;
  if (waited != PLATFORM_IPC_OK) return TRANSPORT_ERROR_INTERNAL;
  // From handle index back to object index, as the caller knows only its objects.
  uint32_t position = owners[ready];
  // Wake events are auto-reset: the wait that reports one consumes it.
  if (objects[position]->kind == TRANSPORT_WAIT_OBJECT_EVENT) {
    event_consume(static_cast<transport_event_t*>(objects[position]->object));
  }
  if (index) *index = position;
  return TRANSPORT_ERROR_NO_ERROR;
}

}  // namespace

transport_error_t transport_wait(transport_wait_object_t* const* objects, uint32_t count, uint64_t timeout_us,
                                 uint32_t* index) {
  return wait_objects(objects, count, timeout_us, index, false);
}

transport_error_t transport_wait_noting(transport_wait_object_t* const* objects, uint32_t count, uint64_t timeout_us,
                                        uint32_t* index) {
  return wait_objects(objects, count, timeout_us, index, true);
}

// Waits in slices so that idle runs before each one. The deadline is measured on the given clock
// and checked only between slices, so the return can come up to about one slice late.
transport_error_t transport_client_wait_until(transport_client_t* client, const platform_clock_t* clock,
                                              uint64_t deadline_us, uint64_t slice_us, transport_idle_callback_t idle,
                                              void* idle_user) {
  if (!client) return TRANSPORT_ERROR_INVALID_PARAMETER;
  transport_wait_object_t* object = transport_client_wait_object(client);
  for (;;) {
    // Checked before the first wait, so a deadline that has already passed times out without
    // calling idle, even if data is there.
    if (platform_clock_now_us(clock) >= deadline_us) return TRANSPORT_ERROR_TIMED_OUT;
    if (idle) idle(idle_user);
    const transport_error_t waited = wait_objects(&object, 1, slice_us, nullptr, false);
    // Only a timed-out slice continues the loop; readiness and errors both go straight to the
    // caller.
    if (waited != TRANSPORT_ERROR_TIMED_OUT) return waited;
  }
}

transport_error_t transport_event_create(transport_event_t** out_event, void* memory, size_t memory_size,
                                         const logging_custom_log_t* log) {
  if (!out_event || !memory || memory_size < TRANSPORT_EVENT_MIN_SIZE || !is_aligned(memory)) {
    return TRANSPORT_ERROR_INVALID_PARAMETER;
  }
  // The event lives in the caller's memory, which must stay valid until it is destroyed. Clearing
  // it also starts the event as not signalled.
  memset(memory, 0, TRANSPORT_EVENT_MIN_SIZE);
  auto* event = static_cast<transport_event_t*>(memory);
  event->wait.kind = TRANSPORT_WAIT_OBJECT_EVENT;
  event->wait.object = event;
  (void)log;  // an event has nothing to log
  event->fd = PLATFORM_INVALID_HANDLE;
  if (platform_event_create(&event->fd) != PLATFORM_IPC_OK) return TRANSPORT_ERROR_INTERNAL;
  *out_event = event;
  return TRANSPORT_ERROR_NO_ERROR;
}

// Closes the platform handle only; the memory remains the caller's.
transport_error_t transport_event_destroy(transport_event_t* event) {
  if (!event) return TRANSPORT_ERROR_INVALID_PARAMETER;
  platform_handle_close(&event->fd);
  return TRANSPORT_ERROR_NO_ERROR;
}

transport_error_t transport_event_signal(transport_event_t* event) {
  if (!event) return TRANSPORT_ERROR_INVALID_PARAMETER;
  // The exchange lets only the first signal since the last consume reach the platform event. Three
  // signals in a row therefore wake one wait, not three.
  if (event->signalled.exchange(1) != 0) return TRANSPORT_ERROR_NO_ERROR;
  if (platform_event_signal(event->fd) == PLATFORM_IPC_OK) return TRANSPORT_ERROR_NO_ERROR;
  // Without this, the next signal would find the flag set and report success although the platform
  // event was never signalled.
  event->signalled.store(0);
  return TRANSPORT_ERROR_CONNECTION_FAILED;
}

transport_error_t transport_event_reset(transport_event_t* event) {
  if (!event) return TRANSPORT_ERROR_INVALID_PARAMETER;
  return event_consume(event) == PLATFORM_IPC_OK ? TRANSPORT_ERROR_NO_ERROR : TRANSPORT_ERROR_CONNECTION_FAILED;
}

// The returned object is part of the event and is valid only as long as the event's memory.
transport_wait_object_t* transport_event_wait_object(transport_event_t* event) {
  return event ? &event->wait : nullptr;
}

// The cursor borrows the buffer and neither copies nor frees it. The same capacity bounds writes
// and reads, so a reader passes the received size.
void transport_message_init(transport_message_t* message, void* buffer, size_t capacity) {
  if (!message) return;
  message->buffer = static_cast<uint8_t*>(buffer);
  // With a null buffer the capacity is 0, so all later reads and writes fail instead of touching
  // it.
  message->capacity = buffer ? capacity : 0;
  message->position = 0;
}

// Copies the four bytes in the machine's own byte order; memcpy is used because position need not
// be aligned. On failure the position does not move.
bool transport_message_write_u32(transport_message_t* message, uint32_t value) {
  if (!message || message->position + 4 > message->capacity) return false;
  memcpy(message->buffer + message->position, &value, 4);
  message->position += 4;
  return true;
}

// The terminator is written too, as the reader finds the end by it: "ab" takes 3 bytes, the empty
// string 1.
bool transport_message_write_string(transport_message_t* message, const char* text) {
  if (!message || !text) return false;
  size_t length = strlen(text);
  if (message->position + length + 1 > message->capacity) return false;
  memcpy(message->buffer + message->position, text, length + 1);
  message->position += length + 1;
  return true;
}

// *value is 0 after a failed read, and the position stays where it was.
bool transport_message_read_u32(transport_message_t* message, uint32_t* value) {
  if (!value) return false;
  *value = 0;
  if (!message || message->position + 4 > message->capacity) return false;
  memcpy(value, message->buffer + message->position, 4);
  message->position += 4;
  return true;
}

// Gives a pointer into the buffer, not a copy, so the text lives only as long as the buffer does.
bool transport_message_read_string(transport_message_t* message, const char** text) {
  if (!text) return false;
  *text = nullptr;
  if (!message || message->position + 1 > message->capacity) return false;
  const uint8_t* start = message->buffer + message->position;
  // The search stops at the capacity, so a string without a terminator is refused and not read
  // past the end.
  const void* end = memchr(start, 0, message->capacity - message->position);
  if (!end) return false;
  *text = reinterpret_cast<const char*>(start);
  // Moves behind the terminator: from position 4, "ab" ends at 6 and the next field starts at 7.
  message->position = static_cast<size_t>(static_cast<const uint8_t*>(end) - message->buffer) + 1;
  return true;
}

// An error missing from this table gets the fallback text, so a new error code needs an entry
// here.
const char* transport_error_string(uint32_t error) {
  static const platform_name_t kNames[] = {
      PLATFORM_NAMED(TRANSPORT_ERROR_NO_ERROR),          PLATFORM_NAMED(TRANSPORT_ERROR_INTERNAL),
      PLATFORM_NAMED(TRANSPORT_ERROR_TIMED_OUT),         PLATFORM_NAMED(TRANSPORT_ERROR_INVALID_PARAMETER),
      PLATFORM_NAMED(TRANSPORT_ERROR_CONNECTION_FAILED), PLATFORM_NAMED(TRANSPORT_ERROR_BUFFER_TOO_SMALL),
      PLATFORM_NAMED(TRANSPORT_ERROR_OPERATION_ABORTED)};
  return platform_name_or_fallback<kNames>(error, "Undefined transport error (0x%x).");
}

}  // extern "C"
