/* The system-interface layer: mutexes, counting events and threads drawn from
 * fixed slots of a context in caller memory, clocks, sleeping, random bytes
 * the processor count and the process heap. It never logs; failures are a null handle or -1. */
#ifndef SIF_SIF_H
#define SIF_SIF_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sif_context sif_context;
typedef struct sif_mutex sif_mutex;
typedef struct sif_event sif_event;
typedef struct sif_thread sif_thread;

/* Bytes of a context header and of one mutex, event and thread slot. */
#define SIF_CONTEXT_HEADER_SIZE 144
#define SIF_MUTEX_SLOT_SIZE 56
#define SIF_EVENT_SLOT_SIZE 112
#define SIF_THREAD_SLOT_SIZE 72

/* The size rule: bytes a context with n mutex, m event and k thread slots
 * needs. A caller block of at least this size need not be aligned. */
#define SIF_CONTEXT_SIZE(n, m, k)                                                \
  ((size_t)SIF_CONTEXT_HEADER_SIZE + (size_t)SIF_MUTEX_SLOT_SIZE * (size_t)(n) + \
   (size_t)SIF_EVENT_SLOT_SIZE * (size_t)(m) + (size_t)SIF_THREAD_SLOT_SIZE * (size_t)(k))

/* Thread options; priority_index 0 idle, 1 lowest, 2 below normal, 3 normal,
 * 4 above normal, 5 highest, 6 time critical (applied on a best-effort basis:
 * raising a priority may need rights this process lacks). affinity_mask has
 * one bit per processor; all ones leaves the affinity alone. */
typedef struct sif_thread_options {
  uint32_t stack_size;    /* bytes, 0 = the platform default */
  int32_t priority_index; /* 0 to 6 */
  uint32_t affinity_mask;
} sif_thread_options;

#define SIF_AFFINITY_ANY 0xffffffffu
#define SIF_THREAD_NAME_MAX 31

/* The thread entry: called on the new thread with its slot, the slot's copy
 * of the name and the argument; its result is not read. */
typedef uint32_t (*sif_thread_entry)(sif_thread* thread, const char* name, void* argument);

/* ---- context ---- */

/* Builds a context with the given slot counts. With a block: fails (null)
 * when SIF_CONTEXT_SIZE(...) exceeds block_size, else zero-fills that many
 * bytes and lives in them. Without a block: takes them from the heap. Null
 * also when a count is negative or a system object cannot be made. */
sif_context* sif_create(int32_t mutex_count, int32_t event_count, int32_t thread_count, void* block, size_t block_size);

/* Releases the locks of the slots still in use and of the context and frees
 * a heap context. Threads must have been joined before. */
void sif_destroy(sif_context* context);

/* The size rule's number for this context. */
uint64_t sif_get_size(const sif_context* context);

/* The number of processors the system reported at creation. */
uint32_t sif_processor_count(const sif_context* context);

/* ---- mutexes: recursive; the holder may lock again and unlocks as often ---- */

/* The first free mutex slot (lowest index), or null when all are in use. */
sif_mutex* sif_mutex_create(sif_context* context);
/* Frees the slot of a mutex that nobody holds. */
void sif_mutex_destroy(sif_mutex* mutex);
/* Blocks until the calling thread holds the mutex. */
void sif_mutex_lock(sif_mutex* mutex);
/* Releases one lock of the calling thread. */
void sif_mutex_unlock(sif_mutex* mutex);
/* Takes the mutex without waiting: true when taken (also when the calling thread
 * already holds it), false when another thread holds it. */
bool sif_mutex_try_lock(sif_mutex* mutex);
sif_context* sif_mutex_get_context(const sif_mutex* mutex);

/* ---- events: counting, auto-resetting wake-ups ----
 * An event counts signals; a waiter passes once the count has reached the
 * target count, and every completed or timed-out wait leaves the count at 0.
 * One signal wakes at most one waiter. */

/* The first free event slot with the given target count and count 0, or
 * null when all are in use. */
sif_event* sif_event_create(sif_context* context, uint32_t target_count);
void sif_event_destroy(sif_event* event);
/* Counts one signal; wakes one waiter when the count has just reached the
 * target. */
void sif_event_signal(sif_event* event);
/* Waits without limit until the count reaches the target (reset non-zero:
 * counts from 0, ignoring earlier signals), then sets the count to 0. */
void sif_event_wait(sif_event* event, int reset);
/* As sif_event_wait, but gives up at a deadline of (timeout_us / 1000) whole
 * milliseconds after the call on the monotonic clock: 0 when the target was
 * reached, -1 when the time ran out (so 1 to 999 us end at once with -1 unless
 * the target is already reached; 0 only tests). The count is 0 afterwards. */
int sif_event_wait_timeout(sif_event* event, int reset, uint32_t timeout_us);
sif_context* sif_event_get_context(const sif_event* event);

/* Building blocks of the three calls above, for callers that combine them. */
void sif_event_lock(sif_event* event);
/* With signal non-zero counts one signal first; releases the event lock and
 * then wakes one waiter when the count has just reached the target. */
void sif_event_unlock(sif_event* event, int signal);
/* The waits, with the event lock held by the caller (and held again after). */
void sif_event_wait_locked(sif_event* event, int reset);
int sif_event_wait_timeout_locked(sif_event* event, int reset, uint32_t timeout_us);

/* ---- threads ---- */

/* Checks arguments for sif_thread_create: -1 when context, entry or name is
 * null, when options carry a priority index outside 0 to 6, or an affinity
 * mask (other than all ones) with none of the bits of this machine's
 * processors set; else 0. */
int sif_thread_validate(const sif_context* context, sif_thread_entry entry, const sif_thread_options* options,
                        const char* name);

/* Starts entry(thread, name, argument) on a new thread in the first free
 * thread slot. The slot keeps the first 31 characters of the name; the
 * system's own thread name (15 characters) is set on a best-effort basis.
 * Null when the arguments are invalid, every slot is in use or no thread could
 * be started. The context lock is held while the thread starts: the entry
 * must not take or give back slots of this context before this call returns. */
sif_thread* sif_thread_create(sif_context* context, sif_thread_entry entry, const sif_thread_options* options,
                              const char* name, void* argument);

/* Waits for the thread to end and frees its slot. */
void sif_thread_join(sif_thread* thread);

/* The first thread in use whose name equals name exactly, or null. */
sif_thread* sif_thread_find(sif_context* context, const char* name);
sif_context* sif_thread_get_context(const sif_thread* thread);
/* The slot's copy of the thread's name. */
const char* sif_thread_get_name(const sif_thread* thread);

/* ---- time and other services ---- */

/* Suspends the calling thread for at least the given time. */
void sif_sleep(uint32_t milliseconds);

/* Monotonic time in microseconds (0 when the counter cannot be read). */
uint64_t sif_timestamp_us(const sif_context* context);

/* Wall-clock time in microseconds since 1970-01-01 00:00 UTC; the context is
 * not read and may be null. */
uint64_t sif_system_time_us(const sif_context* context);

/* Fills size bytes from the system's cryptographic source: 0, or -1. */
int sif_random_bytes(sif_context* context, void* buffer, uint32_t size);

/* The process heap as an allocator pair (the context is ignored): what an
 * object uses when its creator gives no allocator. */
void* sif_heap_malloc(void* context, size_t size);
void sif_heap_free(void* context, void* block);

#ifdef __cplusplus
}  // extern "C"

/* Holds a mutex for its own lifetime: blocking, or a single try. A null mutex
 * locks nothing. */
class sif_scoped_lock {
 public:
  explicit sif_scoped_lock(sif_mutex* mutex, bool try_lock = false) : mutex_(mutex), locked_(false) {
    if (!mutex_) return;
    if (try_lock) {
      locked_ = sif_mutex_try_lock(mutex_);
    } else {
      sif_mutex_lock(mutex_);
      locked_ = true;
    }
  }
  ~sif_scoped_lock() {
    if (locked_) sif_mutex_unlock(mutex_);
  }
  sif_scoped_lock(const sif_scoped_lock&) = delete;
  sif_scoped_lock& operator=(const sif_scoped_lock&) = delete;

  /* Whether the mutex was obtained. */
  bool owns_lock() const { return locked_; }

 private:
  sif_mutex* mutex_;
  bool locked_;
};

/* The owners' blocks: every context an owner builds fits its area. */
static_assert(SIF_CONTEXT_SIZE(0, 0, 0) <= 256, "api");
static_assert(SIF_CONTEXT_SIZE(3, 0, 0) <= 800, "HXP client");
static_assert(SIF_CONTEXT_SIZE(3, 2, 0) <= 1224, "device");
static_assert(SIF_CONTEXT_SIZE(1, 7, 4) <= 1472, "runtime service");
static_assert(SIF_CONTEXT_SIZE(1, 1, 0) <= 664, "legacy tracker");
static_assert(SIF_CONTEXT_SIZE(3, 0, 0) <= 2048, "platform module");
static_assert(SIF_CONTEXT_SIZE(2, 0, 0) <= 664, "legacy services client");
static_assert(SIF_CONTEXT_SIZE(1, 2, 1) <= 576, "module host");
static_assert(SIF_CONTEXT_SIZE(1, 0, 0) <= 232, "ring buffer");
static_assert(SIF_CONTEXT_SIZE(6, 2, 1) <= 1024, "service device");
static_assert(SIF_CONTEXT_SIZE(3, 0, 0) <= 392, "server and handle managers");
static_assert(SIF_CONTEXT_SIZE(2, 0, 0) <= 664, "RVSP services client");
#endif

#endif
