// The service's log lines, its error names and its small utilities.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "hxis_log.h"

// Lines are cut at their buffer by design.
#pragma GCC diagnostic ignored "-Wformat-truncation"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/text.h"

// Builds log lines in fixed stack buffers and hands them to a caller-supplied callback. The
// formatting entry point and both receivers for foreign log sources end in the same writer, which
// adds the tag and thread id; a logger that is null or has no callback drops the line. The rest
// stands apart from logging: a per-thread lock marker kept by a two-mutex guard, UUID text, and
// process names cut out of image paths.
void hxis_log_write(const hxis_custom_log_t* logger, uint32_t level, const char* tag, const char* text) {
  if (!logger || !logger->log_func) return;
  char line[1024];
  std::snprintf(line, sizeof line, "[%s] [ThreadID=%llx] %s", tag ? tag : "",
                static_cast<unsigned long long>(hx_ipc_util::current_thread_id()), text ? text : "");
  logger->log_func(logger->log_context, level, line);
}

// Formats in two stages: the caller's message is cut at 511 characters, then wrapped with file,
// line and function before the writer adds its prefix. A forward slash is looked for only when the
// path has no backslash, so "C:\src\a.cpp" logs as "a.cpp".
void hxis_log(const hxis_custom_log_t* logger, uint32_t level, const char* tag, const char* file, const char* function,
              int line, const char* format, ...) {
  if (!logger || !logger->log_func || !file || !function) return;
  char message[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  const char* base = std::strrchr(file, '\\');
  if (!base) base = std::strrchr(file, '/');
  base = base ? base + 1 : file;
  char composed[1024];
  std::snprintf(composed, sizeof composed, "%s(%i): \"%s\" in function \"%s\"", base, line, message, function);
  hxis_log_write(logger, level, tag, composed);
}

// Levels 0 to 3 pass unchanged and 4 folds into debug (3). Anything higher, such as 7, becomes 0,
// so an unknown level shows up as an error.
static uint32_t map_level(uint32_t level) {
  if (level <= 3) return level;
  return level == 4 ? 3u : 0u;
}

void hxis_hxp_log_receiver(ovren_log_level_t level, void* user, const char*, const char* message, const tags*,
                           const logging_kvps*) {
  if (!user) return;
  hxis_log_write(static_cast<const hxis_custom_log_t*>(user), map_level(static_cast<uint32_t>(level)), "HXP", message);
}

void hxis_platmod_log_receiver(uint32_t level, const char* text, void* log_context) {
  if (!log_context) return;
  hxis_log_write(static_cast<const hxis_custom_log_t*>(log_context), map_level(level), "PLATMOD", text);
}

// The receiver installed here casts its user pointer back to a const hxis_custom_log_t, so user
// must point to one and stay valid while the context is in use.
void hxis_fill_log_context(hxis_log_context_t* context, const char* name, const void* user) {
  context->log_func = hxis_hxp_log_receiver;
  context->reserved = nullptr;
  context->subsystem = name;
  context->context = const_cast<void*>(user);
}

extern "C" const char* hxis_error_string(HXIS_ERROR error) {
  static const platform_name_t kNames[] = {
      PLATFORM_NAMED(HXIS_ERROR_NO_ERROR), PLATFORM_NAMED(HXIS_ERROR_INVALID_PARAMETER),
      PLATFORM_NAMED(HXIS_ERROR_ALLOCATION_FAILED), PLATFORM_NAMED(HXIS_ERROR_INTERNAL)};
  return platform_name_or_fallback<kNames>(error, "Undefined hxis error (0x%x).");
}

extern "C" bool hxis_is_command_request_name(const char* name) {
  static const char suffix[] = "_command_request";
  if (!name) return false;
  const char* first = std::strstr(name, suffix);
  // The first match must also end the name: "open_command_request" passes,
  // "open_command_request_v2" does not.
  return first && first[sizeof suffix - 1] == '\0';
}

namespace hx_ipc_util {
namespace {
// A flag, not a count: one clear resets it however many sets came before.
thread_local bool t_lock_acquired = false;
}  // namespace

// The marker is a thread-local of the language, ready without set-up.
void initialize() {}

bool is_any_lock_acquired() { return t_lock_acquired; }
bool set_lock_acquired() {
  t_lock_acquired = true;
  return true;
}
bool clear_lock_acquired() {
  t_lock_acquired = false;
  return true;
}

uint64_t current_thread_id() { return platform_current_thread_id(); }

bool create_uuid_string(char* buffer, uint64_t capacity) {
  if (!buffer) return false;
  // Zeroed before anything can fail, so a false return leaves an empty text. Success needs at
  // least 37 bytes, 36 characters and the terminator.
  std::memset(buffer, 0, capacity);
  char text[37];
  if (platform_uuid_v4_text(text, sizeof text) != 0) return false;
  if (capacity <= 36) return false;
  std::memcpy(buffer, text, sizeof text);
  return true;
}

// Locks a before b, so callers sharing a pair of mutexes must pass them in the same order or two
// threads can deadlock. The marker is set once both are held.
lock_both::lock_both(sif_mutex* mutex_a, sif_mutex* mutex_b) : mutex_a_(mutex_a), mutex_b_(mutex_b) {
  sif_mutex_lock(mutex_a_);
  sif_mutex_lock(mutex_b_);
  set_lock_acquired();
}

lock_both::~lock_both() {
  // Cleared while both mutexes are still held, then they are released in reverse order.
  clear_lock_acquired();
  sif_mutex_unlock(mutex_b_);
  sif_mutex_unlock(mutex_a_);
}
}  // namespace hx_ipc_util

// Room for a whole image path of the system's classic limit.
constexpr uint32_t kProcessPathCapacity = 260;

bool process_get_image_path_w(uint32_t process_id, wchar_t* buffer, uint32_t capacity) {
  return platform_process_image_path_w(process_id, buffer, capacity);
}

uint64_t process_get_name_w(uint32_t process_id, wchar_t* buffer, uint64_t capacity) {
  if (!buffer || capacity == 0) return 0;
  buffer[0] = L'\0';
  if (capacity < kProcessPathCapacity) return 0;
  if (!process_get_image_path_w(process_id, buffer, kProcessPathCapacity)) return 0;
  const wchar_t* name = platform_path_file_name_w(buffer);
  size_t length = std::wcslen(name);
  const wchar_t* dot = std::wcsrchr(name, L'.');
  // Only the last extension goes: "tool.v2.exe" gives "tool.v2", length 7. A name whose only dot
  // comes first, like ".tool", stays whole.
  if (dot && dot != name) length = static_cast<size_t>(dot - name);
  // The name may lie inside this same buffer, so the move must allow overlap.
  std::wmemmove(buffer, name, length);
  buffer[length] = L'\0';
  return length;
}

size_t process_get_name(uint32_t process_id, char* buffer, uint64_t capacity) {
  if (!buffer || capacity == 0) return 0;
  wchar_t wide[kProcessPathCapacity] = {};
  // The wide buffer holds 260 characters whatever the caller's capacity; a
  // capacity below that still names no process.
  process_get_name_w(process_id, wide, capacity < kProcessPathCapacity ? capacity : kProcessPathCapacity);
  size_t length = platform_wide_to_utf8(wide, buffer, capacity);
  buffer[capacity - 1] = '\0';
  return length;
}

int32_t text_compare_w(const wchar_t* a, const wchar_t* b, bool case_insensitive) {
  return platform_text_compare_w(a, b, case_insensitive);
}

void sleep_ms(uint32_t milliseconds) { platform_sleep_ms(milliseconds); }

int stub_return_zero() { return 0; }

const char* build_date_text() { return "May  6 2021"; }
