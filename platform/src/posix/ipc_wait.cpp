/*
 * Builds events, timers and wait sets on Linux descriptors and waits for handles to become ready.
 * An event is an eventfd and a timer a timerfd, so both turn readable when they fire and can be
 * waited on beside sockets. The blocking waits share one poll helper that keeps the caller's
 * timeout across signals. A wait set is an epoll descriptor, itself readable while a member is
 * ready: wait on it like any other handle, then collect the ready members without blocking.
 */
#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "posix/handle.h"

namespace {

uint64_t now_ms() { return platform_monotonic_us() / 1000u; }

// The idle result is a uint64_t in which bit i stands for handles[i], so a larger limit would
// shift out of range.
static_assert(PLATFORM_WAIT_MAX <= 64, "one bit a handle");

// A negative timeout waits without end and 0 only looks; neither needs a deadline. A positive one
// does, since a signal cuts poll short: 500 ms interrupted after 200 waits 300 more, not another
// 500.
platform_ipc_result_t wait_for(pollfd* fds, size_t count, int32_t timeout_ms) {
  uint64_t deadline = timeout_ms > 0 ? now_ms() + static_cast<uint64_t>(timeout_ms) : 0;
  int32_t wait_ms = timeout_ms;
  for (;;) {
    int rc = poll(fds, count, wait_ms);
    if (rc > 0) return PLATFORM_IPC_OK;
    if (rc == 0) return PLATFORM_IPC_TIMED_OUT;
    if (errno != EINTR) return PLATFORM_IPC_ERROR;
    if (timeout_ms > 0) {
      uint64_t now = now_ms();
      wait_ms = now >= deadline ? 0 : static_cast<int32_t>(deadline - now);
    }
  }
}

}  // namespace

using posix::fd_of;
using posix::handle_of;

extern "C" {

platform_ipc_result_t platform_event_create(platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return PLATFORM_IPC_ERROR;
  *out = handle_of(fd);
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_event_signal(platform_handle_t handle) {
  int fd = fd_of(handle);
  uint64_t one = 1;
  for (;;) {
    if (write(fd, &one, sizeof(one)) == sizeof(one)) return PLATFORM_IPC_OK;
    if (errno == EINTR) continue;
    // A saturated counter is still signalled.
    return errno == EAGAIN ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
  }
}

// One read returns the whole count and zeroes it, so a single reset clears many signals. EAGAIN
// means the count was already 0, which is the wanted state.
platform_ipc_result_t platform_event_reset(platform_handle_t handle) {
  int fd = fd_of(handle);
  uint64_t count = 0;
  for (;;) {
    if (read(fd, &count, sizeof(count)) == sizeof(count)) return PLATFORM_IPC_OK;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
  }
}

platform_ipc_result_t platform_timer_create(platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return PLATFORM_IPC_ERROR;
  *out = handle_of(fd);
  return PLATFORM_IPC_OK;
}

// deadline_us is an absolute CLOCK_MONOTONIC time, not a delay; one already past fires at once,
// and 0 disarms the timer. With no interval set it fires once. 2500000 becomes 2 s and 500000000
// ns.
platform_ipc_result_t platform_timer_set(platform_handle_t handle, uint64_t deadline_us) {
  int fd = fd_of(handle);
  if (fd < 0) return PLATFORM_IPC_INVALID;
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(deadline_us / 1000000u);
  when.it_value.tv_nsec = static_cast<long>(deadline_us % 1000000u) * 1000;
  return timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) == 0 ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
}

platform_ipc_result_t platform_wait_readable(const platform_handle_t* handles, size_t count, int32_t timeout_ms,
                                             size_t* ready) {
  return platform_wait_readable_noting(handles, count, timeout_ms, ready, nullptr);
}

platform_ipc_result_t platform_wait_readable_noting(const platform_handle_t* handles, size_t count, int32_t timeout_ms,
                                                    size_t* ready, uint64_t* idle) {
  if (idle) *idle = 0;
  if (!handles || count == 0 || count > PLATFORM_WAIT_MAX) return PLATFORM_IPC_INVALID;
  pollfd polled[PLATFORM_WAIT_MAX];
  for (size_t i = 0; i < count; ++i) polled[i] = pollfd{fd_of(handles[i]), POLLIN, 0};
  platform_ipc_result_t result = wait_for(polled, count, timeout_ms);
  // After a timeout all handles were idle: a count of 3 gives 8 - 1 = 7, three set bits. Shifting
  // by 64 would be undefined, hence the separate full mask.
  if (result == PLATFORM_IPC_TIMED_OUT && idle) *idle = count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  if (result != PLATFORM_IPC_OK) return result;
  // One poll looked at every handle: what it found empty is told as well.
  uint64_t found_idle = 0;
  size_t first = count;
  for (size_t i = 0; i < count; ++i) {
    // Hang-ups and errors count as ready too, so the caller's next read meets them. With only
    // handles[1] of three ready, *ready is 1 and *idle is 5.
    if (!polled[i].revents) {
      found_idle |= uint64_t{1} << i;
    } else if (first == count) {
      if (polled[i].revents & POLLNVAL) return PLATFORM_IPC_ERROR;
      first = i;
    }
  }
  if (first == count) return PLATFORM_IPC_ERROR;
  if (ready) *ready = first;
  if (idle) *idle = found_idle;
  return PLATFORM_IPC_OK;
}

platform_ipc_result_t platform_wait_writable(platform_handle_t handle, int32_t timeout_ms) {
  int fd = fd_of(handle);
  if (fd < 0) return PLATFORM_IPC_INVALID;
  pollfd polled{fd, POLLOUT, 0};
  platform_ipc_result_t result = wait_for(&polled, 1, timeout_ms);
  if (result != PLATFORM_IPC_OK) return result;
  return (polled.revents & POLLOUT) ? PLATFORM_IPC_OK : PLATFORM_IPC_ERROR;
}

platform_ipc_result_t platform_wait_set_create(platform_handle_t* out) {
  if (!out) return PLATFORM_IPC_INVALID;
  int fd = epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return PLATFORM_IPC_ERROR;
  *out = handle_of(fd);
  return PLATFORM_IPC_OK;
}

// Without EPOLLET a member is reported again on later looks until it is drained. Adding it twice
// is accepted.
platform_ipc_result_t platform_wait_set_add(platform_handle_t set, platform_handle_t member) {
  int set_fd = fd_of(set);
  int fd = fd_of(member);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  if (epoll_ctl(set_fd, EPOLL_CTL_ADD, fd, &event) == 0 || errno == EEXIST) return PLATFORM_IPC_OK;
  return PLATFORM_IPC_ERROR;
}

// Remove a member before closing it: a closed descriptor gives EBADF and so an error, while one
// that is not in the set is accepted.
platform_ipc_result_t platform_wait_set_remove(platform_handle_t set, platform_handle_t member) {
  int set_fd = fd_of(set);
  int fd = fd_of(member);
  if (epoll_ctl(set_fd, EPOLL_CTL_DEL, fd, nullptr) == 0 || errno == ENOENT) return PLATFORM_IPC_OK;
  return PLATFORM_IPC_ERROR;
}

// Does not wait: with nothing ready it returns PLATFORM_IPC_OK and a *count of 0. One call yields
// at most PLATFORM_WAIT_MAX members, even if room is larger.
platform_ipc_result_t platform_wait_set_ready(platform_handle_t set, platform_handle_t* ready, size_t room,
                                              size_t* count) {
  int set_fd = fd_of(set);
  if (set_fd < 0 || !ready || !count || room == 0) return PLATFORM_IPC_INVALID;
  *count = 0;
  epoll_event events[PLATFORM_WAIT_MAX];
  int asked = room < PLATFORM_WAIT_MAX ? static_cast<int>(room) : static_cast<int>(PLATFORM_WAIT_MAX);
  int got;
  do {
    got = epoll_wait(set_fd, events, asked, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return PLATFORM_IPC_INVALID;
  for (int i = 0; i < got; ++i) ready[i] = handle_of(events[i].data.fd);
  *count = static_cast<size_t>(got);
  return PLATFORM_IPC_OK;
}

}  // extern "C"
