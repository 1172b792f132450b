// The tracker object and the machinery its parts share.
#ifndef LEGACY_QLP_TRACKER_INTERNAL_H
#define LEGACY_QLP_TRACKER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "logging/log_limit.h"
#include "platform/clock.h"
#include "qlp.h"
#include "sif/sif.h"
#include "tracker.h"

// The contract's records and sizes, written without the codec's header,
// copy the codec's field for field.
static_assert(TRACKER_MIN_SIZE == QLP_TRACKER_MIN_SIZE, "the tracker's minimum is the codec's");
static_assert(sizeof(tracker_region_t) == sizeof(qlp_region_t) &&
                  offsetof(tracker_region_t, value_9) == offsetof(qlp_region_t, value_9),
              "a region is the codec's region");
static_assert(sizeof(tracker_led_conf_t) == sizeof(qlp_led_conf_t) &&
                  offsetof(tracker_led_conf_t, value_4) == offsetof(qlp_led_conf_t, value_4),
              "a LED configuration is the codec's");

#define TRACKER_TRANSPORT_MEMORY_SIZE 4740u
#define TRACKER_SEND_BUFFER_INLINE_SIZE 1024u
#define TRACKER_COLUMN_SCRATCH_SIZE 12000u
#define TRACKER_SIF_MEMORY_SIZE 384u
#define TRACKER_EVENT_MEMORY_SIZE 56u
#define TRACKER_LOG_LIMIT_SLOTS 4u

// One cause of repeated error lines from the device's data: the first line
// goes out, repeats within the second after it are only counted.
struct tracker_log_limit_t {
  uint32_t cause;  // 0 marks a free slot
  log_limit_t limit;
  // What the count line names: a reporting site, or null for parser texts.
  const char* file;
  const char* function;
  int32_t line;
  uint32_t error;
};

struct tracker_t {
  tracker_config_t config_;
  uint8_t has_custom_alloc_;
  tracker_custom_alloc_t custom_alloc_;
  tracker_custom_log_t log_;
  uint32_t transaction_id_;
  uint32_t timesync_sequence_;
  uint32_t protocol_version_;
  transport_client_t* transport_;
  alignas(8) uint8_t transport_memory_[TRACKER_TRANSPORT_MEMORY_SIZE];
  uint8_t send_buffer_inline_[TRACKER_SEND_BUFFER_INLINE_SIZE];
  uint8_t* send_buffer_;
  uint64_t send_buffer_size_;
  qlp_parser_t* qlp_parser_;
  alignas(8) uint8_t qlp_parser_memory_[QLP_PARSER_SIZE];
  alignas(8) uint8_t column_scratch_[TRACKER_COLUMN_SCRATCH_SIZE];
  uint8_t* blob_buffer_;
  uint64_t blob_buffer_size_;
  sif_context* sif_context_;
  alignas(8) uint8_t sif_memory_[TRACKER_SIF_MEMORY_SIZE];
  sif_mutex* mutex_;
  // Held across one time-sync exchange, and by whoever closes its connection.
  sif_mutex* timesync_mutex_;
  transport_event_t* event_data_processed_;
  alignas(8) uint8_t event_data_processed_memory_[TRACKER_EVENT_MEMORY_SIZE];
  transport_event_t* event_operation_waiting_;
  alignas(8) uint8_t event_operation_waiting_memory_[TRACKER_EVENT_MEMORY_SIZE];
  transport_event_t* event_operation_done_;
  alignas(8) uint8_t event_operation_done_memory_[TRACKER_EVENT_MEMORY_SIZE];
  transport_client_t* timesync_transport_;
  alignas(8) uint8_t timesync_transport_memory_[TRACKER_TRANSPORT_MEMORY_SIZE];
  void* block_cache_free_;
  void* block_cache_block_;
  uint64_t block_cache_size_;
  uint32_t tls_index_;
  sif_mutex* lent_lock_;
  platform_clock_t clock_;  // of tracker_set_clock; no reading: the system's
  // Operations between the start of their lock guard and its end.
  std::atomic<uint32_t> operation_waiters_;
  // Set while packets from the device are dispatched: their failures are
  // reported through log_limits_.
  uint32_t limiting_reports_;
  mutable tracker_log_limit_t log_limits_[TRACKER_LOG_LIMIT_SLOTS];
};

static_assert(sizeof(tracker_t) <= TRACKER_MIN_SIZE, "the tracker must fit its minimum caller memory");
static_assert(alignof(tracker_t) <= TRACKER_ALIGNMENT, "the tracker needs no more than its stated alignment");
static_assert(TRACKER_TRANSPORT_MEMORY_SIZE >= TRANSPORT_CLIENT_MIN_SIZE, "transport memory too small");
static_assert(TRACKER_EVENT_MEMORY_SIZE >= TRANSPORT_EVENT_MIN_SIZE, "event memory too small");
static_assert(SIF_CONTEXT_SIZE(2, 1, 0) <= TRACKER_SIF_MEMORY_SIZE, "sif memory too small");

namespace tracker {

// Deadlines of the transactions, microseconds.
constexpr uint64_t kDefaultDeadlineUs = 3000000;
// Diagnostics may take long, but a finite wait keeps destroy from hanging.
constexpr uint64_t kDiagnosticsDeadlineUs = 60000000;
// Every request is sent with this time-out, whatever its response deadline.
constexpr uint64_t kSendTimeoutUs = 3000000;
constexpr uint64_t kWaitSliceUs = 50000;
constexpr uint64_t kTimesyncAttemptUs = 1000000;  // of the tracker's clock
constexpr uint64_t kConnectTimeoutUs = 100000;
// Most bytes one tracker_process_data call takes from the transport; the
// rest stays pending, so the data wait object stays signalled.
constexpr uint64_t kProcessDataBudgetBytes = 128u * 1024u;
// Repeats of one error cause are summed up at most this often.
constexpr uint64_t kLogLimitWindowUs = 1000000;

// The clock of the time limits: the caller's when set, else the sif clock.
uint64_t now_us(const tracker_t* tracker);

// Reports a failure through the tracker's log sink and returns it.
tracker_error_t report(const tracker_t* tracker, tracker_error_t error, const char* file, const char* function,
                       int line);
tracker_error_t report_to(const tracker_custom_log_t* log, tracker_error_t error, const char* file,
                          const char* function, int line);
#define TRACKER_REPORT(t_, e_) ::tracker::report((t_), (e_), __FILE__, __func__, __LINE__)

// Logs a text at a level with the tag "tracker" (never a secret).
void log_text(const tracker_t* tracker, uint32_t level, const char* file, const char* function, int line,
              const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 6, 7)))
#endif
    ;
#define TRACKER_LOG(t_, level_, ...) ::tracker::log_text((t_), (level_), __FILE__, __func__, __LINE__, __VA_ARGS__)

// While limiting_reports_ is set: whether a line of this cause goes out now
// (the first of its second); a repeat within the second is only counted.
// Parser texts pass a null file and a hash of their text as the cause.
bool admit_line(const tracker_t* tracker, uint32_t cause, const char* file, const char* function, int line,
                uint32_t error);
// Logs the count of every cause whose second has passed with repeats.
void flush_log_limits(const tracker_t* tracker);

void* tracker_malloc(tracker_t* tracker, size_t size);
void tracker_free(tracker_t* tracker, void* pointer);
tracker_error_t ensure_send_buffer_size(tracker_t* tracker, uint64_t size);

// The in-callback marker: trackers whose on-connected callback runs on the
// calling thread (a stack of records on that thread).
struct tracker_marker_t {
  const tracker_t* tracker;
  tracker_marker_t* next;
};
bool tracker_tls_get(const tracker_t* tracker);
void tracker_tls_set(tracker_marker_t* marker);
void tracker_tls_clear(const tracker_marker_t* marker);

// Holds the tracker mutex for one operation and drives the wake events.
class tracker_lock_guard {
 public:
  explicit tracker_lock_guard(tracker_t* tracker);
  ~tracker_lock_guard();
  tracker_lock_guard(const tracker_lock_guard&) = delete;
  tracker_lock_guard& operator=(const tracker_lock_guard&) = delete;

 private:
  tracker_t* tracker_;
  sif_mutex* locked_;
};

// The next transaction id; 0 is never used, so a zeroed package never matches.
uint32_t next_transaction_id(tracker_t* tracker);

tracker_error_t send_and_retrieve_response(tracker_t* tracker, const void* data, size_t size, qlp_package_t* package,
                                           uint64_t deadline_us);
tracker_error_t send_and_wait(tracker_t* tracker, const void* data, size_t size, uint64_t deadline_us);
tracker_error_t validate_package(const tracker_t* tracker, const qlp_package_t* package, uint32_t count,
                                 const uint32_t* expected_types);

// Drains the parser: dispatches every package; with an awaited id, the
// matching response lands in *package and *result and *arrived is set.
tracker_error_t parse_all_added_data(tracker_t* tracker, uint32_t awaited_id, qlp_package_t* package,
                                     tracker_error_t* result, bool* arrived);
tracker_error_t process_package(tracker_t* tracker, const qlp_package_t* package);
tracker_error_t process_notification(tracker_t* tracker, const qlp_package_t* package);
tracker_error_t copy_package_columns(tracker_t* tracker, qlp_package_t* package);

tracker_error_t disconnect_timesync(tracker_t* tracker);
// Closes both connections and the parser, as when the device goes away.
tracker_error_t drop_connection(tracker_t* tracker);

}  // namespace tracker

#endif
