// Local discovery against real pipes and loopback sockets: the simulated
// tracker's "OVREN-" pipe, a stand-in of the older service on
// "ETDefaultPIPE" and loopback listeners on the legacy tracker port.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/discovery.h"
#include "core/internal.h"
#include "core_fixture.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "sim_tracker/sim_tracker.h"
#include "testsupport/pipe_directory.h"
#include "transport/transport.h"

namespace {

// Collects what one enumeration produces. The same object is the user pointer of the URL callback
// and the context of the log callback, and any level other than error lands in debug.
struct Found {
  std::vector<std::string> urls;
  std::vector<std::string> debug;
  std::vector<std::string> errors;
  static void receive(const char* url, void* user) { static_cast<Found*>(user)->urls.push_back(url); }
  static void log(void* context, ovren_log_level_t level, const char* text) {
    auto* self = static_cast<Found*>(context);
    (level == OVREN_LOG_LEVEL_ERROR ? self->errors : self->debug).push_back(text);
  }
  // The returned log holds the address of this object, so the Found has to stay in place for as
  // long as the log is used.
  discovery_log_t record() { return discovery_log_t{this, log}; }
};

// Answers one request on "ETDefaultPIPE" with the given bytes.
class ServicePipe {
 public:
  // The pipe is listening before the thread starts and before the constructor returns, so a test
  // may start its enumeration at once without racing the server.
  explicit ServicePipe(std::vector<uint8_t> answer) : answer_(std::move(answer)) {
    platform_pipe_listener_init(&listener_);
    EXPECT_EQ(platform_pipe_listen(DISCOVERY_SERVICE_PIPE, 1, &listener_), PLATFORM_IPC_OK);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread uses listener_, so it is joined before the listener is closed. Each of its waits is
  // limited to 3000 ms, so the join also ends when no caller ever connects.
  ~ServicePipe() {
    thread_.join();
    platform_pipe_listener_close(&listener_);
  }
  // The bytes the caller sent. They are assigned before the answer goes out, so a test can look at
  // them once the enumeration has returned with that answer.
  std::vector<uint8_t> request;

 private:
  // Handles a single connection: accept, one request, one answer. A failed accept step ends the
  // thread quietly and leaves request empty, which the test then sees as a missing result.
  void serve() {
    size_t ready = 0;
    // Waiting with a limit before the accept turns a caller that never comes into a failed
    // expectation instead of a hanging test.
    if (platform_wait_readable(&listener_.handle, 1, 3000, &ready) != PLATFORM_IPC_OK) return;
    platform_handle_t fd = PLATFORM_INVALID_HANDLE;
    if (platform_pipe_accept(listener_.handle, &fd) != PLATFORM_IPC_OK) return;
    uint8_t buffer[64];
    size_t length = 0;
    // The answer is sent only after a request has arrived. A caller that connects and says nothing
    // gets no bytes back.
    if (platform_wait_readable(&fd, 1, 3000, &ready) == PLATFORM_IPC_OK &&
        platform_pipe_receive(fd, buffer, sizeof buffer, &length) == PLATFORM_IPC_OK) {
      request.assign(buffer, buffer + length);
      platform_pipe_send(fd, answer_.data(), answer_.size());
    }
    // The caller closes after its answer.
    platform_wait_readable(&fd, 1, 3000, &ready);
    platform_handle_close(&fd);
  }
  std::vector<uint8_t> answer_;
  platform_pipe_listener_t listener_;
  // Started in the constructor body, after answer_ and listener_, which it reads, have been set
  // up.
  std::thread thread_;
};

// Builds an answer as an 8-byte header, kind then count, followed by one 512-byte field for each
// name. The count is taken as given and not from names, so tests can make the two disagree. Two
// names give 8 + 2 x 512 = 1032 bytes.
std::vector<uint8_t> service_answer(uint32_t kind, uint32_t count, const std::vector<std::string>& names) {
  std::vector<uint8_t> bytes(8 + 512 * names.size(), 0);
  // Both numbers are written lowest byte first whatever the host's byte order: a count of
  // 0x00800000 becomes the bytes 00 00 80 00.
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<uint8_t>(kind >> (8 * i));
    bytes[4 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  for (size_t n = 0; n < names.size(); ++n) {
    // A shorter name is ended by the zeros the vector was filled with. A name of 512 characters
    // fills its field and leaves no terminator, which the table of answers relies on.
    memcpy(&bytes[8 + 512 * n], names[n].data(), names[n].size() < 512 ? names[n].size() : 512);
  }
  return bytes;
}

// A loopback listener on the legacy tracker port for the test's lifetime.
class LoopbackListener {
 public:
  LoopbackListener() {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
    // number picked comes back in port_ and is then made the port that the legacy service uses.
    EXPECT_EQ(platform_socket_bind_loopback(0, PLATFORM_SOCKET_STREAM, &fd_, &port_), PLATFORM_IPC_OK);
    transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, port_);
  }
  ~LoopbackListener() {
    // The port setting outlives this object, so it is put back to 0 here; otherwise later tests
    // would go on using a port that no longer belongs to them.
    transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, 0);
    platform_handle_close(&fd_);
  }
  // Closes the listener and keeps the port: nothing listens there then.
  void close() { platform_handle_close(&fd_); }

 private:
  platform_handle_t fd_ = PLATFORM_INVALID_HANDLE;
  uint16_t port_ = 0;
};

// Gathers the URLs and log lines of a test in one Found. It is not cleared between calls of run,
// so a test that enumerates repeatedly has to clear it itself.
class DiscoveryTest : public testsupport::PipeDirectoryTest {
 protected:
  // The environment belongs to the whole process, so an address set by one test would otherwise
  // reach the next.
  void TearDown() override { platform_set_environment(DISCOVERY_NETWORK_TRACKER_VARIABLE, nullptr); }
  discovery_error_t run(uint32_t mask) {
    discovery_log_t log = found_.record();
    return discovery_enumerate_devices(&log, Found::receive, &found_, mask);
  }
  Found found_;
};

// Four pipes stand beside the simulated tracker's. The prefix matches in either case and the rest
// of the name keeps its own case in the URL. "OVRENHXP-runtime" lacks the dash right after the
// first five letters, so it is neither reported nor logged.
TEST_F(DiscoveryTest, PrefixedPipesAreReportedWhateverTheirCase) {
  if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
  sim::Options options;
  options.pipe_name = "Tracker1";
  sim::SimTracker tracker(options);
  ASSERT_TRUE(tracker.start());
  platform_pipe_listener_t lower, runtime, odd;
  platform_pipe_listener_init(&lower);
  platform_pipe_listener_init(&runtime);
  platform_pipe_listener_init(&odd);
  ASSERT_EQ(platform_pipe_listen("ovren-tracker2", 1, &lower), PLATFORM_IPC_OK);
  ASSERT_EQ(platform_pipe_listen("OVRENHXP-runtime", 1, &runtime), PLATFORM_IPC_OK);
  ASSERT_EQ(platform_pipe_listen("OVREN-we!rd", 1, &odd), PLATFORM_IPC_OK);
  platform_pipe_listener_t dots;
  platform_pipe_listener_init(&dots);
  ASSERT_EQ(platform_pipe_listen("OVREN-..", 1, &dots), PLATFORM_IPC_OK);
  EXPECT_EQ(run(OVREN_DEVICE_MASK_LEGACY_PIPES), DISCOVERY_ERROR_NO_ERROR);
  // The order in which the pipes are listed is not part of the expectation. After sorting,
  // "Tracker1" precedes "tracker2" because capitals sort before small letters.
  std::sort(found_.urls.begin(), found_.urls.end());
  EXPECT_EQ(found_.urls, (std::vector<std::string>{"ovren-qlp://Tracker1", "ovren-qlp://tracker2"}));
  // The names the transport could not open are skipped with a debug line.
  std::sort(found_.debug.begin(), found_.debug.end());
  // Exactly two lines: the refused names "..", and "we!rd", in sorted order. The runtime's pipe
  // leaves none, since it does not count as a tracker at all.
  ASSERT_EQ(found_.debug.size(), 2u);
  EXPECT_NE(found_.debug[0].find("\"ovren-qlp://..\""), std::string::npos);
  EXPECT_NE(found_.debug[1].find("\"ovren-qlp://we!rd\""), std::string::npos);
  platform_pipe_listener_close(&lower);
  platform_pipe_listener_close(&runtime);
  platform_pipe_listener_close(&odd);
  platform_pipe_listener_close(&dots);
}

TEST_F(DiscoveryTest, MaskWithoutKnownBitsDoesNothing) {
  sim::Options options;
  options.pipe_name = "Tracker1";
  sim::SimTracker tracker(options);
  // A tracker is running, so the empty list comes from the mask and not from a lack of devices.
  ASSERT_TRUE(tracker.start());
  EXPECT_EQ(run(1), DISCOVERY_ERROR_NO_ERROR);
  EXPECT_TRUE(found_.urls.empty());
}

TEST_F(DiscoveryTest, LoopbackListenerIsReported) {
  LoopbackListener listener;
  EXPECT_EQ(run(OVREN_DEVICE_MASK_LOOPBACK), DISCOVERY_ERROR_NO_ERROR);
  // The URL names only the host, although the listener sits on a port picked by the system.
  EXPECT_EQ(found_.urls, std::vector<std::string>{"kuv-tcp://127.0.0.1"});
}

TEST_F(DiscoveryTest, NothingListeningEndsWithinTheProbeWait) {
  LoopbackListener listener;
  // The port setting stays in force after the close, so the probe goes to a port where nobody
  // answers.
  listener.close();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(OVREN_DEVICE_MASK_LOOPBACK), DISCOVERY_ERROR_NO_ERROR);
  // The limit covers the whole enumeration, measured from after the listener was closed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_TRUE(found_.urls.empty());
}

// Uses the same kind of listener as the loopback test, but the mask selects the service path, so
// the address has to come from the environment variable.
TEST_F(DiscoveryTest, NetworkTrackerIsProbedAtItsConfiguredAddress) {
  LoopbackListener listener;
  platform_set_environment(DISCOVERY_NETWORK_TRACKER_VARIABLE, "127.0.0.1");
  // No service pipe: only the network tracker answers.
  EXPECT_EQ(run(OVREN_DEVICE_MASK_LEGACY_SERVICE), DISCOVERY_ERROR_NO_ERROR);
  EXPECT_EQ(found_.urls, std::vector<std::string>{"kuv-tcp://127.0.0.1"});
}

TEST_F(DiscoveryTest, NetworkTrackerAddressMustBeADottedQuad) {
  // The values break different rules: a part above 255, too few parts, too many parts, a host
  // name, trailing characters, a part of four digits and a leading blank.
  for (const char* value : {"300.1.1.1", "1.2.3", "1.2.3.4.5", "localhost", "1.2.3.4;x", "01234.1.1.1", " 1.2.3.4"}) {
    SCOPED_TRACE(value);
    platform_set_environment(DISCOVERY_NETWORK_TRACKER_VARIABLE, value);
    // Sixteen bytes hold the longest dotted quad, 15 characters, and its terminator. The "x" shows
    // whether the function really overwrites the buffer when it refuses a value.
    char address[16] = "x";
    discovery_log_t log = found_.record();
    // found_ is shared by the rounds of the loop, so it is emptied to count the one debug line of
    // this value alone.
    found_.debug.clear();
    discovery_network_tracker_address(&log, address, sizeof address);
    EXPECT_STREQ(address, "");
    EXPECT_EQ(found_.debug.size(), 1u);
  }
  platform_set_environment(DISCOVERY_NETWORK_TRACKER_VARIABLE, "");
  char address[16] = "x";
  found_.debug.clear();
  // From here on the function is called with a null log, which it has to accept.
  discovery_network_tracker_address(nullptr, address, sizeof address);
  EXPECT_STREQ(address, "");
  // 255 is the highest value a part may have, the counterpart of the refused 300 above.
  platform_set_environment(DISCOVERY_NETWORK_TRACKER_VARIABLE, "192.168.0.255");
  discovery_network_tracker_address(nullptr, address, sizeof address);
  EXPECT_STREQ(address, "192.168.0.255");
}

TEST_F(DiscoveryTest, ServicePipeNamesAreReportedInOrder) {
  ServicePipe service(service_answer(1, 2, {"TT-1", "TT-2"}));
  EXPECT_EQ(run(OVREN_DEVICE_MASK_LEGACY_SERVICE), DISCOVERY_ERROR_NO_ERROR);
  EXPECT_EQ(found_.urls, (std::vector<std::string>{"ovren-qlp://TT-1", "ovren-qlp://TT-2"}));
  // The request is four bytes, the number 1 with its lowest byte first.
  EXPECT_EQ(service.request, (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(DiscoveryTest, ServiceAnswerOfTheWrongSizeIsAnErrorLoggedTwice) {
  std::vector<uint8_t> answer = service_answer(1, 2, {"TT-1", "TT-2"});
  answer.pop_back();  // 1031 bytes
  ServicePipe service(answer);
  EXPECT_EQ(run(OVREN_DEVICE_MASK_LEGACY_SERVICE), DISCOVERY_ERROR_INTERNAL);
  EXPECT_TRUE(found_.urls.empty());
  // The inner function logs the failure first, and the enumeration that called it logs it again
  // under its own name. The test depends on that order.
  ASSERT_EQ(found_.errors.size(), 2u);
  EXPECT_NE(found_.errors[0].find("\"enumerate_ETDefaultPIPE_urls\""), std::string::npos);
  EXPECT_NE(found_.errors[1].find("\"discovery_enumerate_devices\""), std::string::npos);
  EXPECT_NE(found_.errors[1].find("error \"DISCOVERY_ERROR_INTERNAL\" (00000001)"), std::string::npos);
}

// Feeds answers straight into the parser, without a pipe, so that sizes and counts can be combined
// freely.
TEST_F(DiscoveryTest, ServiceAnswersTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    discovery_error_t result;
    std::vector<std::string> urls;
  };
  // A size computed in 32 bits would equal the 8 bytes really present and the count would pass.
  // The expected error shows that the size check does not wrap.
  std::vector<uint8_t> wrapping = service_answer(1, 0x00800000u, {});  // 8 + 512 x 2^23 wraps to 8 in 32 bits
  std::vector<uint8_t> eight = service_answer(1, 8, {});
  eight.resize(4096);  // eight names would need 4104 bytes
  std::string longest(256 - 12 - 1, 'n');
  std::vector<Case> cases = {
      {"1032 bytes",
       service_answer(1, 2, {"TT-1", "TT-2"}),
       DISCOVERY_ERROR_NO_ERROR,
       {"ovren-qlp://TT-1", "ovren-qlp://TT-2"}},
      {"kind 2", service_answer(2, 2, {"TT-1", "TT-2"}), DISCOVERY_ERROR_NO_ERROR, {}},
      {"shorter than its header", {1, 0, 0}, DISCOVERY_ERROR_INTERNAL, {}},
      {"no names", service_answer(1, 0, {}), DISCOVERY_ERROR_NO_ERROR, {}},
      {"wrapping count", wrapping, DISCOVERY_ERROR_INTERNAL, {}},
      {"count beyond the buffer", eight, DISCOVERY_ERROR_INTERNAL, {}},
      // Not an error, yet too long for the transport's pipes: skipped.
      {"255-character URL", service_answer(1, 1, {longest}), DISCOVERY_ERROR_NO_ERROR, {}},
      {"256-character URL",
       service_answer(1, 2, {"TT-1", longest + "n"}),
       DISCOVERY_ERROR_INTERNAL,
       {"ovren-qlp://TT-1"}},
      {"unterminated name", service_answer(1, 1, {std::string(512, 'u')}), DISCOVERY_ERROR_INTERNAL, {}},
      {"name a pipe cannot have",
       service_answer(1, 2, {"a b", "TT-2"}),
       DISCOVERY_ERROR_NO_ERROR,
       {"ovren-qlp://TT-2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Found for each case keeps URLs from one case out of the next; it is used here in
    // place of the fixture's found_.
    Found found;
    discovery_log_t log = found.record();
    uint8_t buffer[DISCOVERY_SERVICE_ANSWER_SIZE] = {0};
    // The answer lies at the start of a larger zeroed buffer, and its true length is passed
    // separately. The parser has to go by that length and not by the buffer. No case may be longer
    // than the buffer.
    memcpy(buffer, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(discovery_report_service_answer(&log, buffer, c.bytes.size(), Found::receive, &found), c.result);
    EXPECT_EQ(found.urls, c.urls);
  }
}

// Each name the transport would refuse is skipped with one debug line naming
// it; the names around it are reported.
TEST_F(DiscoveryTest, NamesTheTransportRefusesAreSkipped) {
  struct Case {
    const char* what;
    std::string name;
  };
  // A name of 243 characters still makes a URL within the 255-character limit, yet it is refused
  // like the one of 217, so the pipe's own limit is the tighter one.
  const std::vector<Case> refused = {
      {"243 characters", std::string(243, 'n')},
      {"too long for the client pipe", std::string(217, 'n')},
      {"two dots", ".."},
      {"one dot", "."},
      {"a blank", "a b"},
      {"a separator", "a/b"},
      {"a backslash", "a\\b"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    Found found;
    discovery_log_t log = found.record();
    // The refused name stands between two good ones, which shows that the loop carries on after a
    // skip. The last name holds a dot, a digit, an underscore and a dash, all of which are
    // allowed.
    std::vector<uint8_t> bytes = service_answer(1, 3, {"TT-1", c.name, "tracker.2_x-y"});
    uint8_t buffer[DISCOVERY_SERVICE_ANSWER_SIZE] = {0};
    memcpy(buffer, bytes.data(), bytes.size());
    EXPECT_EQ(discovery_report_service_answer(&log, buffer, bytes.size(), Found::receive, &found),
              DISCOVERY_ERROR_NO_ERROR);
    EXPECT_EQ(found.urls, (std::vector<std::string>{"ovren-qlp://TT-1", "ovren-qlp://tracker.2_x-y"}));
    EXPECT_TRUE(found.errors.empty());
    ASSERT_EQ(found.debug.size(), 1u);
    // Lines are cut at 255 characters.
    std::string line = "Skipping tracker \"ovren-qlp://" + c.name + "\"";
    // The text before the name has 30 characters. With 243 characters and the closing quote that
    // makes 274, cut to 255; with 217 it makes 248 and stays whole.
    line.resize(std::min<size_t>(line.size(), 255));
    // Only the start of the line is compared, so whatever reason follows the name may change
    // freely.
    EXPECT_EQ(found.debug[0].substr(0, line.size()), line);
  }
}

TEST_F(DiscoveryTest, ApiEnumerationRunsInsideTheCallbackFlag) {
  if (platform_running_under_wine()) GTEST_SKIP() << "Wine cannot list the pipe namespace";
  core_test::ApiHolder holder;
  sim::Options options;
  options.pipe_name = "Tracker1";
  sim::SimTracker tracker(options);
  ASSERT_TRUE(tracker.start());
  struct Seen {
    ovren_api_t* api;
    std::vector<bool> inside;
  } seen{holder.api, {}};
  // The lambda captures nothing, so that it can become a plain function pointer; the api and the
  // results reach it through the user pointer.
  auto receiver = [](const char*, void* user) {
    auto* s = static_cast<Seen*>(user);
    s->inside.push_back(internal_is_in_callback(s->api));
    // A nested enumeration from the receiver is refused.
    EXPECT_EQ(internal_enumerate_local_devices(
                  s->api, [](const char*, void*) {}, nullptr, 8),
              OVREN_ERROR_CALLBACK_IN_PROGRESS);
  };
  EXPECT_EQ(internal_enumerate_local_devices(holder.api, +receiver, &seen, OVREN_DEVICE_MASK_LEGACY_PIPES),
            OVREN_ERROR_NO_ERROR);
  // A single entry means that the one tracker was reported once, and true means that the api
  // counted as inside a callback at that moment.
  EXPECT_EQ(seen.inside, std::vector<bool>{true});
  // The flag must be gone once the enumeration has returned, or later api calls would be refused
  // as nested.
  EXPECT_FALSE(internal_is_in_callback(holder.api));
}

}  // namespace
