// Creation, connection, realm opening, lending the lock, incoming data,
// reconnection, destruction and time synchronisation.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/crypto.h"
#include "platform/file.h"
#include "tracker_internal.h"

namespace tracker {
namespace {

// Keeps one block for reuse, so that a parser which allocates and frees in turn does not go to the
// allocator each time. Say the first request is for 100 bytes: that block is cached, and once
// freed it also serves a request for 80. A request for 200 replaces it. Requests made while the
// cached block is in use get ordinary blocks.
void* tracker_qlp_alloc(void* context, size_t size) {
  auto* tracker = static_cast<tracker_t*>(context);
  if (tracker->block_cache_free_) {
    if (tracker->block_cache_size_ >= size) {
      // The recorded size stays that of the real block, not of this smaller request, so a later
      // larger request can still fit.
      tracker->block_cache_free_ = nullptr;
      return tracker->block_cache_block_;
    }
    tracker_free(tracker, tracker->block_cache_block_);
    // Cleared before the new allocation, so that a failed one leaves an empty cache and not a
    // pointer to freed memory.
    tracker->block_cache_free_ = nullptr;
    tracker->block_cache_block_ = nullptr;
    tracker->block_cache_size_ = 0;
  }
  void* block = tracker_malloc(tracker, size);
  if (block && !tracker->block_cache_block_) {
    tracker->block_cache_block_ = block;
    tracker->block_cache_size_ = size;
  }
  return block;
}

// The cached block is just marked as free and keeps its memory; other blocks go back to the
// allocator at once.
void tracker_qlp_free(void* context, void* memory) {
  auto* tracker = static_cast<tracker_t*>(context);
  if (memory && memory == tracker->block_cache_block_) {
    tracker->block_cache_free_ = memory;
  } else {
    tracker_free(tracker, memory);
  }
}

// FNV-1a over the bytes up to the zero, with unsigned arithmetic that wraps by design. The cast to
// uint8_t keeps bytes above 127 from being sign-extended, so the hash does not depend on whether
// char is signed.
uint32_t text_hash(const char* text) {
  uint32_t hash = 2166136261u;
  for (const char* c = text; *c; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
  return hash;
}

void tracker_qlp_log(void* context, uint32_t level, const char* text) {
  auto* tracker = static_cast<const tracker_t*>(context);
  if (!tracker->log_.log_func) return;
  // Parser messages carry no source position, so the hash of the text tells admit_line which
  // message this is.
  if (!admit_line(tracker, text_hash(text), nullptr, nullptr, 0, 0)) return;
  tags list = {1, {"qlp", nullptr, nullptr, nullptr, nullptr}};
  // Levels above 4 are logged as 0: 3 stays 3, while 7 becomes 0.
  tracker->log_.log_func(static_cast<ovren_log_level_t>(level <= 4 ? level : 0), tracker->log_.context,
                         tracker->log_.subsystem, text, &list, nullptr);
}

// Carries on past a failing step and returns the first error, so one failure cannot leave the rest
// of the connection open. Each pointer ends up null whatever the result, which makes this fine to
// call on a half-built connection or twice in a row. The callers in this file hold mutex_.
tracker_error_t disconnect(tracker_t* tracker) {
  tracker_error_t first = TRACKER_ERROR_NO_ERROR;
  if (disconnect_timesync(tracker) != TRACKER_ERROR_NO_ERROR) first = TRACKER_ERROR_CONNECTION_FAILED;
  if (tracker->transport_) {
    if (transport_client_destroy(tracker->transport_) != TRANSPORT_ERROR_NO_ERROR && first == TRACKER_ERROR_NO_ERROR) {
      first = TRACKER_ERROR_CONNECTION_FAILED;
    }
    tracker->transport_ = nullptr;
  }
  if (tracker->qlp_parser_) {
    if (qlp_parser_reset(tracker->qlp_parser_) != QLP_ERROR_NO_ERROR && first == TRACKER_ERROR_NO_ERROR) {
      first = TRACKER_ERROR_INTERNAL;
    }
    // The parser's storage is part of the tracker, so dropping the pointer is enough; connect()
    // builds a new parser in the same place. A null parser or transport is how the entry points
    // recognise a lost connection.
    tracker->qlp_parser_ = nullptr;
  }
  return TRACKER_REPORT(tracker, first);
}

// The realm key setting: 33 bytes, the 32 characters and their zero.
enum key_result_t { KEY_OK, KEY_MISSING, KEY_INVALID, KEY_REFUSED };

// Room for a key amid generous white space; a longer file is refused.
constexpr size_t kRealmKeyFileLimit = 4096;

const char* refusal_text(platform_private_file_result_t refusal) {
  switch (refusal) {
    case PLATFORM_PRIVATE_FILE_NOT_REGULAR:
      return "it is not a regular file (a link, FIFO, directory or device)";
    case PLATFORM_PRIVATE_FILE_NOT_OWNED:
      return "another user owns it";
    case PLATFORM_PRIVATE_FILE_OPEN_TO_OTHERS:
      return "its group or others have access to it";
    case PLATFORM_PRIVATE_FILE_TOO_LARGE:
      // Repeats the value of kRealmKeyFileLimit in words; change both together.
      return "it is longer than 4096 bytes";
    default:
      return "it cannot be read";
  }
}

// Fills key only for KEY_OK. The refusal is left untouched when the setting is unset or empty, so
// the caller has to initialise it.
key_result_t read_realm_key(char key[TRACKER_REALM_KEY_LENGTH + 1], platform_private_file_result_t* refusal) {
  const char* path = getenv(TRACKER_REALM_KEY_FILE_ENV);
  if (!path || !*path) return KEY_MISSING;
  // Read without blocking and only from a private regular file: whoever can
  // swap or read the file could otherwise hang the connect or learn the key.
  char text[kRealmKeyFileLimit];
  size_t length = 0;
  *refusal = platform_read_private_file(path, text, sizeof(text), &length);
  // A named file that does not exist counts as a missing setting, not as a refused one.
  if (*refusal == PLATFORM_PRIVATE_FILE_MISSING) return KEY_MISSING;
  if (*refusal != PLATFORM_PRIVATE_FILE_OK) return KEY_REFUSED;
  // White space is trimmed at both ends, so a key file may end in a newline: one space, 32
  // characters and a newline give start 1 and end 33, a length of 32. A file of nothing but white
  // space gives length 0 and is invalid. The casts are needed because isspace is undefined for
  // negative char values.
  size_t start = 0;
  while (start < length && isspace(static_cast<unsigned char>(text[start]))) ++start;
  size_t end = length;
  while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  key_result_t result = KEY_OK;
  if (end - start != TRACKER_REALM_KEY_LENGTH) result = KEY_INVALID;
  // White space inside the key is not trimmed and fails here, as does every other character that
  // is not a hexadecimal digit.
  for (size_t i = start; result == KEY_OK && i < end; ++i) {
    if (!isxdigit(static_cast<unsigned char>(text[i]))) result = KEY_INVALID;
  }
  if (result == KEY_OK) {
    // The key is the text itself, not the bytes its digits spell, so upper and lower case give
    // different keys.
    memcpy(key, text + start, TRACKER_REALM_KEY_LENGTH);
    key[TRACKER_REALM_KEY_LENGTH] = '\0';
  }
  // A plain memset of a dying local is dropped by the optimiser.
  platform_wipe(text, length);
  return result;
}

// Sets up the parser and the data transport, agrees on a protocol version, asks about the realm,
// opens it if needed and then runs the caller's callback. The parser has to exist before the first
// request, since the answers pass through it. On failure the connection is closed again before
// returning. Both callers hold mutex_ throughout.
tracker_error_t connect(tracker_t* tracker, tracker_connected_callback_t on_connected, void* user_data) {
  if (qlp_parser_create(&tracker->qlp_parser_, tracker->qlp_parser_memory_, sizeof(tracker->qlp_parser_memory_),
                        tracker_qlp_log, tracker, tracker_qlp_alloc, tracker_qlp_free, tracker) != QLP_ERROR_NO_ERROR) {
    // Nulled first, so that disconnect() does not reset a parser that was never built.
    tracker->qlp_parser_ = nullptr;
    disconnect(tracker);
    return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  }
  transport_error_t connected = transport_client_connect(
      &tracker->transport_, tracker->config_.url, TRANSPORT_SERVICE_LEGACY_DATA, kConnectTimeoutUs, nullptr, nullptr,
      nullptr, nullptr, tracker->transport_memory_, sizeof(tracker->transport_memory_), &tracker->log_);
  if (connected != TRANSPORT_ERROR_NO_ERROR) {
    // A failed connect may still have set the pointer. The client is destroyed here, so
    // disconnect() does not see it and adds no second error for it.
    if (tracker->transport_) transport_client_destroy(tracker->transport_);
    tracker->transport_ = nullptr;
    disconnect(tracker);
    return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  }

  static const uint32_t kVersions[] = {0x10000, 0x10001, 0x10002, 0x10003, 0x10004, 0x10005, 0x10006, 0x10007, 0x10008};
  qlp_package_t package;
  memset(&package, 0, sizeof(package));
  uint32_t id = next_transaction_id(tracker);
  // The 9 is the number of entries in kVersions and has to change with the list.
  size_t size = qlp_write_hello(id, kVersions, 9, tracker->send_buffer_, tracker->send_buffer_size_);
  tracker_error_t error =
      send_and_retrieve_response(tracker, tracker->send_buffer_, size, &package, kDefaultDeadlineUs);
  static const uint32_t kOneU32[] = {QLP_VALUE_U32};
  // The answer must hold the expected number and type of columns before they are read; without
  // this check the next read could take the wrong member of the value.
  if (error == TRACKER_ERROR_NO_ERROR) error = validate_package(tracker, &package, 1, kOneU32);
  if (error != TRACKER_ERROR_NO_ERROR) {
    disconnect(tracker);
    return TRACKER_REPORT(tracker, error);
  }
  // Stored before the realm is opened and before the callback runs, so the callback can already
  // ask for the version.
  tracker->protocol_version_ = package.columns[0].value.u32;

  memset(&package, 0, sizeof(package));
  id = next_transaction_id(tracker);
  size = qlp_write_get_realm_info(id, tracker->send_buffer_, tracker->send_buffer_size_);
  error = send_and_retrieve_response(tracker, tracker->send_buffer_, size, &package, kDefaultDeadlineUs);
  static const uint32_t kThreeU32[] = {QLP_VALUE_U32, QLP_VALUE_U32, QLP_VALUE_U32};
  if (error == TRACKER_ERROR_NO_ERROR) error = validate_package(tracker, &package, 3, kThreeU32);
  if (error != TRACKER_ERROR_NO_ERROR) {
    disconnect(tracker);
    return TRACKER_REPORT(tracker, error);
  }
  const uint32_t realm_required = package.columns[0].value.u32;
  const uint32_t realm_id = package.columns[1].value.u32;
  const uint32_t realm_open = package.columns[2].value.u32;
  // A key is needed only if the realm is both required and still closed: 1 and 0 lead to the key
  // file, while 1 and 1 or a first value of 0 skip it.
  if (realm_required != 0 && realm_open == 0) {
    char key[TRACKER_REALM_KEY_LENGTH + 1];
    platform_private_file_result_t refusal = PLATFORM_PRIVATE_FILE_OK;
    key_result_t read = read_realm_key(key, &refusal);
    if (read == KEY_REFUSED) {
      // The messages give the name of the setting and the reason, not the contents of the file.
      TRACKER_LOG(tracker, 0, "The device requires its realm, but the realm key file (%s) is refused: %s",
                  TRACKER_REALM_KEY_FILE_ENV, refusal_text(refusal));
    } else if (read != KEY_OK) {
      TRACKER_LOG(tracker, 0,
                  read == KEY_MISSING ? "The device requires its realm, but the realm key setting is missing (%s)"
                                      : "The device requires its realm, but the realm key setting is not 32 "
                                        "hexadecimal characters (%s)",
                  TRACKER_REALM_KEY_FILE_ENV);
    }
    if (read != KEY_OK) {
      disconnect(tracker);
      // A different error from that of a failed connection, so the caller can tell a wrong setting
      // from an unreachable device.
      return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
    }
    // The length is 33, as it counts the closing zero. HMAC-MD5 pads short keys with zeros up to
    // 64 bytes, so the answer is the same as for the 32 characters alone.
    error = tracker_open_realm(tracker, realm_id, key, sizeof(key));
    platform_wipe(key, sizeof(key));
    // No disconnect() is needed here, because tracker_open_realm closes the connection when an
    // exchange with the device fails.
    if (error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, error);
  }

  if (on_connected) {
    // Marks this thread as being inside a callback. While the mark is set, tracker_process_data
    // returns at once and tracker_get_wait_objects does not try to take the lock, which this
    // thread already holds. The marker lives on the stack, so it must be cleared before this block
    // ends.
    tracker_marker_t marker{tracker, nullptr};
    tracker_tls_set(&marker);
    error = on_connected(tracker, user_data);
    tracker_tls_clear(&marker);
    // The callback can veto the connection: its error closes everything and becomes the result of
    // the call.
    if (error != TRACKER_ERROR_NO_ERROR) {
      disconnect(tracker);
      return TRACKER_REPORT(tracker, error);
    }
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Works on a tracker at any stage of construction, because tracker_create zeroes the object and
// each step here copes with null. The connection must already be closed, as this does not touch
// the transports.
void release_resources(tracker_t* tracker) {
  // The block is freed once the parser has handed it back, which is what a set block_cache_free_
  // records.
  if (tracker->block_cache_free_) {
    tracker_free(tracker, tracker->block_cache_block_);
    tracker->block_cache_free_ = tracker->block_cache_block_ = nullptr;
  }
  tracker_free(tracker, tracker->blob_buffer_);
  tracker->blob_buffer_ = nullptr;
  // Both mutexes were created from sif_context_, so they go before it.
  if (tracker->timesync_mutex_) sif_mutex_destroy(tracker->timesync_mutex_);
  tracker->timesync_mutex_ = nullptr;
  if (tracker->mutex_) sif_mutex_destroy(tracker->mutex_);
  tracker->mutex_ = nullptr;
  if (tracker->sif_context_) sif_destroy(tracker->sif_context_);
  tracker->sif_context_ = nullptr;
  // The buffer starts out as the array inside the tracker, which must not be passed to the
  // allocator.
  if (tracker->send_buffer_ && tracker->send_buffer_ != tracker->send_buffer_inline_) {
    tracker_free(tracker, tracker->send_buffer_);
  }
  tracker->send_buffer_ = nullptr;
  // Addresses of the pointers, so that the loop can null the tracker's own fields and not copies
  // of them.
  transport_event_t** events[] = {&tracker->event_data_processed_, &tracker->event_operation_waiting_,
                                  &tracker->event_operation_done_};
  for (transport_event_t** event : events) {
    if (*event) transport_event_destroy(*event);
    *event = nullptr;
  }
}

// ---- time synchronisation ----

struct timesync_context_t {
  tracker_t* tracker;
  // Set when the reply is unusable. It is separate from done because a reply of the right size but
  // with wrong contents sets both.
  tracker_error_t error;
  qlp_timesync_reply_t reply;
  // Ends the attempts in tracker_timesync. A record of the wrong size leaves it false.
  bool done;
};

// Late replies are dropped, but a peer that keeps sending must not hold us.
bool tracker_count_pending_bytes(const void*, size_t size, void* user) {
  *static_cast<uint64_t*>(user) += size;
  // Returning false stops the receive, which then reports OPERATION_ABORTED;
  // ensure_timesync_connected accepts that as a working connection.
  return *static_cast<uint64_t*>(user) < kProcessDataBudgetBytes;
}

// Returns false on both paths, so a receive hands over one record at most. With a wrong size done
// stays false, and tracker_timesync then treats the aborted receive as a failure and closes the
// connection.
bool on_timesync_data(const void* bytes, size_t size, void* user) {
  auto* context = static_cast<timesync_context_t*>(user);
  tracker_t* tracker = context->tracker;
  if (size != QLP_TIMESYNC_RECORD_SIZE) {
    context->error = TRACKER_REPORT(tracker, TRACKER_ERROR_OPERATION_FAILED);
    return false;
  }
  // The sequence number must be that of the current request. A late answer to an earlier one would
  // pair an old device time with new local timestamps.
  if (qlp_parse_timesync_reply(bytes, size, &context->reply) != QLP_ERROR_NO_ERROR ||
      context->reply.sequence != tracker->timesync_sequence_ || context->reply.kind != 1) {
    context->error = TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  }
  context->done = true;
  return false;
}

// Reuses the open connection after emptying it, or replaces it if the receive shows that it has
// failed. The caller holds timesync_mutex_.
tracker_error_t ensure_timesync_connected(tracker_t* tracker) {
  if (tracker->timesync_transport_) {
    uint64_t pending = 0;
    transport_error_t drained =
        transport_client_receive(tracker->timesync_transport_, tracker_count_pending_bytes, &pending);
    if (drained == TRANSPORT_ERROR_NO_ERROR || drained == TRANSPORT_ERROR_OPERATION_ABORTED) {
      return TRACKER_ERROR_NO_ERROR;  // late replies of an earlier sample are dropped
    }
    transport_client_destroy(tracker->timesync_transport_);
    tracker->timesync_transport_ = nullptr;
  }
  transport_error_t connected = transport_client_connect(&tracker->timesync_transport_, tracker->config_.url,
                                                         TRANSPORT_SERVICE_LEGACY_TIME_SYNC, kConnectTimeoutUs, nullptr,
                                                         nullptr, nullptr, nullptr, tracker->timesync_transport_memory_,
                                                         sizeof(tracker->timesync_transport_memory_), &tracker->log_);
  if (connected != TRANSPORT_ERROR_NO_ERROR) {
    // Locks timesync_mutex_ again although tracker_timesync already holds it, so this relies on
    // the mutex letting its owner lock it twice.
    disconnect_timesync(tracker);
    return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  }
  return TRACKER_ERROR_NO_ERROR;
}

}  // namespace

// Makes disconnect() callable from outside the unnamed namespace. As there, mutex_ should be held.
tracker_error_t drop_connection(tracker_t* tracker) { return disconnect(tracker); }

tracker_error_t disconnect_timesync(tracker_t* tracker) {
  // Waits for a running exchange to finish before its transport is destroyed. disconnect() arrives
  // here with mutex_ held, so the order is mutex_ first, then timesync_mutex_; code that holds the
  // second must not wait for the first, or two threads could block each other.
  sif_scoped_lock lock(tracker->timesync_mutex_);
  tracker_error_t result = TRACKER_ERROR_NO_ERROR;
  if (tracker->timesync_transport_ &&
      transport_client_destroy(tracker->timesync_transport_) != TRANSPORT_ERROR_NO_ERROR) {
    result = TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  }
  tracker->timesync_transport_ = nullptr;
  return result;
}

}  // namespace tracker

using namespace tracker;

extern "C" {

// Builds the tracker inside the caller's memory, which must stay in place until tracker_destroy.
// The out pointer is set once the connection is complete; if connecting fails, everything acquired
// is released again and it stays null. When an argument check fails, it is left as it was.
tracker_error_t tracker_create(tracker_t** out, const tracker_config_t* config,
                               const tracker_custom_alloc_t* custom_alloc, const tracker_custom_log_t* custom_log,
                               void* memory, size_t memory_size, tracker_connected_callback_t on_connected,
                               void* user_data) {
  // Before the object exists, failures go straight to the caller's sink.
  tracker_custom_log_t log;
  memset(&log, 0, sizeof(log));
  if (custom_log) {
    log = *custom_log;
    log.subsystem = "tracker";
  }
  if (!out || !config || !memory || reinterpret_cast<uintptr_t>(memory) % TRACKER_ALIGNMENT != 0) {
    return report_to(&log, TRACKER_ERROR_INVALID_PARAMETER, __FILE__, __func__, __LINE__);
  }
  if (memory_size < TRACKER_MIN_SIZE)
    return report_to(&log, TRACKER_ERROR_BUFFER_TOO_SMALL, __FILE__, __func__, __LINE__);
  *out = nullptr;
  memset(memory, 0, TRACKER_MIN_SIZE);
  auto* tracker = new (memory) tracker_t;
  // Null pointers throughout are what allow release_resources to run after a failure at any later
  // step.
  memset(static_cast<void*>(tracker), 0, sizeof(*tracker));
  // Has to follow the memset, which would otherwise erase the sink.
  tracker->log_ = log;

  tracker->sif_context_ = sif_create(2, 1, 0, tracker->sif_memory_, sizeof(tracker->sif_memory_));
  if (tracker->sif_context_) tracker->mutex_ = sif_mutex_create(tracker->sif_context_);
  if (tracker->mutex_) tracker->timesync_mutex_ = sif_mutex_create(tracker->sif_context_);
  // Each creation is attempted only if the one before it succeeded, so a non-null last mutex
  // proves the context and both mutexes.
  bool ok = tracker->timesync_mutex_ != nullptr;
  ok = ok && transport_event_create(&tracker->event_data_processed_, tracker->event_data_processed_memory_,
                                    sizeof(tracker->event_data_processed_memory_),
                                    &tracker->log_) == TRANSPORT_ERROR_NO_ERROR;
  ok = ok && transport_event_create(&tracker->event_operation_waiting_, tracker->event_operation_waiting_memory_,
                                    sizeof(tracker->event_operation_waiting_memory_),
                                    &tracker->log_) == TRANSPORT_ERROR_NO_ERROR;
  ok = ok && transport_event_create(&tracker->event_operation_done_, tracker->event_operation_done_memory_,
                                    sizeof(tracker->event_operation_done_memory_),
                                    &tracker->log_) == TRANSPORT_ERROR_NO_ERROR;
  if (!ok) {
    release_resources(tracker);
    return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  }
  tracker->send_buffer_ = tracker->send_buffer_inline_;
  tracker->send_buffer_size_ = sizeof(tracker->send_buffer_inline_);
  tracker->config_ = *config;
  // The caller's array may be full to the last byte, without a terminating zero.
  tracker->config_.url[TRACKER_URL_SIZE - 1] = '\0';
  if (custom_alloc) {
    // Both functions or neither: a block from one allocator must not be freed by another. This is
    // settled before connect(), where the parser can make its first allocations.
    if (!custom_alloc->malloc_func || !custom_alloc->free_func) {
      release_resources(tracker);
      return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
    }
    tracker->has_custom_alloc_ = 1;
    tracker->custom_alloc_ = *custom_alloc;
  }

  // Held for the whole connect, including the caller's callback, so other threads cannot use a
  // half-open connection.
  sif_mutex_lock(tracker->mutex_);
  tracker_error_t error = connect(tracker, on_connected, user_data);
  sif_mutex_unlock(tracker->mutex_);
  if (error != TRACKER_ERROR_NO_ERROR) {
    release_resources(tracker);
    return report_to(&log, error, __FILE__, __func__, __LINE__);
  }
  *out = tracker;
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_destroy(tracker_t* tracker) {
  if (!tracker) return TRACKER_ERROR_INTERNAL;
  // A borrower gives the lent lock back when it sees this.
  transport_event_signal(tracker->event_operation_waiting_);
  // Waits until whoever holds the lock has let go of it. The unlock below comes before
  // release_resources, which destroys the mutex; no other call on this tracker may be running or
  // start from then on. The memory itself stays with the caller.
  sif_mutex_lock(tracker->mutex_);
  disconnect(tracker);
  sif_mutex_unlock(tracker->mutex_);
  release_resources(tracker);
  return TRACKER_ERROR_NO_ERROR;
}

// Connects again with the configuration stored at creation. The error from closing the old
// connection is ignored, since it may well be the broken one. After a failure the tracker still
// exists without a connection, and this can be called again.
tracker_error_t tracker_reconnect(tracker_t* tracker, tracker_connected_callback_t on_connected, void* user_data) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  sif_mutex_lock(tracker->mutex_);
  disconnect(tracker);
  tracker_error_t error = connect(tracker, on_connected, user_data);
  sif_mutex_unlock(tracker->mutex_);
  return TRACKER_REPORT(tracker, error);
}

// Hands out the objects to wait on and, if possible, keeps mutex_ locked for the caller until
// tracker_release_wait_objects. If another thread has the lock, the call still succeeds but with
// lock_lent 0. An error means that nothing was lent and no release is due.
tracker_error_t tracker_get_wait_objects(tracker_t* tracker, tracker_transports_t* transports) {
  if (!tracker || !transports) return TRACKER_ERROR_INVALID_PARAMETER;
  if (tracker->lent_lock_) return TRACKER_ERROR_OPERATION_FAILED;
  const bool marked = tracker_tls_get(tracker);
  const bool taken = marked || sif_mutex_try_lock(tracker->mutex_);
  transports->lock_lent = 0;
  if (taken) {
    if (!tracker->transport_ || !tracker->qlp_parser_) {
      if (!marked) sif_mutex_unlock(tracker->mutex_);
      return TRACKER_ERROR_CONNECTION_FAILED;
    }
    // Inside a callback the lock belongs to the call further up the stack. Null here keeps the
    // release from unlocking it too early.
    tracker->lent_lock_ = marked ? nullptr : tracker->mutex_;
    transports->lock_lent = 1;
  }
  transports->transport = transport_client_wait_object(tracker->transport_);
  transports->operation_waiting = transport_event_wait_object(tracker->event_operation_waiting_);
  transports->operation_done = transport_event_wait_object(tracker->event_operation_done_);
  transports->data_processed = transport_event_wait_object(tracker->event_data_processed_);
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_release_wait_objects(tracker_t* tracker) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  sif_mutex* lent = tracker->lent_lock_;
  // Cleared before the unlock: once the mutex is free, another thread may take it and record its
  // own loan, which a later clear would wipe out.
  tracker->lent_lock_ = nullptr;
  if (lent) sif_mutex_unlock(lent);
  return TRACKER_ERROR_NO_ERROR;
}

namespace {

struct subscription_context_t {
  tracker_t* tracker;
  // Added up over all chunks of one tracker_process_data call.
  uint64_t bytes;
  tracker_error_t error;
};

bool on_subscription_data(const void* bytes, size_t size, void* user) {
  auto* context = static_cast<subscription_context_t*>(user);
  tracker_t* tracker = context->tracker;
  if (qlp_parser_add_data(tracker->qlp_parser_, bytes, size) != QLP_ERROR_NO_ERROR) {
    // Ends this receive but keeps the connection; tracker_process_data passes the error on and
    // closes only for CONNECTION_FAILED.
    context->error = TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
    return false;
  }
  // A packet that fails to parse or dispatch is logged inside and skipped:
  // one bad packet must not cost the connection.
  tracker_error_t parsed = parse_all_added_data(tracker, 0, nullptr, nullptr, nullptr);
  if (parsed == TRACKER_ERROR_CONNECTION_FAILED) {
    context->error = parsed;
    return false;
  }
  // The rest waits for the next call, so a flooding device cannot hold it.
  context->bytes += size;
  return context->bytes < kProcessDataBudgetBytes;
}

}  // namespace

tracker_error_t tracker_process_data(tracker_t* tracker) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  // Called from within a callback, this does nothing, as the outer call is still using the parser
  // and the lock.
  if (tracker_tls_get(tracker)) return TRACKER_ERROR_NO_ERROR;
  sif_scoped_lock lock(tracker->mutex_, true);
  // A busy lock is not an error: the call returns without waiting. TRACKER_ERROR_NO_ERROR
  // therefore does not prove that data was processed.
  if (!lock.owns_lock()) return TRACKER_ERROR_NO_ERROR;
  if (!tracker->transport_ || !tracker->qlp_parser_) return TRACKER_ERROR_CONNECTION_FAILED;
  flush_log_limits(tracker);
  subscription_context_t context{tracker, 0, TRACKER_ERROR_NO_ERROR};
  transport_error_t received = transport_client_receive(tracker->transport_, on_subscription_data, &context);
  if (context.error == TRACKER_ERROR_CONNECTION_FAILED) {
    drop_connection(tracker);
    return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  }
  if (context.error != TRACKER_ERROR_NO_ERROR) return context.error;
  // OPERATION_ABORTED is what remains when the callback stopped at its budget, which is normal.
  if (received == TRANSPORT_ERROR_NO_ERROR || received == TRANSPORT_ERROR_OPERATION_ABORTED) {
    return TRACKER_ERROR_NO_ERROR;
  }
  return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
}

tracker_error_t tracker_set_clock(tracker_t* tracker, tracker_clock_t clock, void* context) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  sif_scoped_lock lock(tracker->mutex_);
  // A null clock drops the context as well. Otherwise the context must stay valid for as long as
  // this clock is set.
  tracker->clock_ = platform_clock_t{clock, nullptr, clock ? context : nullptr};
  return TRACKER_ERROR_NO_ERROR;
}

tracker_error_t tracker_get_protocol_version(tracker_t* tracker, uint32_t* version) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  if (!version) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  *version = tracker->protocol_version_;
  return TRACKER_ERROR_NO_ERROR;
}

// Proves knowledge of the key without sending it: the device sends a challenge, and the reply is
// the HMAC-MD5 of that challenge under the key. Each step runs only if those before it succeeded,
// and a failure after the argument checks closes the whole connection. connect() calls this with
// mutex_ already held, so the guard has to work when nested.
tracker_error_t tracker_open_realm(tracker_t* tracker, uint32_t realm_id, const void* key, uint32_t key_length) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  // The cast also refuses lengths above 2147483647, which turn negative: 0x80000000 is rejected
  // just like 0.
  if (!key || static_cast<int32_t>(key_length) <= 0) return TRACKER_REPORT(tracker, TRACKER_ERROR_INVALID_PARAMETER);
  tracker_lock_guard guard(tracker);
  static const uint32_t kAlgorithms[] = {0};
  qlp_package_t package;
  memset(&package, 0, sizeof(package));
  uint32_t id = next_transaction_id(tracker);
  size_t size = qlp_write_open_realm(id, realm_id, kAlgorithms, 1, tracker->send_buffer_, tracker->send_buffer_size_);
  tracker_error_t error =
      send_and_retrieve_response(tracker, tracker->send_buffer_, size, &package, kDefaultDeadlineUs);
  static const uint32_t kTypes[] = {QLP_VALUE_U32, QLP_VALUE_U32, QLP_VALUE_BLOB};
  if (error == TRACKER_ERROR_NO_ERROR) error = validate_package(tracker, &package, 3, kTypes);
  // Only algorithm 0 was offered; anything else is not ours to answer.
  if (error == TRACKER_ERROR_NO_ERROR && package.columns[1].value.u32 != 0) {
    TRACKER_LOG(tracker, 0, "The device chose realm algorithm %u, which was not offered", package.columns[1].value.u32);
    error = TRACKER_REPORT(tracker, TRACKER_ERROR_NOT_SUPPORTED);
  }
  // The size of an MD5 digest.
  uint8_t answer[16];
  if (error == TRACKER_ERROR_NO_ERROR) {
    // A different realm number is logged but does not stop the exchange; the response below uses
    // the number that was asked for.
    if (package.columns[0].value.u32 != realm_id) {
      TRACKER_LOG(tracker, 1, "The device answered for realm %u while realm %u was asked for",
                  package.columns[0].value.u32, realm_id);
    }
    const auto& challenge = package.columns[2].value.blob;
    if (platform_hmac_md5(key, key_length, challenge.data, static_cast<size_t>(challenge.size), answer) != 0) {
      error = TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
    }
  }
  if (error == TRACKER_ERROR_NO_ERROR) {
    id = next_transaction_id(tracker);
    size = qlp_write_realm_response(id, realm_id, 0, answer, sizeof(answer), tracker->send_buffer_,
                                    tracker->send_buffer_size_);
    error = send_and_wait(tracker, tracker->send_buffer_, size, kDefaultDeadlineUs);
  }
  memset(answer, 0, sizeof(answer));
  if (error != TRACKER_ERROR_NO_ERROR) {
    disconnect(tracker);
    return TRACKER_REPORT(tracker, error);
  }
  return TRACKER_ERROR_NO_ERROR;
}

// Returns the device time together with local timestamps from before and after the exchange, which
// bound the moment it belongs to. Runs under timesync_mutex_ and its own transport, apart from the
// data connection. On failure the first timestamp may already have been written.
tracker_error_t tracker_timesync(tracker_t* tracker, tracker_timesync_data_t* data) {
  if (!tracker) return TRACKER_ERROR_INVALID_PARAMETER;
  if (!data) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  // One exchange at a time: each waits for the answer to its own sequence
  // number on the one connection.
  sif_scoped_lock lock(tracker->timesync_mutex_);
  if (ensure_timesync_connected(tracker) != TRACKER_ERROR_NO_ERROR) {
    return TRACKER_REPORT(tracker, TRACKER_ERROR_OPERATION_FAILED);
  }
  // Raised once per call, not per attempt. All attempts send the same request, so a slow answer to
  // the first is still accepted during the second.
  ++tracker->timesync_sequence_;
  uint8_t request[32];
  size_t size = qlp_write_timesync_request(tracker->timesync_sequence_, request, sizeof(request));
  if (size == 0) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  timesync_context_t context{tracker, TRACKER_ERROR_NO_ERROR, {}, false};
  // Taken once, before the first attempt. If the second one succeeds, the interval also contains
  // the first one's timeout, so it still encloses the reading but is wider.
  data->system_time_before_us = sif_timestamp_us(tracker->sif_context_);
  for (int attempt = 0; attempt < 3 && !context.done; ++attempt) {
    // Each attempt gets its own deadline, computed just before its send; the wait below is given
    // the tracker's clock to measure it.
    const uint64_t attempt_end = now_us(tracker) + kTimesyncAttemptUs;
    if (transport_client_send(tracker->timesync_transport_, request, size, kConnectTimeoutUs) !=
        TRANSPORT_ERROR_NO_ERROR) {
      disconnect_timesync(tracker);
      return TRACKER_REPORT(tracker, TRACKER_ERROR_OPERATION_FAILED);
    }
    transport_error_t waited = transport_client_wait_until(tracker->timesync_transport_, &tracker->clock_, attempt_end,
                                                           kWaitSliceUs, nullptr, nullptr);
    // Only a timeout leads to another send, up to three in total. Other errors close the
    // connection and end the call.
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    transport_error_t received =
        waited == TRANSPORT_ERROR_NO_ERROR
            ? transport_client_receive(tracker->timesync_transport_, on_timesync_data, &context)
            : waited;
    // The callback stops the receive once the reply is in.
    if (received == TRANSPORT_ERROR_OPERATION_ABORTED && context.done) received = TRANSPORT_ERROR_NO_ERROR;
    if (received != TRANSPORT_ERROR_NO_ERROR) {
      disconnect_timesync(tracker);
      return TRACKER_REPORT(tracker, TRACKER_ERROR_OPERATION_FAILED);
    }
  }
  if (!context.done) {
    // Closed after three timeouts, so that a very late answer cannot turn up in the next call.
    disconnect_timesync(tracker);
    return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  }
  if (context.error != TRACKER_ERROR_NO_ERROR) {
    disconnect_timesync(tracker);
    return TRACKER_REPORT(tracker, TRACKER_ERROR_OPERATION_FAILED);
  }
  data->system_time_after_us = sif_timestamp_us(tracker->sif_context_);
  // Widened before multiplying, because 32 bits would overflow after 4294 seconds: 5000 seconds
  // and 250 microseconds give 5000000250.
  data->device_time_us = static_cast<uint64_t>(context.reply.seconds) * 1000000u + context.reply.microseconds;
  return TRACKER_ERROR_NO_ERROR;
}

}  // extern "C"
