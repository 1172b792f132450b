// Wake events, one-shot timers, wait sets and the waits over them.
#include <algorithm>
#include <vector>

#include "ipc_object.h"
#include "platform/clock.h"

namespace platform_win32 {

ipc_object::~ipc_object() { magic = 0; }

ipc_object* object_of(platform_handle_t handle) {
  if (handle == PLATFORM_INVALID_HANDLE || handle == 0) return nullptr;
  auto* object = reinterpret_cast<ipc_object*>(handle);
  return object->magic == ipc_object::kMagic ? object : nullptr;
}

platform_handle_t handle_of(ipc_object* object) { return reinterpret_cast<platform_handle_t>(object); }

DWORD remaining_ms(int32_t timeout_ms, uint64_t start_us) {
  if (timeout_ms < 0) return INFINITE;
  uint64_t spent_ms = (platform_monotonic_us() - start_us) / 1000u;
  return spent_ms >= static_cast<uint64_t>(timeout_ms) ? 0 : static_cast<DWORD>(timeout_ms - spent_ms);
}

namespace {

struct event_object : ipc_object {
  event_object() : ipc_object(ipc_kind::event) {}
  ~event_object() override {
    if (event) CloseHandle(event);
  }
  HANDLE signal() const override { return event; }
  bool readable() override { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
  HANDLE event = nullptr;
};

struct timer_object : ipc_object {
  timer_object() : ipc_object(ipc_kind::timer) {}
  ~timer_object() override {
    if (timer) CloseHandle(timer);
  }
  HANDLE signal() const override { return timer; }
  bool readable() override { return WaitForSingleObject(timer, 0) == WAIT_OBJECT_0; }
  HANDLE timer = nullptr;
};

// Membership is guarded by one lock for all sets, so that closing a handle
// can take it out of every set it is in.
SRWLOCK g_sets_lock = SRWLOCK_INIT;

struct wait_set_object;
std::vector<wait_set_object*>& all_sets() {
  static std::vector<wait_set_object*> sets;
  return sets;
}

constexpr int kSetDepth = 4;  // sets within sets, and no further: a loop of sets ends here

struct wait_set_object : ipc_object {
  wait_set_object() : ipc_object(ipc_kind::wait_set) {}
  HANDLE signal() const override { return nullptr; }
  bool readable() override { return readable_at(0); }
  bool readable_at(int depth) {
    if (depth >= kSetDepth) return false;
    for (ipc_object* member : members) {
      bool ready = member->kind == ipc_kind::wait_set ? static_cast<wait_set_object*>(member)->readable_at(depth + 1)
                                                      : member->readable();
      if (ready) return true;
    }
    return false;
  }
  std::vector<ipc_object*> members;
};

struct lock_shared {
  lock_shared() { AcquireSRWLockShared(&g_sets_lock); }
  ~lock_shared() { ReleaseSRWLockShared(&g_sets_lock); }
};
struct lock_exclusive {
  lock_exclusive() { AcquireSRWLockExclusive(&g_sets_lock); }
  ~lock_exclusive() { ReleaseSRWLockExclusive(&g_sets_lock); }
};

// One system object to wait on, and the caller's handle it stands for.
struct wait_entry {
  size_t index;
  ipc_object* object;
  HANDLE signal;
};

struct wait_list {
  wait_entry entries[MAXIMUM_WAIT_OBJECTS];
  size_t count = 0;
  bool overflow = false;

  void add(size_t index, ipc_object* object, int depth) {
    if (object->kind == ipc_kind::wait_set) {
      if (depth >= kSetDepth) return;
      for (ipc_object* member : static_cast<wait_set_object*>(object)->members) add(index, member, depth + 1);
      return;
    }
    HANDLE signal = object->signal();
    if (!signal) return;
    // The system refuses a handle listed twice; the first one reports it.
    for (size_t i = 0; i < count; ++i) {
      if (entries[i].signal == signal) return;
    }
    if (count == MAXIMUM_WAIT_OBJECTS) {
      overflow = true;
      return;
    }
    entries[count++] = wait_entry{index, object, signal};
  }
};

}  // namespace
}  // namespace platform_win32

using namespace platform_win32;

extern "C" {

void platform_handle_close(platform_handle_t* handle) {
  if (!handle) return;
  ipc_object* object = object_of(*handle);
  *handle = PLATFORM_INVALID_HANDLE;
  if (!object) return;
  {
    lock_exclusive lock;
    auto& sets = all_sets();
    for (wait_set_object* set : sets) {
      auto& members = set->members;
      members.erase(std::remove(members.begin(), members.end(), object), members.end());
    }
    if (object->kind == ipc_kind::wait_set) sets.erase(std::remove(sets.begin(), sets.end(), object), sets.end());
  }
  delete object;
}

platform_ipc_result_t platform_event_create(platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  auto* object = new event_object;
  object->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!object->event) {
    delete object;
    return PLATFORM_IPC_ERROR;
  }
  *out = handle_of(object);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_event_signal(platform_handle_t event) {
  auto* object = object_as<event_object>(event, ipc_kind::event);
  if (!object) return PLATFORM_IPC_INVALID;
  return SetEvent(object->event) ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
}

platform_ipc_result_t platform_event_reset(platform_handle_t event) {
  auto* object = object_as<event_object>(event, ipc_kind::event);
  if (!object) return PLATFORM_IPC_INVALID;
  return ResetEvent(object->event) ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
}

platform_ipc_result_t platform_timer_create(platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  auto* object = new timer_object;
  // Manual reset: an expired timer stays readable until it is set again.
  object->timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (!object->timer) {
    delete object;
    return PLATFORM_IPC_ERROR;
  }
  *out = handle_of(object);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_timer_set(platform_handle_t timer, uint64_t deadline_us) {
  auto* object = object_as<timer_object>(timer, ipc_kind::timer);
  if (!object) return PLATFORM_IPC_INVALID;
  // Due times are relative, in 100 ns units: the system's absolute ones follow
  // the wall clock, which may jump.
  constexpr int64_t kFarOff = INT64_C(1) << 60;
  uint64_t now = platform_monotonic_us();
  LARGE_INTEGER due;
  if (deadline_us == 0) {
    due.QuadPart = -kFarOff;  // setting clears a past expiry, cancelling keeps this one from coming
  } else {
    uint64_t wait_us = deadline_us > now ? deadline_us - now : 0;
    if (wait_us > static_cast<uint64_t>(kFarOff / 10)) wait_us = kFarOff / 10;
    due.QuadPart = wait_us == 0 ? -1 : -static_cast<int64_t>(wait_us * 10);
  }
  if (!SetWaitableTimer(object->timer, &due, 0, nullptr, nullptr, FALSE)) return PLATFORM_IPC_ERROR;
  if (deadline_us == 0 && !CancelWaitableTimer(object->timer)) return PLATFORM_IPC_ERROR;
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_wait_readable(const platform_handle_t* handles, size_t count, int32_t timeout_ms,
                                             size_t* ready) {
  if (!handles || count == 0 || count > PLATFORM_WAIT_MAX) return PLATFORM_IPC_INVALID;
  ipc_object* objects[PLATFORM_WAIT_MAX];
  for (size_t i = 0; i < count; ++i) {
    objects[i] = object_of(handles[i]);
    if (!objects[i]) return PLATFORM_IPC_ERROR;
  }
  uint64_t start = platform_monotonic_us();
  for (;;) {
    wait_list list;
    {
      lock_shared lock;
      for (size_t i = 0; i < count; ++i) {
        if (objects[i]->readable()) {
          if (ready) *ready = i;
          return PLATFORM_IPC_OK;
        }
      }
      for (size_t i = 0; i < count; ++i) list.add(i, objects[i], 0);
    }
    if (list.overflow) return PLATFORM_IPC_INVALID;
    DWORD wait_ms = remaining_ms(timeout_ms, start);
    if (wait_ms == 0) return PLATFORM_IPC_TIMED_OUT;
    if (list.count == 0) {
      // Nothing here can ever become readable (an empty set): just the time-out.
      Sleep(wait_ms);
      return PLATFORM_IPC_TIMED_OUT;
    }
    HANDLE signals[MAXIMUM_WAIT_OBJECTS];
    for (size_t i = 0; i < list.count; ++i) signals[i] = list.entries[i].signal;
    DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(list.count), signals, FALSE, wait_ms);
    if (woke == WAIT_TIMEOUT) {
      if (timeout_ms < 0) continue;
      return PLATFORM_IPC_TIMED_OUT;
    }
    if (woke >= WAIT_OBJECT_0 + list.count) return PLATFORM_IPC_ERROR;
    const wait_entry& entry = list.entries[woke - WAIT_OBJECT_0];
    // The wait itself consumed the event; nothing is left to look at.
    if (entry.object->kind == ipc_kind::event) {
      if (ready) *ready = entry.index;
      return PLATFORM_IPC_OK;
    }
    lock_shared lock;
    if (!entry.object->readable()) entry.object->settle();
  }
}

platform_ipc_result_t platform_wait_writable(platform_handle_t handle, int32_t timeout_ms) {
  ipc_object* object = object_of(handle);
  if (!object) return PLATFORM_IPC_INVALID;
  switch (object->kind) {
    case ipc_kind::pipe_end:
      return pipe_wait_writable(object, timeout_ms);
    case ipc_kind::socket:
      return socket_wait_writable(object, timeout_ms);
    default:
      return PLATFORM_IPC_INVALID;
  }
}

platform_ipc_result_t platform_wait_set_create(platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  auto* object = new wait_set_object;
  {
    lock_exclusive lock;
    all_sets().push_back(object);
  }
  *out = handle_of(object);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_wait_set_add(platform_handle_t set, platform_handle_t member) {
  auto* object = object_as<wait_set_object>(set, ipc_kind::wait_set);
  ipc_object* added = object_of(member);
  if (!object || !added || added == object) return PLATFORM_IPC_INVALID;
  lock_exclusive lock;
  auto& members = object->members;
  if (std::find(members.begin(), members.end(), added) == members.end()) members.push_back(added);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_wait_set_remove(platform_handle_t set, platform_handle_t member) {
  auto* object = object_as<wait_set_object>(set, ipc_kind::wait_set);
  if (!object) return PLATFORM_IPC_INVALID;
  ipc_object* removed = object_of(member);
  lock_exclusive lock;
  auto& members = object->members;
  members.erase(std::remove(members.begin(), members.end(), removed), members.end());
  return PLATFORM_IPC_OK;
}

}  // extern "C"
