/*
 * Supplies the client with the running executable's name, the process id, the list of local
 * runtimes and the error log lines. Paths arrive as UTF-8, are converted to UTF-16 units by
 * to_utf16 and are written out as little-endian bytes by write_part, with split_executable_path
 * choosing where to cut. Device listing passes each pipe name through visit_pipe, which turns
 * matching ones into URLs and notes in the shared listing_t when one is too long.
 */
#include "platform_specific.h"

#include <stdio.h>
#include <string.h>

#include "hxp/hxp_codec.h"
#include "platform/platform.h"
#include "transport/transport.h"

namespace hxp_client {
namespace {

constexpr size_t kUrlLimit = 512;
constexpr char kDeviceScheme[] = "ovren-hxp://";
constexpr uint32_t kReplacement = 0xFFFD;

// One code point from UTF-8; malformed bytes become U+FFFD one at a time.
uint32_t next_code_point(const unsigned char*& p, const unsigned char* end) {
  // The lead byte is consumed in every case, and the following bytes only on success. A bad
  // sequence thus advances by one byte, and the loop in to_utf16 cannot stall.
  unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them may lead. The line below rejects F5 and up, which this test would class as three-byte
  // leads.
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (lead >= 0xF5) extra = -1;
  if (extra < 0 || end - p < extra) return kReplacement;
  // Keeps the payload bits of the lead: five, four or three for one, two or three extra bytes. For
  // E2 82 AC the value goes 0x2, 0x82, 0x20AC.
  uint32_t value = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (p[i] & 0x3F);
  }
  static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, values past the Unicode range and surrogates. E0 80 80 decodes to 0,
  // below the 0x800 minimum for two extra bytes, and ends up as three U+FFFD.
  if (value < kMinimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
  p += extra;
  return value;
}

// UTF-16 units of a UTF-8 range.
size_t to_utf16(const char* text, size_t size, uint16_t* out, size_t room) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + size;
  size_t count = 0;
  while (p < end) {
    uint32_t value = next_code_point(p, end);
    if (value >= 0x10000) {
      // U+1F600 becomes 0xF600 here, then the pair D83D DE00.
      value -= 0x10000;
      if (count < room) out[count] = static_cast<uint16_t>(0xD800 + (value >> 10));
      if (count + 1 < room) out[count + 1] = static_cast<uint16_t>(0xDC00 + (value & 0x3FF));
      count += 2;
    } else {
      if (count < room) out[count] = static_cast<uint16_t>(value);
      ++count;
    }
  }
  return count;
}

// Writes units as little-endian bytes and a zero unit; false when they do
// not fit.
bool write_part(const uint16_t* units, size_t count, void* buffer, size_t capacity, uint64_t* length) {
  // Dividing the capacity avoids overflow in doubling the count. Three units need 8 bytes with the
  // terminator, and the length is then given as 6.
  if (!buffer || capacity / 2 < count + 1) return false;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i <= count; ++i) {
    uint16_t unit = i < count ? units[i] : 0;
    out[2 * i] = static_cast<uint8_t>(unit & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
  }
  if (length) *length = static_cast<uint64_t>(count) * 2u;
  return true;
}

// Carries the caller's receiver through the pipe listing and brings back why a visit ended early.
struct listing_t {
  const logging_custom_log_t* log;
  device_receiver_t receiver;
  void* user;
  bool too_long;
};

bool visit_pipe(const char* name, void* user) {
  auto* listing = static_cast<listing_t*>(user);
  const size_t prefix = strlen(TRANSPORT_HXP_PIPE_PREFIX);
  if (platform_text_compare_nocase_n(name, TRANSPORT_HXP_PIPE_PREFIX, prefix) != 0) return true;
  char url[kUrlLimit];
  // snprintf returns the length it wanted, so a result of 512 or more means the URL was cut. The
  // scheme takes 12 characters, which leaves 499 for the rest of the name.
  int written = snprintf(url, sizeof url, "%s%s", kDeviceScheme, name + prefix);
  if (written < 0 || static_cast<size_t>(written) >= kUrlLimit) {
    listing->too_long = true;
    return false;
  }
  // The URL is in a local buffer, so a receiver that wants to keep it must copy it.
  if (listing->receiver) listing->receiver(url, listing->user);
  return true;
}

}  // namespace

bool split_executable_path(const char* path, void* file_name, size_t file_name_capacity, uint64_t* file_name_length,
                           void* directory, size_t directory_capacity, uint64_t* directory_length) {
  if (!path || !*path) return false;
  size_t size = strlen(path);
  uint16_t units[kExecutablePathUnits];
  // Checks the whole path first, at most 259 units plus the terminator. Each part is a piece of
  // it, so the conversions below cannot overrun their array.
  if (to_utf16(path, size, units, kExecutablePathUnits) + 1 > kExecutablePathUnits) return false;
  const char* start = path;
  if (size >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    start += 2;
  }
  // For "C:\bin\app.exe" the drive is skipped, the directory becomes "\bin\" (10 bytes) and the
  // name "app" (6 bytes). Without a separator the directory is empty.
  const char* name = start;
  for (const char* c = start; *c; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  const char* end = path + size;
  const char* dot = nullptr;
  // The search starts at the file name, so dots in directories do not count. The last dot wins:
  // "a.b.exe" gives "a.b", and ".cfg" gives an empty name.
  for (const char* c = name; c < end; ++c) {
    if (*c == '.') dot = c;
  }
  const char* name_end = dot ? dot : end;

  uint16_t part[kExecutablePathUnits];
  size_t count = to_utf16(start, static_cast<size_t>(name - start), part, kExecutablePathUnits);
  // The directory is written before the name, so it may already be filled in when a name that does
  // not fit makes the call fail.
  if (!write_part(part, count, directory, directory_capacity, directory_length)) return false;
  count = to_utf16(name, static_cast<size_t>(name_end - name), part, kExecutablePathUnits);
  return write_part(part, count, file_name, file_name_capacity, file_name_length);
}

bool platform_get_executable_name(void* file_name, size_t file_name_capacity, uint64_t* file_name_length,
                                  void* directory, size_t directory_capacity, uint64_t* directory_length) {
  // UTF-8 takes at most three bytes per UTF-16 unit.
  char path[kExecutablePathUnits * 3 + 1];
  if (platform_executable_path(path, sizeof path, nullptr) != 0) return false;
  return split_executable_path(path, file_name, file_name_capacity, file_name_length, directory, directory_capacity,
                               directory_length);
}

uint32_t platform_get_process_id() { return platform_process_id(); }

hxp_error_t platform_enumerate_devices(const logging_custom_log_t* log, device_receiver_t receiver, void* user) {
  listing_t listing{log, receiver, user, false};
  // A pipe directory that cannot be listed holds no runtime.
  if (platform_pipe_list(visit_pipe, &listing) != PLATFORM_IPC_OK) return HXP_ERROR_NO_ERROR;
  if (listing.too_long) {
    return static_cast<hxp_error_t>(
        report_codec(log, "hxp", HXP_ERROR_INTERNAL, __FILE__, "platform_enumerate_devices", __LINE__));
  }
  return HXP_ERROR_NO_ERROR;
}

uint32_t report(const logging_custom_log_t* log, uint32_t code, const char* file, const char* function, int line) {
  // Zero is success and logs nothing, which lets callers wrap any result in REPORT.
  if (code == 0) return 0;
  tags tag_list{};
  log_make_tags(&tag_list, 0, "HXP", nullptr);
  return static_cast<uint32_t>(
      log_error_code(log, static_cast<int32_t>(code), hxp_error_enum_string(code), &tag_list, file, function, line));
}

// Takes codec error codes, whose texts come from hxp_error_string and not from the
// hxp_error_enum_string used by report; the two sets must not be mixed.
uint32_t report_codec(const logging_custom_log_t* log, const char* tag, uint32_t code, const char* file,
                      const char* function, int line) {
  if (code == 0) return 0;
  tags tag_list{};
  log_make_tags(&tag_list, 0, tag, nullptr);
  return static_cast<uint32_t>(
      log_error_code(log, static_cast<int32_t>(code), hxp_error_string(code), &tag_list, file, function, line));
}

}  // namespace hxp_client
