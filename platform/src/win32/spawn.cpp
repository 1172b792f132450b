/*
 * Starts child processes, waits for them and ends them, and holds the child's side of a polite
 * stop request. Parent and child meet on an event named after the child's process id:
 * platform_stop_watch creates it in the child, platform_child_stop sets it from the parent, and
 * platform_stop_requested polls it together with the console flag. A started child must end in
 * platform_child_release, which closes the process handle and frees the record.
 */
#include "platform/spawn.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "wide_text.h"

// Owns the process handle. While it is open the system does not reuse the pid, so the event name
// built from the pid keeps meaning this child.
struct platform_child_t {
  HANDLE process;
  DWORD pid;
  bool killed;
};

namespace {

// Set by a console interrupt; the parent's request arrives on a named event.
std::atomic<bool> g_console_stop{false};
// Null until platform_stop_watch succeeds in creating it; it is not closed here, so a request
// stays readable while the process runs.
HANDLE g_stop_event = nullptr;

// A child that was ended by platform_child_kill exits with this code.
constexpr UINT kKilledExitCode = 0xC000013A;

// Both sides build the name here, the parent from the child's pid and the child from its own, so
// the two must stay in step.
std::wstring stop_event_name(DWORD pid) { return L"Local\\ovren-stop-" + std::to_wstring(pid); }

// Quotes one argument so that the child's command-line parser gives it back
// unchanged: backslashes count only before a quote.
void append_quoted(std::wstring* line, const std::wstring& argument) {
  // An empty argument must be quoted as well, or it would vanish from the command line.
  if (!line->empty()) line->push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(argument);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // The backslashes before a quote are doubled and one more escapes the quote: one backslash and
    // a quote become three backslashes and a quote.
    if (c == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, L'\\');
  line->push_back(L'"');
}

// The prefix includes the '=', so "PATH=" matches "Path=x" but not "PATHEXT=x".
bool same_name(const std::wstring& entry, const std::wstring& prefix) {
  return entry.size() >= prefix.size() &&
         CompareStringOrdinal(entry.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The caller's environment block with the extra entries replacing
// same-named ones (names compare without regard to case there).
std::wstring environment_block(const char* const* extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(strings);
  }
  for (const char* const* add = extra; add && *add; ++add) {
    std::wstring wide;
    if (!platform_win32::to_wide(*add, &wide)) continue;
    const size_t equals = wide.find(L'=');
    // Extras without a name are skipped. The system's own entries such as "=C:=C:\dir" begin with
    // '=' and stay as they were copied.
    if (equals == std::wstring::npos || equals == 0) continue;
    const std::wstring prefix = wide.substr(0, equals + 1);
    bool replaced = false;
    for (std::wstring& entry : entries) {
      if (same_name(entry, prefix)) {
        entry = wide;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(wide);
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block.append(entry);
    block.push_back(L'\0');
  }
  // Each entry has its own zero; this further one ends the block.
  block.push_back(L'\0');
  return block;
}

// The system calls this on a thread of its own, hence the atomic flag. TRUE marks the event as
// handled, so the default handler that would end the process does not run.
BOOL WINAPI on_console_stop(DWORD) {
  g_console_stop.store(true);
  return TRUE;
}

}  // namespace

extern "C" {

platform_child_t* platform_child_start(const char* path, const char* const* arguments, size_t count,
                                       const char* const* environment) {
  if (!path || (count > 0 && !arguments)) return nullptr;
  std::wstring program;
  if (!platform_win32::to_wide(path, &program)) return nullptr;
  std::wstring line;
  append_quoted(&line, program);
  for (size_t i = 0; i < count; ++i) {
    std::wstring argument;
    if (!arguments[i] || !platform_win32::to_wide(arguments[i], &argument)) return nullptr;
    append_quoted(&line, argument);
  }
  std::wstring block = environment_block(environment);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  // CreateProcessW may write into the command line, so it gets the string's own buffer. The flag
  // tells it that the block is UTF-16.
  if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, &block[0],
                      nullptr, &startup, &info)) {
    return nullptr;
  }
  CloseHandle(info.hThread);
  auto* child = new (std::nothrow) platform_child_t{info.hProcess, info.dwProcessId, false};
  if (!child) {
    // Without a record nobody could wait for the child or stop it, so it is not left running.
    TerminateProcess(info.hProcess, kKilledExitCode);
    CloseHandle(info.hProcess);
  }
  return child;
}

uint32_t platform_child_id(const platform_child_t* child) { return child ? child->pid : 0; }

platform_child_status_t platform_child_wait(platform_child_t* child, uint32_t timeout_ms, int* exit_code) {
  if (!child) return PLATFORM_CHILD_ERROR;
  const DWORD waited = WaitForSingleObject(child->process, timeout_ms);
  if (waited == WAIT_TIMEOUT) return PLATFORM_CHILD_RUNNING;
  DWORD code = 0;
  if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(child->process, &code)) return PLATFORM_CHILD_ERROR;
  // A child ended by platform_child_kill reports KILLED and leaves exit_code untouched.
  if (child->killed) return PLATFORM_CHILD_KILLED;
  if (exit_code) *exit_code = static_cast<int>(code);
  return PLATFORM_CHILD_EXITED;
}

void platform_child_stop(platform_child_t* child) {
  if (!child || WaitForSingleObject(child->process, 0) == WAIT_OBJECT_0) return;
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, stop_event_name(child->pid).c_str());
  // A child that has not called platform_stop_watch has no event to open and is ended at once.
  if (!event) {
    platform_child_kill(child);
    return;
  }
  SetEvent(event);
  CloseHandle(event);
}

void platform_child_kill(platform_child_t* child) {
  if (!child || WaitForSingleObject(child->process, 0) == WAIT_OBJECT_0) return;
  // The flag is set only when the termination was accepted, so a child that ended by itself keeps
  // its own exit code.
  if (TerminateProcess(child->process, kKilledExitCode)) child->killed = true;
}

void platform_child_release(platform_child_t* child) {
  if (!child) return;
  // Releasing a running child ends it. Termination is asynchronous, so the wait makes sure that
  // the process is gone on return.
  platform_child_kill(child);
  WaitForSingleObject(child->process, INFINITE);
  CloseHandle(child->process);
  delete child;
}

int platform_stop_watch(void) {
  if (!g_stop_event) {
    // Manual reset: once set, the event stays set, and polling it does not use the request up.
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, stop_event_name(GetCurrentProcessId()).c_str());
    if (!g_stop_event) return -1;
  }
  return SetConsoleCtrlHandler(on_console_stop, TRUE) ? 0 : -1;
}

bool platform_stop_requested(void) {
  if (g_console_stop.load()) return true;
  return g_stop_event && WaitForSingleObject(g_stop_event, 0) == WAIT_OBJECT_0;
}

}  // extern "C"
