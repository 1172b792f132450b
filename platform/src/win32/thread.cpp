/*
 * Implements the platform's threads, mutexes and condition variables on the Win32 ones. The native
 * objects live inside the caller's opaque storage, so mutexes and conditions need no allocation
 * here. Starting a thread is a handshake: platform_thread_start lends the new thread a block on
 * its own stack and waits for an event, and trampoline copies what it needs, applies name and
 * priority, sets the event and only then runs the entry. platform_thread_join closes the handle
 * that the start stored.
 */
#include <windows.h>
#include <process.h>

#include <string>

#include "platform/clock.h"
#include "platform/thread.h"
#include "win32/system_function.h"
#include "win32/wide_text.h"

namespace {

// The native objects are placed in the public types' storage by a cast, so a public type that is
// too small or too loosely aligned must stop the build.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(platform_mutex_t) &&
                  alignof(CRITICAL_SECTION) <= alignof(platform_mutex_t),
              "mutex storage");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(platform_cond_t) &&
                  alignof(CONDITION_VARIABLE) <= alignof(platform_cond_t),
              "condition storage");
static_assert(sizeof(HANDLE) <= sizeof(platform_thread_t), "thread storage");

CRITICAL_SECTION* native(platform_mutex_t* mutex) { return reinterpret_cast<CRITICAL_SECTION*>(mutex->storage); }
CONDITION_VARIABLE* native(platform_cond_t* cond) { return reinterpret_cast<CONDITION_VARIABLE*>(cond->storage); }

// Indexed by the platform's priority from idle to time critical. The range check in trampoline
// guards the index, so the public values and this order must change together.
constexpr int kPriorityOf[7] = {
    THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
    THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL};

// Names threads where the system can (it came with later Windows versions).
void set_name(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once. Where the system lacks the function the pointer is null and threads stay
  // unnamed.
  static const auto set = platform_win32::system_function<SetDescription>(L"kernel32.dll", "SetThreadDescription");
  std::wstring wide;
  if (set && platform_win32::to_wide(name, &wide)) set(GetCurrentThread(), wide.c_str());
}

// Lives on the starting thread's stack until the new thread has taken what
// it needs, so that starting a thread allocates nothing of ours.
struct StartBlock {
  platform_thread_entry_t entry;
  void* argument;
  const char* name;
  int32_t priority;
  // Set by the new thread when it no longer needs the block.
  HANDLE running;
};

unsigned __stdcall trampoline(void* raw) {
  auto* block = static_cast<StartBlock*>(raw);
  // Entry and argument are used after the event is set, so they are copied out first; name and
  // priority are used up before it.
  platform_thread_entry_t entry = block->entry;
  void* argument = block->argument;
  if (block->name && *block->name) set_name(block->name);
  if (block->priority >= PLATFORM_THREAD_PRIORITY_IDLE && block->priority <= PLATFORM_THREAD_PRIORITY_TIME_CRITICAL) {
    (void)SetThreadPriority(GetCurrentThread(), kPriorityOf[block->priority]);
  }
  SetEvent(block->running);  // the block is gone after this
  entry(argument);
  return 0;
}

}  // namespace

extern "C" {

uint32_t platform_processor_count(void) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  // Counts the processors this process may run on, which can be fewer than the machine has. An
  // empty mask falls through to the system's count.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    uint32_t count = 0;
    // Each round clears the lowest set bit: 1011 becomes 1010, 1000 and 0, which counts three.
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1u;
}

int platform_mutex_init(platform_mutex_t* mutex) {
  InitializeCriticalSection(native(mutex));  // recursive by nature
  return 0;
}

void platform_mutex_destroy(platform_mutex_t* mutex) { DeleteCriticalSection(native(mutex)); }

void platform_mutex_lock(platform_mutex_t* mutex) { EnterCriticalSection(native(mutex)); }

// Also succeeds on the thread that already holds the mutex; each success needs its own unlock.
bool platform_mutex_try_lock(platform_mutex_t* mutex) { return TryEnterCriticalSection(native(mutex)) != FALSE; }

void platform_mutex_unlock(platform_mutex_t* mutex) { LeaveCriticalSection(native(mutex)); }

int platform_cond_init(platform_cond_t* cond) {
  InitializeConditionVariable(native(cond));
  return 0;
}

void platform_cond_destroy(platform_cond_t*) {}  // the system keeps nothing for it

// The caller must hold the mutex, which is released during the wait and held again on return. 0
// does not prove a signal, as wake-ups can be spurious, so the caller tests its condition in a
// loop.
int platform_cond_wait(platform_cond_t* cond, platform_mutex_t* mutex, uint64_t deadline_us) {
  DWORD timeout = INFINITE;
  if (deadline_us != PLATFORM_NO_DEADLINE) {
    uint64_t now = platform_monotonic_us();
    // Rounds up, so that 1 us left waits 1 ms rather than spinning on zero waits, and 1500 us
    // waits 2 ms. A deadline already past gives 0, which only polls.
    uint64_t left_ms = deadline_us > now ? (deadline_us - now + 999) / 1000 : 0;
    // INFINITE itself would never time out. A wait cut short by this limit returns 0 below, since
    // the deadline is still ahead.
    timeout = left_ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left_ms);
  }
  if (SleepConditionVariableCS(native(cond), native(mutex), timeout)) return 0;
  // The timer may end a wait a little before the monotonic clock reaches the
  // deadline: that counts as a wake-up, and the caller waits again.
  return GetLastError() == ERROR_TIMEOUT && platform_monotonic_us() >= deadline_us ? -1 : 0;
}

void platform_cond_signal(platform_cond_t* cond) { WakeConditionVariable(native(cond)); }

// The entry may already be running when the handle is stored, so it must not rely on *thread being
// filled in. On failure *thread is left untouched.
int platform_thread_start(platform_thread_t* thread, platform_thread_entry_t entry, void* argument,
                          const platform_thread_settings_t* settings) {
  if (!thread || !entry) return -1;
  StartBlock block{entry, argument, settings ? settings->name : nullptr,
                   settings ? settings->priority : PLATFORM_THREAD_PRIORITY_UNCHANGED, nullptr};
  block.running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!block.running) return -1;
  // 0 gives the program's default stack size.
  unsigned stack = 0;
  if (settings && settings->stack_size != 0) {
    stack = settings->stack_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(settings->stack_size);
  }
  // The size reserves the stack; the system rounds it up to its granularity.
  uintptr_t handle =
      _beginthreadex(nullptr, stack, trampoline, &block, stack ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == 0) {
    CloseHandle(block.running);
    return -1;
  }
  HANDLE native_thread = reinterpret_cast<HANDLE>(handle);
  // Both 0 and UINT32_MAX leave the affinity as inherited.
  if (settings && settings->affinity != 0 && settings->affinity != UINT32_MAX) {
    (void)SetThreadAffinityMask(native_thread, settings->affinity);
  }
  // Keeps block alive: returning earlier would let trampoline read a stack frame that is gone.
  WaitForSingleObject(block.running, INFINITE);
  CloseHandle(block.running);
  thread->storage = static_cast<uint64_t>(handle);
  return 0;
}

void platform_thread_join(platform_thread_t* thread) {
  if (!thread || thread->storage == 0) return;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(thread->storage));
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  // Marks the thread as joined, so a second join of the same object does nothing.
  thread->storage = 0;
}

}  // extern "C"
