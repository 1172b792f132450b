// Wake events, one-shot timers, wait sets and the waits over them.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "ipc_object.h"
#include "platform/clock.h"

namespace platform_win32 {

ipc_object::~ipc_object() = default;

namespace {

// Live objects and wait-set membership share one lock, so that a handle
// closed on one thread while another waits on it goes out of every set at
// once and lives on until that wait lets go of it.
SRWLOCK g_lock = SRWLOCK_INIT;

std::unordered_set<ipc_object*>& live() {
  static std::unordered_set<ipc_object*> objects;
  return objects;
}

struct lock_shared {
  lock_shared() { AcquireSRWLockShared(&g_lock); }
  ~lock_shared() { ReleaseSRWLockShared(&g_lock); }
};
struct lock_exclusive {
  lock_exclusive() { AcquireSRWLockExclusive(&g_lock); }
  ~lock_exclusive() { ReleaseSRWLockExclusive(&g_lock); }
};

ipc_object* find_live(platform_handle_t handle) {
  auto* object = reinterpret_cast<ipc_object*>(handle);
  return handle != PLATFORM_INVALID_HANDLE && live().count(object) ? object : nullptr;
}

// Under the exclusive lock; true when the caller must delete the object.
bool drop_reference(ipc_object* object) { return --object->references == 0; }

}  // namespace

ipc_object* object_of(platform_handle_t handle) {
  lock_shared lock;
  return find_live(handle);
}

platform_handle_t handle_of(ipc_object* object) {
  lock_exclusive lock;
  live().insert(object);
  return reinterpret_cast<platform_handle_t>(object);
}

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
  ipc_object* doomed = nullptr;
  {
    lock_exclusive lock;
    ipc_object* object = find_live(*handle);
    *handle = PLATFORM_INVALID_HANDLE;
    if (!object) return;
    live().erase(object);
    auto& sets = all_sets();
    for (wait_set_object* set : sets) {
      auto& members = set->members;
      members.erase(std::remove(members.begin(), members.end(), object), members.end());
    }
    if (object->kind == ipc_kind::wait_set) sets.erase(std::remove(sets.begin(), sets.end(), object), sets.end());
    object->closed = true;
    if (drop_reference(object)) {
      doomed = object;
    } else if (HANDLE signal = object->signal()) {
      SetEvent(signal);  // a wait on another thread wakes, finds it closed and lets go
    }
  }
  delete doomed;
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

namespace {

// The references a wait holds, so that what it waits on outlives a close
// on another thread; released all at once, deleting what was closed.
struct held_objects {
  ipc_object* objects[2 * MAXIMUM_WAIT_OBJECTS];
  size_t count = 0;
  void hold(ipc_object* object) {  // under the exclusive lock
    ++object->references;
    objects[count++] = object;
  }
  void release() {
    ipc_object* doomed[2 * MAXIMUM_WAIT_OBJECTS];
    size_t dead = 0;
    {
      lock_exclusive lock;
      for (size_t i = 0; i < count; ++i) {
        if (drop_reference(objects[i])) doomed[dead++] = objects[i];
      }
    }
    count = 0;
    for (size_t i = 0; i < dead; ++i) delete doomed[i];
  }
};

// Checks the handles in order, without waiting: 1 with the first readable
// index, 0 when none is, -1 when one was closed meanwhile.
int first_readable(ipc_object* const* objects, size_t count, size_t* ready) {
  lock_shared lock;
  for (size_t i = 0; i < count; ++i) {
    if (objects[i]->closed) return -1;
    if (objects[i]->readable()) {
      *ready = i;
      return 1;
    }
  }
  return 0;
}

platform_ipc_result_t wait_once(ipc_object* const* objects, size_t count, uint64_t start, int32_t timeout_ms,
                                size_t* ready) {
  for (;;) {
    int found = first_readable(objects, count, ready);
    if (found != 0) return found > 0 ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
    wait_list list;
    held_objects members;
    {
      lock_exclusive lock;
      for (size_t i = 0; i < count; ++i) list.add(i, objects[i], 0);
      for (size_t i = 0; i < list.count; ++i) members.hold(list.entries[i].object);
    }
    platform_ipc_result_t result = PLATFORM_IPC_TIMED_OUT;
    DWORD wait_ms = remaining_ms(timeout_ms, start);
    if (list.overflow) {
      result = PLATFORM_IPC_INVALID;
    } else if (wait_ms == 0) {
      result = PLATFORM_IPC_TIMED_OUT;
    } else if (list.count == 0) {
      Sleep(wait_ms);  // nothing here can become readable (an empty set): just the time-out
    } else {
      HANDLE signals[MAXIMUM_WAIT_OBJECTS];
      for (size_t i = 0; i < list.count; ++i) signals[i] = list.entries[i].signal;
      DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(list.count), signals, FALSE, wait_ms);
      if (woke >= WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + list.count) {
        const wait_entry& entry = list.entries[woke - WAIT_OBJECT_0];
        lock_shared lock;
        if (entry.object->closed) {
          result = PLATFORM_IPC_ERROR;
        } else if (entry.object->kind == ipc_kind::event) {
          *ready = entry.index;  // the wait itself consumed the event
          result = PLATFORM_IPC_OK;
        } else {
          if (!entry.object->readable()) entry.object->settle();
          result = PLATFORM_IPC_WOULD_BLOCK;  // look again
        }
      } else if (woke != WAIT_TIMEOUT || timeout_ms < 0) {
        result = woke == WAIT_TIMEOUT ? PLATFORM_IPC_WOULD_BLOCK : PLATFORM_IPC_ERROR;
      }
    }
    members.release();
    if (result != PLATFORM_IPC_WOULD_BLOCK) return result;
  }
}

}  // namespace

platform_ipc_result_t platform_wait_readable(const platform_handle_t* handles, size_t count, int32_t timeout_ms,
                                             size_t* ready) {
  return platform_wait_readable_noting(handles, count, timeout_ms, ready, nullptr);
}

platform_ipc_result_t platform_wait_readable_noting(const platform_handle_t* handles, size_t count, int32_t timeout_ms,
                                                    size_t* ready, uint64_t* idle) {
  if (idle) *idle = 0;
  if (!handles || count == 0 || count > PLATFORM_WAIT_MAX) return PLATFORM_IPC_INVALID;
  ipc_object* objects[PLATFORM_WAIT_MAX];
  held_objects held;
  {
    lock_exclusive lock;
    for (size_t i = 0; i < count; ++i) {
      objects[i] = find_live(handles[i]);
      if (objects[i]) held.hold(objects[i]);
    }
  }
  size_t index = 0;
  bool all_live = held.count == count;
  platform_ipc_result_t result =
      all_live ? wait_once(objects, count, platform_monotonic_us(), timeout_ms, &index) : PLATFORM_IPC_ERROR;
  held.release();
  if (result == PLATFORM_IPC_OK && ready) *ready = index;
  // The handles are looked at in order until one is readable: those before
  // the one reported, or all of them when none was, were found empty.
  if (idle && (result == PLATFORM_IPC_OK || result == PLATFORM_IPC_TIMED_OUT)) {
    size_t empty = result == PLATFORM_IPC_OK ? index : count;
    *idle = empty >= 64 ? ~uint64_t{0} : (uint64_t{1} << empty) - 1;
  }
  return result;
}

platform_ipc_result_t platform_wait_writable(platform_handle_t handle, int32_t timeout_ms) {
  held_objects held;
  {
    lock_exclusive lock;
    if (ipc_object* object = find_live(handle)) held.hold(object);
  }
  if (held.count == 0) return PLATFORM_IPC_INVALID;
  ipc_object* object = held.objects[0];
  platform_ipc_result_t result = PLATFORM_IPC_INVALID;
  if (object->kind == ipc_kind::pipe_end) result = pipe_wait_writable(object, timeout_ms);
  if (object->kind == ipc_kind::socket) result = socket_wait_writable(object, timeout_ms);
  held.release();
  return result;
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

platform_ipc_result_t platform_wait_set_ready(platform_handle_t set, platform_handle_t* ready, size_t room,
                                              size_t* count) {
  auto* object = object_as<wait_set_object>(set, ipc_kind::wait_set);
  if (!object || !ready || !count || room == 0) return PLATFORM_IPC_INVALID;
  *count = 0;
  lock_shared lock;
  for (ipc_object* member : object->members) {
    if (*count == room) break;
    bool readable =
        member->kind == ipc_kind::wait_set ? static_cast<wait_set_object*>(member)->readable_at(1) : member->readable();
    // Members are live objects, whose handles are their addresses.
    if (readable) ready[(*count)++] = reinterpret_cast<platform_handle_t>(member);
  }
  return PLATFORM_IPC_OK;
}

}  // extern "C"
