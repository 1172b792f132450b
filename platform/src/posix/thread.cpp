/*
 * Puts threads, recursive mutexes and condition variables on top of pthreads. The mutex and
 * condition objects live inside the caller's own structs, which native() casts to the pthread
 * types, so those structs must not be copied or moved while in use. platform_thread_start hands a
 * start_block on its own stack to trampoline, which copies out what it needs, names itself, sets
 * its priority and posts a semaphore; the starter waits for that post before it returns. Init
 * comes before any other call on a mutex or condition.
 */
#include "platform/thread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/text.h"

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(platform_mutex_t) &&
                  alignof(pthread_mutex_t) <= alignof(platform_mutex_t),
              "mutex storage");
static_assert(sizeof(pthread_cond_t) <= sizeof(platform_cond_t) && alignof(pthread_cond_t) <= alignof(platform_cond_t),
              "condition storage");
static_assert(sizeof(pthread_t) <= sizeof(platform_thread_t), "thread storage");

pthread_mutex_t* native(platform_mutex_t* mutex) { return reinterpret_cast<pthread_mutex_t*>(mutex->storage); }
pthread_cond_t* native(platform_cond_t* cond) { return reinterpret_cast<pthread_cond_t*>(cond->storage); }
pthread_t* native(platform_thread_t* thread) { return reinterpret_cast<pthread_t*>(&thread->storage); }

// Nice values of the priorities; the two ends use their own scheduling
// classes when the process may have them.
constexpr int kNiceOfPriority[7] = {15, 2, 1, 0, -1, -2, -10};

void apply_priority(int32_t priority) {
  // A value outside the range leaves the scheduling as it is; the test also guards the table index
  // below.
  if (priority < PLATFORM_THREAD_PRIORITY_IDLE || priority > PLATFORM_THREAD_PRIORITY_TIME_CRITICAL) return;
  // Linux schedules by kernel thread id, and both calls below take that id rather than a
  // pthread_t.
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  if (priority == PLATFORM_THREAD_PRIORITY_IDLE) {
    sched_param p{};
    (void)sched_setscheduler(tid, SCHED_IDLE, &p);
    return;
  }
  if (priority == PLATFORM_THREAD_PRIORITY_TIME_CRITICAL) {
    sched_param p{};
    p.sched_priority = sched_get_priority_min(SCHED_FIFO);
    // Real-time scheduling needs a privilege; when it is refused, the nice value at this end of
    // the table is tried instead.
    if (sched_setscheduler(tid, SCHED_FIFO, &p) == 0) return;
  }
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNiceOfPriority[priority]);
}

// Lives on the starting thread's stack until the new thread has taken what
// it needs, so that starting a thread allocates nothing of ours.
struct start_block {
  platform_thread_entry_t entry;
  void* argument;
  char name[16];
  int32_t priority;
  sem_t running;
};

void* trampoline(void* raw) {
  auto* block = static_cast<start_block*>(raw);
  // Entry and argument are copied to this stack because they are used after the post, when the
  // starter may have returned.
  platform_thread_entry_t entry = block->entry;
  void* argument = block->argument;
  if (block->name[0] != '\0') (void)pthread_setname_np(pthread_self(), block->name);
  apply_priority(block->priority);
  sem_post(&block->running);  // the block is gone after this
  entry(argument);
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t platform_processor_count(void) {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<uint32_t>(count) : 1u;
}

int platform_mutex_init(platform_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  // Recursive: the owning thread may lock again, and must unlock as many times as it locked.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(native(mutex), &attr);
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

void platform_mutex_destroy(platform_mutex_t* mutex) { pthread_mutex_destroy(native(mutex)); }

void platform_mutex_lock(platform_mutex_t* mutex) { pthread_mutex_lock(native(mutex)); }

bool platform_mutex_try_lock(platform_mutex_t* mutex) { return pthread_mutex_trylock(native(mutex)) == 0; }

void platform_mutex_unlock(platform_mutex_t* mutex) { pthread_mutex_unlock(native(mutex)); }

int platform_cond_init(platform_cond_t* cond) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return -1;
  // The deadline is on the monotonic clock, as platform_monotonic_us is.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(native(cond), &attr);
  pthread_condattr_destroy(&attr);
  return rc == 0 ? 0 : -1;
}

void platform_cond_destroy(platform_cond_t* cond) { pthread_cond_destroy(native(cond)); }

// The caller holds the mutex exactly once: the wait gives up one level of a recursive lock, so a
// second level would keep other threads out. A return of 0 may be a spurious wakeup, so the caller
// tests its condition again.
int platform_cond_wait(platform_cond_t* cond, platform_mutex_t* mutex, uint64_t deadline_us) {
  if (deadline_us == PLATFORM_NO_DEADLINE) {
    pthread_cond_wait(native(cond), native(mutex));
    return 0;
  }
  timespec deadline{};
  // Splits microseconds into seconds and nanoseconds: 2500000 gives 2 s and 500000000 ns. The
  // remainder is at most 999999, which keeps tv_nsec below the 1000000000 that pthreads requires.
  deadline.tv_sec = static_cast<time_t>(deadline_us / 1000000u);
  deadline.tv_nsec = static_cast<long>(deadline_us % 1000000u) * 1000;
  return pthread_cond_timedwait(native(cond), native(mutex), &deadline) == ETIMEDOUT ? -1 : 0;
}

void platform_cond_signal(platform_cond_t* cond) { pthread_cond_signal(native(cond)); }

int platform_thread_start(platform_thread_t* thread, platform_thread_entry_t entry, void* argument,
                          const platform_thread_settings_t* settings) {
  if (!thread || !entry) return -1;
  start_block block{};
  block.entry = entry;
  block.argument = argument;
  block.priority = settings ? settings->priority : PLATFORM_THREAD_PRIORITY_UNCHANGED;
  // The system keeps 15 characters of a thread's name.
  if (settings && settings->name) platform_text_copy(block.name, sizeof block.name, settings->name);
  // Starts at 0, so that the wait below blocks until trampoline posts.
  if (sem_init(&block.running, 0, 0) != 0) return -1;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    sem_destroy(&block.running);
    return -1;
  }
  if (settings && settings->stack_size != 0) {
    size_t stack = settings->stack_size;
    // pthread_attr_setstacksize refuses sizes under the minimum, which would leave the default
    // size in force.
    if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = PTHREAD_STACK_MIN;
    (void)pthread_attr_setstacksize(&attr, stack);
  }
  int rc = pthread_create(native(thread), &attr, trampoline, &block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    sem_destroy(&block.running);
    return -1;
  }
  // Zero and all 32 bits set both mean no restriction; otherwise bit i allows processor i, so 5
  // allows processors 0 and 2.
  if (settings && settings->affinity != 0 && settings->affinity != UINT32_MAX) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 32; ++i) {
      if (settings->affinity & (1u << i)) CPU_SET(i, &set);
    }
    (void)pthread_setaffinity_np(*native(thread), sizeof set, &set);
  }
  // A signal can interrupt the wait; returning then would free the block while the new thread
  // still reads it.
  while (sem_wait(&block.running) != 0 && errno == EINTR) {
  }
  sem_destroy(&block.running);
  return 0;
}

void platform_thread_join(platform_thread_t* thread) {
  if (thread) pthread_join(*native(thread), nullptr);
}

}  // extern "C"
