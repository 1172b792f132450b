/*
 * Hands out mutexes, events and threads from arrays of fixed slots that follow a header in one
 * block, and wraps the platform's clocks, random source and heap. sif_create zeroes and lays out
 * that block, so a slot is free while its in_use is 0. Slots are taken and given back under the
 * context lock, while signals and waits work under the event's own lock, so a blocked waiter does
 * not hold up the context. A new thread enters through trampoline, and its slot stays taken after
 * the entry returns, until sif_thread_join clears it.
 */
#include "sif/sif.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/thread.h"

struct sif_mutex {
  // Null in a slot that was never used; sif_mutex_destroy takes that as nothing to do.
  sif_context* context;
  platform_mutex_t lock;
  uint32_t in_use;
};

struct sif_event {
  sif_context* context;
  platform_cond_t cond;
  platform_mutex_t lock;
  uint32_t in_use;
  uint32_t target_count;
  // Signals since the last reset or finished wait. Signals and waits change it under this event's
  // lock, not the context's.
  uint32_t signal_count;
};

struct sif_thread {
  sif_context* context;
  void* argument;
  sif_thread_entry entry;
  char name[SIF_THREAD_NAME_MAX + 1];
  platform_thread_t handle;
  // Set only after the thread has started, so under the context lock a taken slot always has a
  // handle to join.
  uint32_t in_use;
  int32_t priority_index;  // -1 = leave the priority alone
};

struct sif_context {
  platform_mutex_t lock;
  uint64_t random_provider;  // non-zero once the random source answered
  // Ticks per second, the divisor in sif_timestamp_us.
  int64_t counter_frequency;
  uint64_t total_size;
  int32_t mutex_count;
  int32_t event_count;
  int32_t thread_count;
  uint32_t processor_count;
  uint32_t heap_owned;
  sif_mutex* mutexes;
  sif_event* events;
  sif_thread* threads;
};

namespace {

constexpr size_t kAlign = alignof(sif_context);

// The slot arrays follow the header at fixed strides, and an unaligned caller
// block is aligned up inside the header's spare room.
static_assert(sizeof(sif_mutex) == SIF_MUTEX_SLOT_SIZE, "mutex slot size");
static_assert(sizeof(sif_event) == SIF_EVENT_SLOT_SIZE, "event slot size");
static_assert(sizeof(sif_thread) == SIF_THREAD_SLOT_SIZE, "thread slot size");
static_assert(sizeof(sif_context) + kAlign - 1 <= SIF_CONTEXT_HEADER_SIZE, "context header size");
static_assert(alignof(sif_mutex) <= kAlign && alignof(sif_event) <= kAlign && alignof(sif_thread) <= kAlign,
              "slot alignment");

// Distance from the aligned header to the mutex array. Aligning the block moves the header by at
// most kAlign - 1 bytes, and the assertion above keeps that shift plus the header within
// SIF_CONTEXT_HEADER_SIZE, so the last slot still ends inside the block.
constexpr size_t kSlotsOffset = (sizeof(sif_context) + kAlign - 1) / kAlign * kAlign;

// Holds the context lock for a scope, so the early returns inside the slot loops release it too.
struct context_guard {
  explicit context_guard(sif_context* c) : c_(c) { platform_mutex_lock(&c_->lock); }
  ~context_guard() { platform_mutex_unlock(&c_->lock); }
  sif_context* c_;
};

// Adapts the platform's one-argument start routine to the entry's three arguments. It reads the
// slot on the new thread, so name, entry and argument must be filled in before the start.
void trampoline(void* arg) {
  auto* thread = static_cast<sif_thread*>(arg);
  thread->entry(thread, thread->name, thread->argument);
}

int start_thread(sif_thread* thread, const sif_thread_options* options) {
  // Without options the stack size and the affinity are passed as 0 and the priority as unchanged.
  platform_thread_settings_t settings{thread->name, 0, PLATFORM_THREAD_PRIORITY_UNCHANGED, 0};
  if (options) {
    settings.stack_size = options->stack_size;
    settings.priority = options->priority_index;
    settings.affinity = options->affinity_mask;
  }
  thread->priority_index = settings.priority;
  return platform_thread_start(&thread->handle, trampoline, thread, &settings);
}

}  // namespace

extern "C" {

sif_context* sif_create(int32_t mutex_count, int32_t event_count, int32_t thread_count, void* block,
                        size_t block_size) {
  if (mutex_count < 0 || event_count < 0 || thread_count < 0) return nullptr;
  // For 2 mutexes, 1 event and 1 thread: 144 + 2 * 56 + 112 + 72 = 440 bytes.
  size_t total = SIF_CONTEXT_SIZE(mutex_count, event_count, thread_count);
  unsigned char* base = nullptr;
  bool heap = false;
  if (block) {
    if (total > block_size) return nullptr;
    base = static_cast<unsigned char*>(block);
  } else {
    base = static_cast<unsigned char*>(calloc(1, total));
    if (!base) return nullptr;
    heap = true;
  }
  memset(base, 0, total);
  auto start = reinterpret_cast<uintptr_t>(base);
  // Rounds up to the next multiple of kAlign: with 8, a block at 0x1001 puts the header at 0x1008,
  // and one at 0x1008 stays where it is.
  auto* aligned = reinterpret_cast<unsigned char*>((start + kAlign - 1) / kAlign * kAlign);
  auto* c = new (aligned) sif_context();
  unsigned char* slots = aligned + kSlotsOffset;
  // The arrays lie back to back: mutexes, then events, then threads. The slot sizes equal the
  // sizes of the types, so each array starts aligned when the one before it does.
  c->mutexes = reinterpret_cast<sif_mutex*>(slots);
  c->events = reinterpret_cast<sif_event*>(slots + SIF_MUTEX_SLOT_SIZE * static_cast<size_t>(mutex_count));
  c->threads = reinterpret_cast<sif_thread*>(reinterpret_cast<unsigned char*>(c->events) +
                                             SIF_EVENT_SLOT_SIZE * static_cast<size_t>(event_count));
  c->mutex_count = mutex_count;
  c->event_count = event_count;
  c->thread_count = thread_count;
  c->heap_owned = heap ? 1 : 0;
  c->total_size = total;
  c->processor_count = platform_processor_count();
  unsigned char probe = 0;
  // Tries both sources once, so that creation fails here instead of handing out a context without
  // random bytes or a clock. A tick value of 0 counts as a failed read.
  if (platform_random_bytes(&probe, 1) != 0 || platform_monotonic_ticks() == 0) {
    if (heap) free(base);
    return nullptr;
  }
  c->random_provider = 1;
  c->counter_frequency = static_cast<int64_t>(PLATFORM_MONOTONIC_TICKS_PER_SECOND);
  // Comes last, so the failure paths above have no lock to undo and free just the block.
  if (platform_mutex_init(&c->lock) != 0) {
    if (heap) free(base);
    return nullptr;
  }
  return c;
}

void sif_destroy(sif_context* context) {
  if (!context) return;
  for (int32_t i = 0; i < context->event_count; ++i) {
    sif_event* e = &context->events[i];
    if (e->in_use) {
      platform_mutex_destroy(&e->lock);
      platform_cond_destroy(&e->cond);
    }
  }
  for (int32_t i = 0; i < context->mutex_count; ++i) {
    if (context->mutexes[i].in_use) platform_mutex_destroy(&context->mutexes[i].lock);
  }
  platform_mutex_destroy(&context->lock);
  // In a caller's block the header outlives this call; with 0 here, sif_random_bytes answers -1.
  context->random_provider = 0;
  if (context->heap_owned) {
    // calloc returns aligned memory, so a heap context starts its block.
    free(context);
  }
}

uint64_t sif_get_size(const sif_context* context) { return context ? context->total_size : 0; }

uint32_t sif_processor_count(const sif_context* context) { return context ? context->processor_count : 0; }

sif_mutex* sif_mutex_create(sif_context* context) {
  if (!context) return nullptr;
  context_guard g(context);
  for (int32_t i = 0; i < context->mutex_count; ++i) {
    sif_mutex* m = &context->mutexes[i];
    if (m->in_use) continue;
    // A failed init ends the search instead of trying the next slot; in_use is still 0, so the
    // slot stays free.
    if (platform_mutex_init(&m->lock) != 0) return nullptr;
    m->context = context;
    m->in_use = 1;
    return m;
  }
  return nullptr;
}

void sif_mutex_destroy(sif_mutex* mutex) {
  if (!mutex || !mutex->context) return;
  context_guard g(mutex->context);
  if (!mutex->in_use) return;
  platform_mutex_destroy(&mutex->lock);
  mutex->in_use = 0;
}

// The lock calls read the slot unchecked: the mutex must be non-null and in use.
void sif_mutex_lock(sif_mutex* mutex) { platform_mutex_lock(&mutex->lock); }

void sif_mutex_unlock(sif_mutex* mutex) { platform_mutex_unlock(&mutex->lock); }

bool sif_mutex_try_lock(sif_mutex* mutex) { return platform_mutex_try_lock(&mutex->lock); }

sif_context* sif_mutex_get_context(const sif_mutex* mutex) { return mutex ? mutex->context : nullptr; }

sif_event* sif_event_create(sif_context* context, uint32_t target_count) {
  if (!context) return nullptr;
  context_guard g(context);
  for (int32_t i = 0; i < context->event_count; ++i) {
    sif_event* e = &context->events[i];
    if (e->in_use) continue;
    if (platform_cond_init(&e->cond) != 0) return nullptr;
    if (platform_mutex_init(&e->lock) != 0) {
      // Undoes the first half, so a slot that stays free owns no system object.
      platform_cond_destroy(&e->cond);
      return nullptr;
    }
    e->context = context;
    e->in_use = 1;
    e->signal_count = 0;
    e->target_count = target_count;
    return e;
  }
  return nullptr;
}

void sif_event_destroy(sif_event* event) {
  if (!event || !event->context) return;
  context_guard g(event->context);
  if (!event->in_use) return;
  platform_mutex_destroy(&event->lock);
  platform_cond_destroy(&event->cond);
  event->in_use = 0;
  event->signal_count = 0;
}

void sif_event_lock(sif_event* event) { platform_mutex_lock(&event->lock); }

// Wakes on equality, not on "at least": with a target of 2 the second signal wakes a waiter and a
// third does not, so surplus signals cause no further wake-ups. The wake decision is made under
// the lock, but the condition is signalled after its release, so the event must not be destroyed
// before this call returns.
void sif_event_unlock(sif_event* event, int signal) {
  bool wake = false;
  if (signal) {
    event->signal_count += 1;
    wake = event->signal_count == event->target_count;
  }
  platform_mutex_unlock(&event->lock);
  if (wake) platform_cond_signal(&event->cond);
}

void sif_event_signal(sif_event* event) {
  sif_event_lock(event);
  sif_event_unlock(event, 1);
}

void sif_event_wait_locked(sif_event* event, int reset) {
  if (reset) event->signal_count = 0;
  // The loop tests the count again after each return, since a condition wait may end without a
  // signal. With a target of 0 it never waits.
  while (event->signal_count < event->target_count)
    platform_cond_wait(&event->cond, &event->lock, PLATFORM_NO_DEADLINE);
  event->signal_count = 0;
}

int sif_event_wait_timeout_locked(sif_event* event, int reset, uint32_t timeout_us) {
  // Whole milliseconds, rounded down: 2500 us gives 2 and a deadline 2000 us ahead, while 999 us
  // gives 0 and a deadline of now.
  uint64_t limit_ms = timeout_us / 1000u;
  int result = 0;
  if (reset) event->signal_count = 0;
  if (timeout_us == 0) {
    result = event->signal_count < event->target_count ? -1 : 0;
  } else {
    // An absolute deadline: early wake-ups do not restart the whole wait.
    uint64_t deadline_us = platform_monotonic_us() + limit_ms * 1000u;
    while (event->signal_count < event->target_count) {
      // A timeout counts only if the target is still missed: a last signal that arrives just as
      // the time runs out still gives 0.
      if (platform_cond_wait(&event->cond, &event->lock, deadline_us) != 0 &&
          event->signal_count < event->target_count) {
        result = -1;
        break;
      }
    }
  }
  event->signal_count = 0;
  return result;
}

void sif_event_wait(sif_event* event, int reset) {
  sif_event_lock(event);
  sif_event_wait_locked(event, reset);
  // Passes 0 so that giving the lock back does not count as a signal.
  sif_event_unlock(event, 0);
}

int sif_event_wait_timeout(sif_event* event, int reset, uint32_t timeout_us) {
  sif_event_lock(event);
  int result = sif_event_wait_timeout_locked(event, reset, timeout_us);
  sif_event_unlock(event, 0);
  return result;
}

sif_context* sif_event_get_context(const sif_event* event) { return event ? event->context : nullptr; }

int sif_thread_validate(const sif_context* context, sif_thread_entry entry, const sif_thread_options* options,
                        const char* name) {
  if (!context || !entry || !name) return -1;
  if (!options) return 0;
  if (options->priority_index < 0 || options->priority_index > 6) return -1;
  if (options->affinity_mask == SIF_AFFINITY_ANY) return 0;
  // Looks for one mask bit that belongs to an existing processor. With 4 processors, 0x12 passes
  // on bit 1, while 0x10 and 0 fail. The remainder keeps the shift below 32 on machines with more
  // processors.
  for (uint32_t i = 0; i < context->processor_count; ++i) {
    if (options->affinity_mask & (1u << (i % 32u))) return 0;
  }
  return -1;
}

sif_thread* sif_thread_create(sif_context* context, sif_thread_entry entry, const sif_thread_options* options,
                              const char* name, void* argument) {
  if (sif_thread_validate(context, entry, options, name) != 0) return nullptr;
  context_guard g(context);
  for (int32_t i = 0; i < context->thread_count; ++i) {
    sif_thread* t = &context->threads[i];
    if (t->in_use) continue;
    t->context = context;
    t->entry = entry;
    t->argument = argument;
    // Must precede the start: the platform settings point at this copy, and the new thread reads
    // it.
    platform_text_copy_zeroed(t->name, sizeof t->name, name);
    if (start_thread(t, options) != 0) {
      // Puts the slot back to its unused state, with a null context that makes a join return at
      // once.
      memset(static_cast<void*>(t), 0, sizeof *t);
      return nullptr;
    }
    t->in_use = 1;
    return t;
  }
  return nullptr;
}

// Waits before taking the context lock, so a thread that still needs that lock to finish can get
// it. The context is read first because the clearing wipes it from the slot. The handle and the
// name pointer are dead afterwards.
void sif_thread_join(sif_thread* thread) {
  if (!thread || !thread->context) return;
  platform_thread_join(&thread->handle);
  sif_context* context = thread->context;
  context_guard g(context);
  memset(static_cast<void*>(thread), 0, sizeof *thread);
}

// With equal names the lowest slot wins. A name longer than 31 characters matches nothing, as the
// slots keep shortened copies. The result is good only until that thread is joined.
sif_thread* sif_thread_find(sif_context* context, const char* name) {
  if (!context || !name) return nullptr;
  context_guard g(context);
  for (int32_t i = 0; i < context->thread_count; ++i) {
    sif_thread* t = &context->threads[i];
    if (t->in_use && strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

sif_context* sif_thread_get_context(const sif_thread* thread) { return thread ? thread->context : nullptr; }

const char* sif_thread_get_name(const sif_thread* thread) { return thread ? thread->name : nullptr; }

void sif_sleep(uint32_t milliseconds) { platform_sleep_ms(milliseconds); }

uint64_t sif_timestamp_us(const sif_context* context) {
  if (!context || context->counter_frequency <= 0) return 0;
  uint64_t counter = platform_monotonic_ticks();
  if (counter == 0) return 0;
  // The product needs 128 bits: at 10^9 ticks per second a 64-bit one would overflow after about
  // five hours. At that rate 2,500,000,000 ticks give 2,500,000 us.
  unsigned __int128 product = static_cast<unsigned __int128>(counter) * 1000000u;
  return static_cast<uint64_t>(product / static_cast<uint64_t>(context->counter_frequency));
}

uint64_t sif_system_time_us(const sif_context* context) {
  (void)context;
  return platform_wall_time_us();
}

int sif_random_bytes(sif_context* context, void* buffer, uint32_t size) {
  if (!context || !context->random_provider) return -1;
  return platform_random_bytes(buffer, size);
}

void* sif_heap_malloc(void*, size_t size) { return malloc(size); }

void sif_heap_free(void*, void* block) { free(block); }

}  // extern "C"
