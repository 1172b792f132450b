// What both back ends do alike with pipe names: check and copy them, and
// find one in the listing without regard to case.
#ifndef PLATFORM_PIPE_LOOKUP_H
#define PLATFORM_PIPE_LOOKUP_H

#include <string.h>

#include "platform/ipc.h"
#include "platform/text.h"

namespace platform_pipes {

// Opens a pipe, looking again every 10 ms of the clock (null: the system's)
// while it is busy: at most busy_waits waits of up to wait_ms each.
platform_ipc_result_t open_polling(const char* name, uint32_t busy_waits, uint32_t wait_ms,
                                   const platform_clock_t* clock, platform_handle_t* out);

// False, and nothing written, when text does not fit in size bytes.
inline bool copy_text(char* out, size_t size, const char* text) {
  if (strlen(text) + 1 > size) return false;
  platform_text_copy(out, size, text);
  return true;
}

// A name no pipe can carry: empty, dots only, or holding one of the
// system's path separators.
inline bool name_is_usable(const char* name, const char* separators) {
  if (!name || !*name || strpbrk(name, separators)) return false;
  return strspn(name, ".") != strlen(name);
}

// The first listed pipe whose name equals name without regard to case, as
// the listing spells it: OK, NOT_FOUND, NAME_TOO_LONG or the listing's error.
inline platform_ipc_result_t find_listed(const char* name, char* found, size_t size) {
  struct state_t {
    const char* wanted;
    char* found;
    size_t size;
    platform_ipc_result_t result;
  } state{name, found, size, PLATFORM_IPC_NOT_FOUND};
  platform_ipc_result_t listed = platform_pipe_list(
      [](const char* listed_name, void* user) {
        auto* s = static_cast<state_t*>(user);
        if (platform_text_compare_nocase(listed_name, s->wanted) != 0) return true;
        s->result = copy_text(s->found, s->size, listed_name) ? PLATFORM_IPC_OK : PLATFORM_IPC_NAME_TOO_LONG;
        return false;
      },
      &state);
  return listed == PLATFORM_IPC_OK ? state.result : listed;
}

}  // namespace platform_pipes

#endif
