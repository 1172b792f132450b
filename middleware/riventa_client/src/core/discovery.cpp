/*
 * Finds legacy trackers by three independent steps and hands each URL to the caller's receiver as
 * soon as it is built. The pipe scan and the service query both end in report_named, which lets
 * the transport veto a name, while the TCP step reports a host only after a connection to it
 * succeeds. A source that is absent or does not answer counts as an empty result; errors are kept
 * for names too long for a URL and for malformed service answers. Each step reads its own mask
 * bits, so it can also be called alone.
 */
#include "core/discovery.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/error_log.h"
#include "platform/clock.h"
#include "platform/ipc.h"
#include "platform/text.h"
#include "transport/transport.h"

// A macro, so that the logged file and line are those of the place that returns the error.
#define DISCOVERY_LOG(log, error, function) log_discovery_error((log), (error), __FILE__, (function), __LINE__)

namespace {

const char kQlpScheme[] = "ovren-qlp://";
const char kTcpScheme[] = "kuv-tcp://";
const char kPipePrefix[] = TRANSPORT_QLP_PIPE_PREFIX;
// sizeof counts the terminating zero, which must not take part in the prefix comparison.
constexpr size_t kPipePrefixLength = sizeof kPipePrefix - 1;
constexpr uint32_t kServiceRequest = 1;
constexpr uint32_t kServiceAnswerKind = 1;
constexpr uint32_t kServiceTimeoutMs = 1000;
// Two little-endian 32-bit numbers: the answer's kind at offset 0 and the count of names at offset
// 4.
constexpr size_t kServiceHeaderSize = 8;
constexpr size_t kAddressSize = 16;

// Hands the error back unchanged, so callers can log and return in one statement. Success, a null
// log and a log without a function write nothing.
discovery_error_t log_discovery_error(const discovery_log_t* log, discovery_error_t error, const char* file,
                                      const char* function, int line) {
  if (error != DISCOVERY_ERROR_NO_ERROR && log && log->log_func) {
    char text[LOG_ERROR_LINE_SIZE];
    log_format_error_line(text, sizeof text, file, line, discovery_error_string(error), static_cast<uint32_t>(error),
                          function);
    log->log_func(log->log_context, OVREN_LOG_LEVEL_ERROR, text);
  }
  return error;
}

// The format must hold exactly one string conversion. Lines longer than 255 characters are cut.
void log_debug(const discovery_log_t* log, const char* format, const char* value) {
  if (!log || !log->log_func) return;
  char text[256];
  snprintf(text, sizeof text, format, value);
  log->log_func(log->log_context, OVREN_LOG_LEVEL_DEBUG, text);
}

// Builds scheme + name (length characters) into url; false when the URL would
// reach DISCOVERY_URL_SIZE characters.
bool build_url(char* url, const char* scheme, const char* name, size_t length) {
  size_t scheme_length = strlen(scheme);
  if (scheme_length + length >= DISCOVERY_URL_SIZE) return false;
  memcpy(url, scheme, scheme_length);
  // The name is copied by length because a service name may have no terminator of its own.
  memcpy(url + scheme_length, name, length);
  url[scheme_length + length] = '\0';
  return true;
}

// Callers treat skipped like reported and go on; too_long makes them stop with an error.
enum class named_url_t { reported, skipped, too_long };

// Reports "ovren-qlp://" + name unless the transport would refuse to connect
// to it.
named_url_t report_named(const discovery_log_t* log, const char* name, size_t length, ovren_url_receiver_t receiver,
                         void* user_data) {
  char url[DISCOVERY_URL_SIZE];
  if (!build_url(url, kQlpScheme, name, length)) return named_url_t::too_long;
  if (transport_client_check_url(url) != TRANSPORT_ERROR_NO_ERROR) {
    log_debug(log, "Skipping tracker \"%s\": the transport cannot connect to a pipe of that name", url);
    return named_url_t::skipped;
  }
  // The URL lives in this function's stack buffer, so a receiver that wants to keep it must copy
  // it before returning.
  receiver(url, user_data);
  return named_url_t::reported;
}

// Assembled byte by byte, so neither host byte order nor alignment matters: bytes 2, 1, 0, 0 give
// 258.
uint32_t read_u32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool is_dotted_quad(const char* text) {
  int parts = 0;
  const char* p = text;
  while (true) {
    int digits = 0;
    unsigned value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      // Stopping at the fourth digit also keeps value far from overflow, however long the text is.
      if (++digits > 3) return false;
      ++p;
    }
    // A missing number fails here, as in "1..2.3" or after the last dot of "1.2.3.", and so does
    // 256.
    if (digits == 0 || value > 255) return false;
    ++parts;
    if (*p == '\0') return parts == 4;
    if (*p != '.' || parts == 4) return false;
    ++p;
  }
}

// Carries the scan's arguments and its result through the listing's single user pointer, as the
// callback captures nothing.
struct pipe_scan_t {
  const discovery_log_t* log;
  ovren_url_receiver_t receiver;
  void* user_data;
  discovery_error_t error;
};

}  // namespace

const char* discovery_error_string(discovery_error_t error) {
  static const platform_name_t kNames[] = {PLATFORM_NAMED(DISCOVERY_ERROR_NO_ERROR),
                                           PLATFORM_NAMED(DISCOVERY_ERROR_INTERNAL)};
  return platform_name_or_fallback<kNames>(static_cast<uint32_t>(error), "Undefined ovren error (0x%x).");
}

void discovery_network_tracker_address(const discovery_log_t* log, char* out, size_t size) {
  if (!out || size == 0) return;
  // Set first, so that the returns below leave an empty string, which callers read as "no
  // address".
  out[0] = '\0';
  const char* value = getenv(DISCOVERY_NETWORK_TRACKER_VARIABLE);
  if (!value || value[0] == '\0') return;
  // The length test guarantees that the copy below fits with its terminator: a buffer of 16 takes
  // at most 15 characters.
  if (strnlen(value, size) >= size || !is_dotted_quad(value)) {
    log_debug(log, "The network tracker address \"%.64s\" is not an IPv4 address; it is not probed", value);
    return;
  }
  memcpy(out, value, strlen(value) + 1);
}

discovery_error_t enumerate_OVRENprefixed_pipe_urls(const discovery_log_t* log, ovren_url_receiver_t receiver,
                                                    void* user_data, uint32_t mask) {
  if (!(mask & OVREN_DEVICE_MASK_LEGACY_PIPES) || !receiver) return DISCOVERY_ERROR_NO_ERROR;
  pipe_scan_t scan{log, receiver, user_data, DISCOVERY_ERROR_NO_ERROR};
  platform_ipc_result_t listed = platform_pipe_list(
      [](const char* name, void* user) {
        auto* s = static_cast<pipe_scan_t*>(user);
        // The prefix matches in any case, but the rest of the name goes into the URL as the pipe
        // spells it.
        if (platform_text_compare_nocase_n(name, kPipePrefix, kPipePrefixLength) != 0) return true;
        const char* rest = name + kPipePrefixLength;
        // Only a name too long for a URL ends the scan with an error; one the transport refuses is
        // passed over.
        if (report_named(s->log, rest, strlen(rest), s->receiver, s->user_data) == named_url_t::too_long) {
          s->error = DISCOVERY_ERROR_INTERNAL;
          return false;
        }
        return true;
      },
      &scan);
  // A folder that cannot be listed holds no pipes to report.
  (void)listed;
  return DISCOVERY_LOG(log, scan.error, "enumerate_OVRENprefixed_pipe_urls");
}

// The receiver must be non-null, since it is called without a check.
discovery_error_t discovery_report_service_answer(const discovery_log_t* log, const uint8_t* answer, size_t received,
                                                  ovren_url_receiver_t receiver, void* user_data) {
  static const char kName[] = "enumerate_ETDefaultPIPE_urls";
  if (!answer || received > DISCOVERY_SERVICE_ANSWER_SIZE) return DISCOVERY_ERROR_NO_ERROR;
  // The buffer is zero-filled, so a short answer reads as kind 0.
  uint8_t header[kServiceHeaderSize] = {0};
  // At most 8 bytes are taken. An answer of just 4 bytes with kind 1 reads as count 0, which calls
  // for 8 bytes, and so ends as an error below.
  memcpy(header, answer, received < kServiceHeaderSize ? received : kServiceHeaderSize);
  if (read_u32(header) != kServiceAnswerKind) return DISCOVERY_ERROR_NO_ERROR;
  // Held in 64 bits so that the size below cannot wrap. In 32 bits, a count of 8388608 times 512
  // would become 0 and pass for an empty list.
  uint64_t count = read_u32(header + 4);
  // The count is the service's word: only an answer that holds exactly its
  // names, and fits the buffer, is read.
  uint64_t expected = kServiceHeaderSize + DISCOVERY_SERVICE_NAME_SIZE * count;
  // Two names need 8 + 1024 = 1032 bytes, and the most that fit are seven, at 3592 bytes.
  if (expected != received || expected > DISCOVERY_SERVICE_ANSWER_SIZE) {
    return DISCOVERY_LOG(log, DISCOVERY_ERROR_INTERNAL, kName);
  }
  for (uint64_t i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(answer + kServiceHeaderSize + DISCOVERY_SERVICE_NAME_SIZE * i);
    // Bounded because a name may fill all 512 bytes without a terminator.
    size_t length = strnlen(name, DISCOVERY_SERVICE_NAME_SIZE);
    if (report_named(log, name, length, receiver, user_data) == named_url_t::too_long) {
      return DISCOVERY_LOG(log, DISCOVERY_ERROR_INTERNAL, kName);
    }
  }
  return DISCOVERY_ERROR_NO_ERROR;
}

discovery_error_t enumerate_ETDefaultPIPE_urls(const discovery_log_t* log, ovren_url_receiver_t receiver,
                                               void* user_data, uint32_t mask) {
  if (!(mask & OVREN_DEVICE_MASK_LEGACY_SERVICE) || !receiver) return DISCOVERY_ERROR_NO_ERROR;
  uint8_t request[4] = {kServiceRequest & 0xff, 0, 0, 0};
  // One byte of room more than an answer may have tells a longer one apart.
  uint8_t answer[DISCOVERY_SERVICE_ANSWER_SIZE + 1];
  memset(answer, 0, sizeof answer);
  size_t received = 0;
  // A failed or timed-out call is taken as no service present, not as an error.
  if (platform_pipe_call(DISCOVERY_SERVICE_PIPE, request, sizeof request, answer, sizeof answer, &received,
                         kServiceTimeoutMs) != PLATFORM_IPC_OK) {
    return DISCOVERY_ERROR_NO_ERROR;
  }
  // An oversized answer is dropped silently, unlike one within the limit whose size does not match
  // its count.
  if (received > DISCOVERY_SERVICE_ANSWER_SIZE) return DISCOVERY_ERROR_NO_ERROR;
  return discovery_report_service_answer(log, answer, received, receiver, user_data);
}

discovery_error_t enumerate_local_tcp_urls(const discovery_log_t* log, ovren_url_receiver_t receiver, void* user_data,
                                           uint32_t mask) {
  static const char kName[] = "enumerate_local_tcp_urls";
  if (!receiver) return DISCOVERY_ERROR_NO_ERROR;
  char hosts[2][kAddressSize];
  int host_count = 0;
  if (mask & OVREN_DEVICE_MASK_LOOPBACK) strcpy(hosts[host_count++], "127.0.0.1");
  if (mask & OVREN_DEVICE_MASK_LEGACY_SERVICE) {
    // Written into the next free row, which counts only if an address was found. At most one row
    // is taken by then, so the index stays within the array.
    discovery_network_tracker_address(log, hosts[host_count], sizeof hosts[host_count]);
    if (hosts[host_count][0] != '\0') ++host_count;
  }
  if (host_count == 0) return DISCOVERY_ERROR_NO_ERROR;

  char port[8];
  snprintf(port, sizeof port, "%u", static_cast<unsigned>(transport_get_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA)));
  platform_handle_t fds[2] = {PLATFORM_INVALID_HANDLE, PLATFORM_INVALID_HANDLE};
  for (int i = 0; i < host_count; ++i) {
    // Connections to both hosts are begun before either is waited for, so their waiting times
    // overlap.
    if (platform_socket_connect(hosts[i], port, PLATFORM_SOCKET_STREAM, &fds[i]) != PLATFORM_IPC_OK) {
      fds[i] = PLATFORM_INVALID_HANDLE;
    }
  }
  // Both probes share one wait of at most DISCOVERY_TCP_WAIT_MS.
  uint64_t deadline = platform_monotonic_us() + DISCOVERY_TCP_WAIT_MS * 1000u;
  discovery_error_t error = DISCOVERY_ERROR_NO_ERROR;
  for (int i = 0; i < host_count; ++i) {
    if (fds[i] == PLATFORM_INVALID_HANDLE) continue;
    uint64_t now = platform_monotonic_us();
    // Rounded up to whole milliseconds: 400 microseconds left give 1, not 0. Past the deadline the
    // wait is 0, which still recognises a connection completed while the first host was awaited.
    int32_t left = now >= deadline ? 0 : static_cast<int32_t>((deadline - now + 999) / 1000);
    // A socket also becomes writable when its connection fails, so the connect result must be
    // asked for as well.
    bool connected = platform_wait_writable(fds[i], left) == PLATFORM_IPC_OK &&
                     platform_socket_connect_result(fds[i]) == PLATFORM_IPC_OK;
    if (connected && error == DISCOVERY_ERROR_NO_ERROR) {
      char url[DISCOVERY_URL_SIZE];
      if (build_url(url, kTcpScheme, hosts[i], strlen(hosts[i]))) {
        receiver(url, user_data);
      } else {
        error = DISCOVERY_ERROR_INTERNAL;
      }
    }
    // Reached for each open handle even after an error, which is why the loop does not return
    // early.
    platform_handle_close(&fds[i]);
  }
  return DISCOVERY_LOG(log, error, kName);
}

discovery_error_t discovery_enumerate_devices(const discovery_log_t* log, ovren_url_receiver_t receiver,
                                              void* user_data, uint32_t mask) {
  discovery_error_t (*const steps[])(const discovery_log_t*, ovren_url_receiver_t, void*, uint32_t) = {
      enumerate_OVRENprefixed_pipe_urls, enumerate_ETDefaultPIPE_urls, enumerate_local_tcp_urls};
  // The mask is passed on whole; a step whose bits are not set returns success at once.
  for (auto step : steps) {
    discovery_error_t error = step(log, receiver, user_data, mask);
    if (error != DISCOVERY_ERROR_NO_ERROR) return DISCOVERY_LOG(log, error, "discovery_enumerate_devices");
  }
  return DISCOVERY_ERROR_NO_ERROR;
}
