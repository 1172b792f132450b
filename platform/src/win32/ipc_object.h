// The objects behind the IPC handles on Windows. A platform_handle_t is the
// address of one of these; each owns a Win32 object that the system signals
// when the handle may have become readable, and answers exactly whether it is.
#ifndef PLATFORM_WIN32_IPC_OBJECT_H
#define PLATFORM_WIN32_IPC_OBJECT_H

#include <winsock2.h>
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "platform/ipc.h"

namespace platform_win32 {

enum class ipc_kind : uint32_t { pipe_end, listener, event, timer, wait_set, socket };

struct ipc_object {
  explicit ipc_object(ipc_kind k) : kind(k) {}
  virtual ~ipc_object();
  ipc_object(const ipc_object&) = delete;
  ipc_object& operator=(const ipc_object&) = delete;

  // What a wait hands to the system: signalled whenever readable() may have
  // turned true. Null for a wait set, which stands for its members.
  virtual HANDLE signal() const = 0;
  // Whether a wait should report the handle now, checked without waiting.
  // For an event this consumes it, as the wait that reports it must.
  virtual bool readable() = 0;
  // Called when signal() woke a wait but readable() said no, so that the
  // same stale notice does not wake it again.
  virtual void settle() {}

  const ipc_kind kind;
  // Guarded by the registry's lock: the owner's reference and those of the
  // waits that use the object, and whether its owner closed it.
  uint32_t references = 1;
  bool closed = false;
};

// The object behind a live handle, or null when the handle is not one of
// ours, is closed, or is not of the wanted kind. Only handle_of's handles
// are found, so a stale one is never followed into freed memory.
ipc_object* object_of(platform_handle_t handle);
template <typename T>
T* object_as(platform_handle_t handle, ipc_kind kind) {
  ipc_object* object = object_of(handle);
  return object && object->kind == kind ? static_cast<T*>(object) : nullptr;
}
// Enters a new object in the registry and gives its handle.
platform_handle_t handle_of(ipc_object* object);

// Whether a pipe end or socket can take more data, within timeout_ms.
platform_ipc_result_t pipe_wait_writable(ipc_object* object, int32_t timeout_ms);
platform_ipc_result_t socket_wait_writable(ipc_object* object, int32_t timeout_ms);

// The system handle of a listener's newest waiting instance, so that tests
// can read the pipe's access list back; INVALID_HANDLE_VALUE when none.
HANDLE listener_instance_handle(platform_handle_t listener);

// Milliseconds left until deadline_us on the monotonic clock, for a wait of
// timeout_ms that started at start_us (INFINITE for a negative timeout).
DWORD remaining_ms(int32_t timeout_ms, uint64_t start_us);

}  // namespace platform_win32

#endif
