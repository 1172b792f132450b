// The service's log lines and the small utilities of its own.
#ifndef HXIS_SRC_HXIS_LOG_H
#define HXIS_SRC_HXIS_LOG_H

#include <cstddef>
#include <cstdint>

#include "hxis/hxis.h"
#include "logging/log_format.h"
#include "logging/log_limit.h"
#include "sif/sif.h"

enum : uint32_t { HXIS_LEVEL_ERROR = 0, HXIS_LEVEL_WARNING = 1, HXIS_LEVEL_INFO = 2, HXIS_LEVEL_DEBUG = 3 };

void hxis_log(const hxis_custom_log_t* logger, uint32_t level, const char* tag, const char* file, const char* function,
              int line, const char* format, ...) __attribute__((format(printf, 7, 8)));
void hxis_log_write(const hxis_custom_log_t* logger, uint32_t level, const char* tag, const char* text);
void hxis_hxp_log_receiver(ovren_log_level_t level, void* user, const char* ignored, const char* message,
                           const tags* tag_list, const logging_kvps* pairs);
void hxis_platmod_log_receiver(uint32_t level, const char* text, void* log_context);
void hxis_fill_log_context(hxis_log_context_t* context, const char* name, const void* user);

#define HXIS_LOG(logger, level, tag, ...) \
  hxis_log((logger), (level), (tag), __FILE_NAME__, __func__, __LINE__, __VA_ARGS__)

// A line that a peer can make repeat without end, under the verdict of its
// log_limit_t: held lines are counted, and the first line written after them
// says how many it stands for. The _AT form names the writing function.
#define HXIS_LOG_LIMITED_AT(verdict, count, logger, level, tag, function, format, ...)                                 \
  do {                                                                                                                 \
    if ((verdict) == LOG_LIMIT_WRITE)                                                                                  \
      hxis_log((logger), (level), (tag), __FILE_NAME__, (function), __LINE__, format, ##__VA_ARGS__);                  \
    else if ((verdict) == LOG_LIMIT_WRITE_COUNT)                                                                       \
      hxis_log((logger), (level), (tag), __FILE_NAME__, (function), __LINE__, format " (%u times in the last second)", \
               ##__VA_ARGS__, (count));                                                                                \
  } while (0)
#define HXIS_LOG_LIMITED(verdict, count, logger, level, tag, format, ...) \
  HXIS_LOG_LIMITED_AT(verdict, count, logger, level, tag, __func__, format, ##__VA_ARGS__)

namespace hx_ipc_util {
void initialize();
bool is_any_lock_acquired();
bool set_lock_acquired();
bool clear_lock_acquired();
uint64_t current_thread_id();
bool create_uuid_string(char* buffer, uint64_t capacity);

class lock_both {
 public:
  lock_both(sif_mutex* mutex_a, sif_mutex* mutex_b);
  ~lock_both();
  lock_both(const lock_both&) = delete;
  lock_both& operator=(const lock_both&) = delete;

 private:
  sif_mutex* mutex_a_;
  sif_mutex* mutex_b_;
};
}  // namespace hx_ipc_util

// A client process's name: its executable's file name without folder and
// extension, at most 260 characters (wide text as platform/text.h gives it);
// 0 and an empty text when the process cannot be looked at or the capacity
// is below 260.
uint64_t process_get_name_w(uint32_t process_id, wchar_t* buffer, uint64_t capacity);
size_t process_get_name(uint32_t process_id, char* buffer, uint64_t capacity);
bool process_get_image_path_w(uint32_t process_id, wchar_t* buffer, uint32_t capacity);
// Small utilities that the service offers and nothing of the library calls.
int32_t text_compare_w(const wchar_t* a, const wchar_t* b, bool case_insensitive);
void sleep_ms(uint32_t milliseconds);
int stub_return_zero();
const char* build_date_text();

#endif
