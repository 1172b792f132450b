// Errors, logging, memory, the lock guard and the transaction engine.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/text.h"
#include "tracker_internal.h"

namespace tracker {
namespace {

// Runs request and response exchanges with the device, and supplies the logging, memory and
// locking they rest on. A sent request is followed by a loop that receives bytes, feeds them to
// the parser and dispatches each package until the response with the tracker's current transaction
// id turns up. That response is copied into the tracker's own memory, where it stays readable
// until the next awaited one overwrites it. An id therefore has to be drawn before each request,
// and the lock guard held until the answer has been read.
const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const tags* tracker_tags() {
  static const tags kTags = {1, {"tracker", nullptr, nullptr, nullptr, nullptr}};
  return &kTags;
}

// Being thread-local, the list needs no lock, and a marker set on one thread is invisible to
// lookups on another.
thread_local tracker_marker_t* t_markers = nullptr;

void write_report(const tracker_custom_log_t* log, tracker_error_t error, const char* file, const char* function,
                  int line, uint32_t repeats) {
  char message[512];
  snprintf(message, sizeof(message), "%s in %s(%d), %s", tracker_error_to_string(error), base_name(file), line,
           function);
  if (repeats == 0) {
    log_structured(log, OVREN_LOG_LEVEL_ERROR, tracker_tags(), nullptr, base_name(file), "tracker_error_reporter", line,
                   "%s (%08x)", message, static_cast<unsigned>(error));
  } else {
    log_structured(log, OVREN_LOG_LEVEL_ERROR, tracker_tags(), nullptr, base_name(file), "tracker_error_reporter", line,
                   "%s (%08x) repeated %u more times", message, static_cast<unsigned>(error), repeats);
  }
}

// The slot's file pointer tells the two kinds of cause apart: a reporting site gets its own line
// again with the count, while a parser text was never stored, so just a general line goes out. The
// sink must be set; both callers check it first.
void write_count(const tracker_t* tracker, const tracker_log_limit_t& slot, uint32_t count) {
  if (slot.file) {
    write_report(&tracker->log_, static_cast<tracker_error_t>(slot.error), slot.file, slot.function, slot.line, count);
    return;
  }
  tags list = {1, {"qlp", nullptr, nullptr, nullptr, nullptr}};
  char message[96];
  snprintf(message, sizeof(message), "The parser message before repeated %u more times", count);
  tracker->log_.log_func(OVREN_LOG_LEVEL_ERROR, tracker->log_.context, tracker->log_.subsystem, message, &list,
                         nullptr);
}

}  // namespace

uint64_t now_us(const tracker_t* tracker) { return platform_clock_now_us(&tracker->clock_); }

bool admit_line(const tracker_t* tracker, uint32_t cause, const char* file, const char* function, int line,
                uint32_t error) {
  // Outside a dispatch of device data every line is admitted, so errors of ordinary calls are not
  // thinned out.
  if (!tracker->limiting_reports_ || !tracker->log_.log_func) return true;
  // 0 marks a free slot, so a cause of 0 is moved to 1 or its slot would look empty.
  if (cause == 0) cause = 1;
  const uint64_t now = now_us(tracker);
  tracker_log_limit_t* slot = nullptr;
  tracker_log_limit_t* spare = nullptr;  // a free slot, else the oldest
  for (tracker_log_limit_t& candidate : tracker->log_limits_) {
    // The file is compared by address, which works because one call site passes the same literal
    // each time.
    if (candidate.cause == cause && candidate.file == file && candidate.line == line) slot = &candidate;
    // The first slot is taken as it is; a later one replaces it only while the held slot is in
    // use, and only if it is free or older. With window starts 50, 20, free, 10 the choice goes
    // 50, 20, free and stays there.
    if (!spare || (spare->cause != 0 &&
                   (candidate.cause == 0 || candidate.limit.window_start_us < spare->limit.window_start_us))) {
      spare = &candidate;
    }
  }
  if (!slot) {
    // Repeats of the evicted cause are written now, as overwriting the slot would lose their
    // count.
    if (spare->cause != 0 && spare->limit.suppressed > 0) write_count(tracker, *spare, spare->limit.suppressed);
    *spare = tracker_log_limit_t{cause, {}, file, function, line, error};
    slot = spare;
  }
  // A cause that kept repeating gets its count instead of the line.
  uint32_t count = 0;
  const log_limit_verdict_t verdict = log_limit_admit(&slot->limit, now, kLogLimitWindowUs, &count);
  // The count line has then been written here, so the result is false and the caller must not add
  // its own line.
  if (verdict == LOG_LIMIT_WRITE_COUNT) write_count(tracker, *slot, count);
  return verdict == LOG_LIMIT_WRITE;
}

// admit_line writes counts only when another line comes in, so a cause that went quiet would keep
// its last count unwritten without this.
void flush_log_limits(const tracker_t* tracker) {
  if (!tracker->log_.log_func) return;
  const uint64_t now = now_us(tracker);
  for (tracker_log_limit_t& slot : tracker->log_limits_) {
    if (slot.cause == 0) continue;
    if (const uint32_t count = log_limit_flush(&slot.limit, now, kLogLimitWindowUs)) write_count(tracker, slot, count);
  }
}

// Returns the error unchanged on every path, even when the line is suppressed or the tracker is
// null, so callers can report and return in one statement. A no-error value passes through
// silently.
tracker_error_t report(const tracker_t* tracker, tracker_error_t error, const char* file, const char* function,
                       int line) {
  if (!tracker || error == TRACKER_ERROR_NO_ERROR) return error;
  if (!admit_line(tracker, static_cast<uint32_t>(error) + 1u, file, function, line, error)) return error;
  return report_to(&tracker->log_, error, file, function, line);
}

tracker_error_t report_to(const tracker_custom_log_t* log, tracker_error_t error, const char* file,
                          const char* function, int line) {
  if (error == TRACKER_ERROR_NO_ERROR || !log || !log->log_func) return error;
  write_report(log, error, file, function, line, 0);
  return error;
}

// Formats first and passes the finished text on through "%s", so a percent sign inside an argument
// is not read as a format again. Text beyond 1024 characters is cut.
void log_text(const tracker_t* tracker, uint32_t level, const char* file, const char* function, int line,
              const char* format, ...) {
  if (!tracker || !tracker->log_.log_func) return;
  char message[1025];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  log_structured(&tracker->log_, static_cast<ovren_log_level_t>(level), tracker_tags(), nullptr, base_name(file),
                 function, line, "%s", message);
}

// tracker_free picks the allocator by the same flag, so the flag must not change while a block is
// in use.
void* tracker_malloc(tracker_t* tracker, size_t size) {
  if (tracker->has_custom_alloc_) return tracker->custom_alloc_.malloc_func(tracker->custom_alloc_.context, size);
  return sif_heap_malloc(nullptr, size);
}

void tracker_free(tracker_t* tracker, void* pointer) {
  if (!pointer) return;
  if (tracker->has_custom_alloc_) {
    tracker->custom_alloc_.free_func(tracker->custom_alloc_.context, pointer);
  } else {
    sif_heap_free(nullptr, pointer);
  }
}

// Grows only, and gets the new block before freeing the old, so a failed allocation leaves the old
// buffer usable. Contents are not carried over, so call it before writing a request. With 6024
// bytes held, a call for 3024 returns at once.
tracker_error_t ensure_send_buffer_size(tracker_t* tracker, uint64_t size) {
  if (size <= tracker->send_buffer_size_) return TRACKER_ERROR_NO_ERROR;
  auto* block = static_cast<uint8_t*>(tracker_malloc(tracker, static_cast<size_t>(size)));
  if (!block) return TRACKER_REPORT(tracker, TRACKER_ERROR_ALLOCATION_FAILED);
  // The inline buffer is part of the tracker object and must not reach the allocator.
  if (tracker->send_buffer_ != tracker->send_buffer_inline_) tracker_free(tracker, tracker->send_buffer_);
  tracker->send_buffer_ = block;
  tracker->send_buffer_size_ = size;
  return TRACKER_ERROR_NO_ERROR;
}

bool tracker_tls_get(const tracker_t* tracker) {
  for (const tracker_marker_t* m = t_markers; m; m = m->next) {
    if (m->tracker == tracker) return true;
  }
  return false;
}

// Links the caller's own record without allocating, so the record must stay alive until
// tracker_tls_clear removes it on the same thread.
void tracker_tls_set(tracker_marker_t* marker) {
  marker->next = t_markers;
  t_markers = marker;
}

// Walking by the address of each link makes removing the head and a middle record the same
// assignment, so markers may be cleared in any order.
void tracker_tls_clear(const tracker_marker_t* marker) {
  for (tracker_marker_t** m = &t_markers; *m; m = &(*m)->next) {
    if (*m == marker) {
      *m = marker->next;
      return;
    }
  }
}

// The operation is counted and the waiting event signalled before the mutex is locked, so a holder
// that watches the event can give way. A marked thread skips the lock, and locked_ stays null so
// the destructor does not unlock what this guard never took.
tracker_lock_guard::tracker_lock_guard(tracker_t* tracker) : tracker_(tracker), locked_(nullptr) {
  tracker->operation_waiters_.fetch_add(1);
  transport_event_reset(tracker->event_operation_done_);
  transport_event_signal(tracker->event_operation_waiting_);
  if (!tracker_tls_get(tracker)) {
    sif_mutex_lock(tracker->mutex_);
    locked_ = tracker->mutex_;
  }
}

tracker_lock_guard::~tracker_lock_guard() {
  // A borrower that takes the lock back while other operations still wait
  // for it must see the event again, or they wait out its whole wait.
  if (tracker_->operation_waiters_.fetch_sub(1) == 1) {
    transport_event_reset(tracker_->event_operation_waiting_);
    // Another operation may have counted itself and signalled between the subtraction and the
    // reset, which would wipe its signal; reading the count again restores it.
    if (tracker_->operation_waiters_.load() > 0) transport_event_signal(tracker_->event_operation_waiting_);
  } else {
    transport_event_signal(tracker_->event_operation_waiting_);
  }
  // Unlocked before the done event is signalled, so a thread woken by it does not run into this
  // guard's lock.
  if (locked_) sif_mutex_unlock(locked_);
  transport_event_signal(tracker_->event_operation_done_);
}

// After 0xffffffff the counter reaches 0 and steps on to 1. The id stays in transaction_id_, where
// the wait reads it, so no other id may be drawn before the request is sent.
uint32_t next_transaction_id(tracker_t* tracker) {
  if (++tracker->transaction_id_ == 0) ++tracker->transaction_id_;
  return tracker->transaction_id_;
}

// ---- transactions ----

namespace {

// Shared by one wait and its receive callback. The callback can return just true or false, so it
// leaves the reason for stopping here and the loop reads it afterwards.
struct response_context_t {
  tracker_t* tracker;
  tracker_error_t error;
  tracker_error_t* result;
  uint32_t transaction_id;
  qlp_package_t* package;
  bool arrived;
  // 0 means no time limit; end_us is then not compared.
  uint64_t deadline_us;
  uint64_t end_us;
  bool timed_out;
  bool lost;  // the byte stream fell out of step
};

bool on_response_data(const void* bytes, size_t size, void* user) {
  auto* context = static_cast<response_context_t*>(user);
  tracker_t* tracker = context->tracker;
  if (qlp_parser_add_data(tracker->qlp_parser_, bytes, size) != QLP_ERROR_NO_ERROR) {
    context->error = TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
    return false;
  }
  // Stream and notification failures are logged inside and do not end the
  // wait; a stream that fell out of step does.
  tracker_error_t parsed =
      parse_all_added_data(tracker, context->transaction_id, context->package, context->result, &context->arrived);
  // A response may have arrived in the same data before the stream fell out of step, so lost and
  // arrived can both be set.
  if (parsed == TRACKER_ERROR_CONNECTION_FAILED) {
    context->lost = true;
    return false;
  }
  // Checked before the deadline, so an answer that came in with this data counts even if time has
  // just run out.
  if (context->arrived) return false;
  // A peer that never stops sending must not hold the operation past its limit.
  if (context->deadline_us > 0 && now_us(tracker) >= context->end_us) {
    context->timed_out = true;
    return false;
  }
  return true;
}

// Waits in slices of 50 ms, so the deadline is checked even when nothing arrives: with 3 s and a
// silent device, about 60 slices pass before the no-response error.
tracker_error_t process_until_response(tracker_t* tracker, uint64_t deadline_us, uint32_t transaction_id,
                                       qlp_package_t* package, tracker_error_t* result, bool* arrived) {
  if (!tracker->transport_ || !tracker->qlp_parser_) return TRACKER_ERROR_CONNECTION_FAILED;
  memset(package, 0, sizeof(*package));
  const uint64_t end = now_us(tracker) + deadline_us;
  response_context_t context{
      tracker, TRACKER_ERROR_NO_ERROR, result, transaction_id, package, false, deadline_us, end, false, false};
  transport_wait_object_t* wait_object = transport_client_wait_object(tracker->transport_);
  for (;;) {
    if (context.timed_out || (deadline_us > 0 && now_us(tracker) >= end)) {
      return TRACKER_REPORT(tracker, TRACKER_ERROR_FIRMWARE_NO_RESPONSE);
    }
    transport_error_t waited = transport_wait(&wait_object, 1, kWaitSliceUs, nullptr);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) continue;
    if (waited != TRANSPORT_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
    transport_error_t received = transport_client_receive(tracker->transport_, on_response_data, &context);
    // Closed here and not in the callback, which still runs inside the transport's receive.
    if (context.lost) drop_connection(tracker);
    if (context.error != TRACKER_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, context.error);
    // Tested before lost and received, so an answer counts even when the connection broke right
    // after it. Arrival is not success: *result may hold the device's error.
    if (context.arrived) {
      *arrived = true;
      return TRACKER_ERROR_NO_ERROR;
    }
    if (context.lost) return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
    // Must precede the check of received, so a wait cut short by its deadline is reported as no
    // response and not as a broken connection.
    if (context.timed_out) continue;
    if (received != TRANSPORT_ERROR_NO_ERROR) return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  }
}

}  // namespace

// Loops until the parser needs more data, so a chunk holding several packages is drained. A bad
// package does not end the loop; the first error is kept for the return value, while an
// out-of-step stream ends it at once. The awaited response's own error goes to *result instead.
tracker_error_t parse_all_added_data(tracker_t* tracker, uint32_t awaited_id, qlp_package_t* package,
                                     tracker_error_t* result, bool* arrived) {
  tracker_error_t first = TRACKER_ERROR_NO_ERROR;
  // What the device sends may fail the same way thousands of times a second.
  struct limit_scope {
    tracker_t* tracker;
    explicit limit_scope(tracker_t* t) : tracker(t) { ++tracker->limiting_reports_; }
    ~limit_scope() { --tracker->limiting_reports_; }
  } scope(tracker);
  for (;;) {
    // A fresh package per packet: a rejected packet must not keep the last id.
    qlp_package_t local;
    memset(&local, 0, sizeof(local));
    qlp_error_t answer = qlp_parser_next_package(tracker->qlp_parser_, &local);
    if (answer == QLP_ERROR_NEED_MORE_DATA) break;
    if (answer == QLP_ERROR_OUT_OF_STEP) {
      const qlp_header_t& header = tracker->qlp_parser_->ipq.hdr;
      TRACKER_LOG(tracker, 0,
                  "The device's data fell out of step (a header of kind 0x%08x and length %u cannot be a packet); "
                  "the connection is dropped",
                  header.kind, header.len);
      return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
    }
    tracker_error_t error = TRACKER_ERROR_NO_ERROR;
    if (answer == QLP_ERROR_NO_ERROR) {
      error = process_package(tracker, &local);
    } else {
      // Not reported yet, because a rejected package may still be the awaited response.
      error = tracker_error_from_qlp(answer);
    }
    // The test of *arrived lets just the first match count; a second response with the same id is
    // treated like any other package.
    const bool awaited = package && result && arrived && !*arrived && awaited_id != 0 &&
                         local.type == QLP_PACKAGE_TYPE_RESPONSE && local.transaction_id == awaited_id;
    if (awaited) {
      *result = tracker_error_from_qlp(answer);
      *package = local;
      *arrived = true;
      if (answer == QLP_ERROR_NO_ERROR) {
        // Copied before the loop goes on, since the next package may reuse the parser memory the
        // columns point into. An error answer is not copied, so callers check the result before
        // reading columns.
        tracker_error_t copied = copy_package_columns(tracker, package);
        if (copied != TRACKER_ERROR_NO_ERROR) *result = copied;
      }
      continue;
    }
    if (error != TRACKER_ERROR_NO_ERROR) {
      TRACKER_REPORT(tracker, error);
      if (first == TRACKER_ERROR_NO_ERROR) first = error;
    }
  }
  return first;
}

// Waits for tracker->transaction_id_, so data must carry the newest id. The send has its own 3 s
// time-out, so with the default deadline a call can take about 6 s. A device error is returned
// without a line here; transport failures are reported.
tracker_error_t send_and_retrieve_response(tracker_t* tracker, const void* data, size_t size, qlp_package_t* package,
                                           uint64_t deadline_us) {
  if (size == 0) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  if (!tracker->transport_ || !tracker->qlp_parser_) return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  tracker_error_t result = TRACKER_ERROR_NO_ERROR;
  if (transport_client_send(tracker->transport_, data, size, kSendTimeoutUs) != TRANSPORT_ERROR_NO_ERROR) {
    return TRACKER_REPORT(tracker, TRACKER_ERROR_CONNECTION_FAILED);
  }
  bool arrived = false;
  tracker_error_t outcome =
      process_until_response(tracker, deadline_us, tracker->transaction_id_, package, &result, &arrived);
  if (arrived) return result;
  return TRACKER_REPORT(tracker, outcome);
}

tracker_error_t send_and_wait(tracker_t* tracker, const void* data, size_t size, uint64_t deadline_us) {
  qlp_package_t package;
  return send_and_retrieve_response(tracker, data, size, &package, deadline_us);
}

// The count is checked first, which keeps this loop and the callers' reads of columns[i] in range.
tracker_error_t validate_package(const tracker_t* tracker, const qlp_package_t* package, uint32_t count,
                                 const uint32_t* expected_types) {
  if (package->column_count != count) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  for (uint32_t i = 0; i < count; ++i) {
    if (package->columns[i].value_type != expected_types[i]) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  }
  return TRACKER_ERROR_NO_ERROR;
}

// ---- the deep copy of an awaited response ----

namespace {

// Hands out column_scratch_ front to back and frees nothing singly; each copy starts again at
// offset 0, which ends the life of the previous response.
struct scratch_t {
  uint8_t* base;
  size_t used;
  void* take(size_t bytes) {
    // Rounds up to a multiple of 8 to keep the copies aligned: 13 becomes 16, and 16 stays 16.
    size_t aligned = (used + 7u) & ~static_cast<size_t>(7u);
    // A block ending exactly at 12000 is refused, so an empty scratch gives out at most 11999
    // bytes.
    if (aligned + bytes >= TRACKER_COLUMN_SCRATCH_SIZE) return nullptr;
    void* at = base + aligned;
    used = aligned + bytes;
    return at;
  }
  // Copies the elements alone; pointers inside them keep their targets, which is why string arrays
  // need copy_text for each entry. An empty or null array is left as it is and counts as success.
  template <typename T>
  bool copy_array(T*& pointer, uint32_t count) {
    if (count == 0 || !pointer) return true;
    void* at = take(sizeof(T) * count);
    if (!at) return false;
    memcpy(at, pointer, sizeof(T) * count);
    pointer = static_cast<T*>(at);
    return true;
  }
  bool copy_text(const char*& text) {
    if (!text) return true;
    size_t length = strlen(text) + 1;
    void* at = take(length);
    if (!at) return false;
    memcpy(at, text, length);
    text = static_cast<const char*>(at);
    return true;
  }
  // Rounds as take does, so a size strictly below this fits: with 13 used, 11984 are left and
  // 11983 bytes end at 11999.
  size_t left() const { return TRACKER_COLUMN_SCRATCH_SIZE - ((used + 7u) & ~static_cast<size_t>(7u)); }
};

}  // namespace

// Works on a copied column array and switches package->columns at the very end, so a failure
// leaves the package with its original columns.
tracker_error_t copy_package_columns(tracker_t* tracker, qlp_package_t* package) {
  if (package->column_count == 0) return TRACKER_ERROR_NO_ERROR;
  scratch_t scratch{tracker->column_scratch_, 0};
  auto* columns = static_cast<qlp_column_t*>(scratch.take(sizeof(qlp_column_t) * package->column_count));
  if (!columns) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  memcpy(columns, package->columns, sizeof(qlp_column_t) * package->column_count);
  bool ok = true;
  for (uint32_t i = 0; i < package->column_count && ok; ++i) {
    qlp_column_value_t& v = columns[i].value;
    switch (columns[i].value_type) {
      case QLP_VALUE_FLOAT_ARRAY:
        ok = scratch.copy_array(v.float_array.values, v.float_array.count);
        break;
      case QLP_VALUE_STRING:
        ok = scratch.copy_text(v.string);
        break;
      case QLP_VALUE_STRING_ARRAY:
        ok = scratch.copy_array(v.string_array.texts, v.string_array.count);
        for (uint32_t t = 0; ok && t < v.string_array.count; ++t) ok = scratch.copy_text(v.string_array.texts[t]);
        break;
      case QLP_VALUE_BLOB: {
        uint64_t blob_size = v.blob.size;
        if (blob_size == 0 || !v.blob.data) break;
        if (blob_size < scratch.left()) {
          void* at = scratch.take(static_cast<size_t>(blob_size));
          if (!at) {
            ok = false;
            break;
          }
          memcpy(at, v.blob.data, static_cast<size_t>(blob_size));
          v.blob.data = static_cast<const uint8_t*>(at);
          break;
        }
        // The old contents are not needed, so the block is freed first. A failed allocation sets
        // the size to 0, or the null buffer would pass as large enough next time.
        if (tracker->blob_buffer_size_ < blob_size) {
          tracker_free(tracker, tracker->blob_buffer_);
          tracker->blob_buffer_ = static_cast<uint8_t*>(tracker_malloc(tracker, static_cast<size_t>(blob_size)));
          tracker->blob_buffer_size_ = tracker->blob_buffer_ ? blob_size : 0;
          if (!tracker->blob_buffer_) return TRACKER_REPORT(tracker, TRACKER_ERROR_ALLOCATION_FAILED);
        }
        memcpy(tracker->blob_buffer_, v.blob.data, static_cast<size_t>(blob_size));
        v.blob.data = tracker->blob_buffer_;
        break;
      }
      case QLP_VALUE_STREAM_TYPES:
        ok = scratch.copy_array(v.stream_types.records, v.stream_types.count);
        break;
      case QLP_VALUE_STREAM_TYPE_COLUMNS:
        ok = scratch.copy_array(v.stream_type_columns.records, v.stream_type_columns.count);
        break;
      case QLP_VALUE_EXTENSIONS:
        ok = scratch.copy_array(v.extensions.records, v.extensions.count);
        break;
      case QLP_VALUE_KVP_RECORDS:
      case QLP_VALUE_KVP_LIST:
        ok = scratch.copy_array(v.kvps.records, v.kvps.count);
        break;
      case QLP_VALUE_PAIR_LIST:
        ok = scratch.copy_array(v.pairs.records, v.pairs.count);
        break;
      case QLP_VALUE_LED_CONF_LIST:
        ok = scratch.copy_array(v.led_confs.records, v.led_confs.count);
        break;
      case QLP_VALUE_REGION_LIST:
        ok = scratch.copy_array(v.regions.records, v.regions.count);
        break;
      case QLP_VALUE_STREAM_COLUMNS:
        for (uint32_t c = 0; c < v.stream_columns.count; ++c) {
          uint32_t type = v.stream_columns.columns[c].column.value_type;
          // Types 1 to 5, 9 and 10 pass; one other type, such as 0 or 6, fails the whole response
          // before anything of this column is copied.
          if (type < 1 || (type > 5 && type != 9 && type != 10)) {
            TRACKER_LOG(tracker, 0, "Only basic types supported for column value types");
            return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
          }
        }
        ok = scratch.copy_array(v.stream_columns.columns, v.stream_columns.count);
        break;
      // Values held inside the column itself, such as QLP_VALUE_U32, came over with the memcpy
      // above.
      default:
        break;
    }
  }
  if (!ok) return TRACKER_REPORT(tracker, TRACKER_ERROR_INTERNAL);
  package->columns = columns;
  return TRACKER_ERROR_NO_ERROR;
}

}  // namespace tracker

using namespace tracker;

extern "C" {

const char* tracker_error_to_string(tracker_error_t error) {
  static const platform_name_t kNames[] = {
      PLATFORM_NAMED(TRACKER_ERROR_NO_ERROR),
      PLATFORM_NAMED(TRACKER_ERROR_INTERNAL),
      PLATFORM_NAMED(TRACKER_ERROR_NOT_SUPPORTED),
      PLATFORM_NAMED(TRACKER_ERROR_INVALID_PARAMETER),
      PLATFORM_NAMED(TRACKER_ERROR_CONNECTION_FAILED),
      PLATFORM_NAMED(TRACKER_ERROR_BUFFER_TOO_SMALL),
      PLATFORM_NAMED(TRACKER_ERROR_ALLOCATION_FAILED),
      PLATFORM_NAMED(TRACKER_ERROR_OPERATION_FAILED),
      PLATFORM_NAMED(TRACKER_ERROR_FIRMWARE_NO_RESPONSE),
      PLATFORM_NAMED(TRACKER_ERROR_BAD_STATE),
      PLATFORM_NAMED(TRACKER_ERROR_TOO_MANY_SUBSCRIBERS),
  };
  return platform_name_or_fallback<kNames>(static_cast<uint32_t>(error), "Undefined tracker error (0x%x).");
}

// Several device codes share one result: 0500, 0501, 0504 and 0506 all become not supported, so
// callers cannot tell them apart. A code not listed becomes an internal error.
tracker_error_t tracker_error_from_qlp(uint32_t qlp_error) {
  switch (qlp_error) {
    case QLP_ERROR_NO_ERROR:
      return TRACKER_ERROR_NO_ERROR;
    case QLP_ERROR_DEVICE_0500:
    case QLP_ERROR_DEVICE_0501:
    case QLP_ERROR_DEVICE_0504:
    case QLP_ERROR_DEVICE_0506:
      return TRACKER_ERROR_NOT_SUPPORTED;
    case QLP_ERROR_DEVICE_0407:
      return TRACKER_ERROR_OPERATION_FAILED;
    case QLP_ERROR_DEVICE_0508:
      return TRACKER_ERROR_BAD_STATE;
    case QLP_ERROR_DEVICE_0509:
      return TRACKER_ERROR_INVALID_PARAMETER;
    case QLP_ERROR_DEVICE_0516:
      return TRACKER_ERROR_TOO_MANY_SUBSCRIBERS;
    case QLP_ERROR_OUT_OF_STEP:
      return TRACKER_ERROR_CONNECTION_FAILED;
    default:
      return TRACKER_ERROR_INTERNAL;
  }
}

}  // extern "C"
