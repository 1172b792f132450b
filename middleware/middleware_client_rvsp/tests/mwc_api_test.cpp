// The middleware API against the simulated services process.
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mwc_test_support.h"
#include "rvsp_services.h"

namespace mwc_test {
namespace {

using sim_services::AnswerRule;
using sim_services::DisplayAnswer;
using sim_services::Request;
using sim_services::Simulator;

// Drives the middleware API from creation to destruction against a simulated services process and
// checks error codes, log lines, allocations and what the simulator received. A test usually
// scripts the simulator first, with display answers, service errors or rules that distort an
// answer, then makes API calls and compares both sides. A rule is spent on one matching request,
// which is why a second, identical call can show that the connection still works. The long-lived
// connection uses request number 1 for its initialize, so the first statistics request is number
// 2. Display queries open a connection of their own and count from 1 again.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Fills the whole record with a known pattern, so that a later byte comparison can show that a
// failed query wrote nothing into it.
ovren_middleware_display_info_t untouched_display_record() {
  ovren_middleware_display_info_t record;
  std::memset(&record, 0x5A, sizeof(record));
  return record;
}

// Compares raw bytes instead of chosen fields, so a write to a member that the test does not name
// is noticed too.
bool same_bytes(const ovren_middleware_display_info_t& a, const ovren_middleware_display_info_t& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// ---- creation without a services process ----

TEST_F(MiddlewareTest, CreationWithoutServicesFailsAndLogsTheConnectThenTheCreationLines) {
  // The simulator is not started here, so the connect itself fails. Creation has allocated by
  // then, and the live count of 0 shows that it gave back everything.
  const ovren_middleware_custom_alloc_t allocator = allocator_.record<ovren_middleware_custom_alloc_t>();
  const ovren_middleware_custom_log_t log = log_.record();
  ovren_middleware_api_t* api = nullptr;
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, ovren_middleware_api_create(&allocator, &log, &api));
  EXPECT_EQ(api, nullptr);
  EXPECT_EQ(allocator_.live(), 0);
  EXPECT_GT(allocator_.calls(), 0);

  const auto lines = log_.snapshot();
  ASSERT_EQ(lines.size(), 3u);
  // The lines come from the innermost call outwards. The connect reports NOT_AVAILABLE, the
  // services object turns that into CONNECTION_FAILED, and the API passes this on unchanged, with
  // one line logged at each level.
  const char* names[] = {"OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE", "OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED",
                         "OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED"};
  const char* functions[] = {"connect", "rvsp_services_create", "ovren_middleware_api_create"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    EXPECT_EQ(lines[i].level, 0);
    EXPECT_TRUE(contains(lines[i].text, " ERROR [MWC-RVSP--] \"Error: " + std::string(names[i]) + "\" {"));
    EXPECT_TRUE(contains(lines[i].text, "Function:\"" + std::string(functions[i]) + "\","));
    EXPECT_TRUE(contains(lines[i].text, "FileName:\""));
    EXPECT_TRUE(contains(lines[i].text, "Tags:[\"MWC-RVSP\"]}"));
  }
}

TEST_F(MiddlewareTest, CreationWithoutRecordsUsesTheHeapAndLogsNothing) {
  ovren_middleware_api_t* api = nullptr;
  // The first attempt runs without a simulator and must leave the pointer null; the second one,
  // after the start, goes through a whole life cycle with neither an allocator nor a log record.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, ovren_middleware_api_create(nullptr, nullptr, &api));
  EXPECT_EQ(api, nullptr);
  ASSERT_TRUE(simulator_.start());
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_api_create(nullptr, nullptr, &api));
  const ovren_middleware_statistics_t record = statistics_record("started", "1");
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api, &record));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_api_destroy(api));
}

TEST_F(MiddlewareTest, CreationRefusesIncompleteRecordsBeforeAllocating) {
  ovren_middleware_api_t* api = nullptr;
  const ovren_middleware_custom_alloc_t good = allocator_.record<ovren_middleware_custom_alloc_t>();
  // Each bad record lacks just one function and is otherwise complete, so each refusal can be
  // traced to that one missing member.
  const ovren_middleware_custom_alloc_t no_malloc{&allocator_, nullptr, good.free_func};
  const ovren_middleware_custom_alloc_t no_free{&allocator_, good.malloc_func, nullptr};
  const ovren_middleware_custom_log_t no_function{&log_, nullptr};
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_api_create(&good, nullptr, nullptr));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_api_create(&no_malloc, nullptr, &api));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_api_create(&no_free, nullptr, &api));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_api_create(&good, &no_function, &api));
  EXPECT_EQ(api, nullptr);
  // The allocator was never called, even in the calls that got the good allocator record, so the
  // arguments are checked before the first allocation.
  EXPECT_EQ(allocator_.calls(), 0);
}

TEST_F(MiddlewareTest, AllocationFailuresAreReportedAndLeaveNothingBehind) {
  ASSERT_TRUE(simulator_.start());
  const ovren_middleware_custom_log_t log = log_.record();
  // 0: the API object (not logged); 1: the services object; later ones: the
  // protocol context's buffers.
  for (int fail_from : {0, 1, 2, 3}) {
    SCOPED_TRACE(fail_from);
    allocator_.fail_from(fail_from);
    // The allocation count starts again for each pass, so that fail_from keeps its meaning: 0 is
    // the first allocation of this creation, not of the whole test.
    allocator_.restart();
    const ovren_middleware_custom_alloc_t allocator = allocator_.record<ovren_middleware_custom_alloc_t>();
    ovren_middleware_api_t* api = nullptr;
    const ovren_middleware_error_t result = ovren_middleware_api_create(&allocator, &log, &api);
    // Failures 0 and 1 hit the two objects themselves and are reported as ALLOCATION_FAILED. From
    // 2 on the objects exist and the failure happens while connecting, so the caller sees
    // CONNECTION_FAILED instead.
    EXPECT_EQ(result,
              fail_from <= 1 ? OVREN_MIDDLEWARE_ERROR_ALLOCATION_FAILED : OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED);
    EXPECT_EQ(api, nullptr);
    EXPECT_EQ(allocator_.live(), 0);
  }
  allocator_.fail_none();
}

// Any one allocation failing while creating, connecting, sending or
// destroying is a clean error and leaves nothing behind.
TEST_F(MiddlewareTest, EachFailedAllocationIsACleanError) {
  ASSERT_TRUE(simulator_.start());
  const ovren_middleware_custom_alloc_t allocator = allocator_.record<ovren_middleware_custom_alloc_t>();
  const ovren_middleware_custom_log_t log = log_.record();
  const ovren_middleware_statistics_t record = statistics_record("started", std::string(200, 'v'));
  // The body is one complete life cycle, repeated by the helper with a different allocation
  // failing. It must therefore hold no state between passes and has to cope with creation failing
  // or succeeding.
  testsupport::fail_each_allocation(allocator_, [&] {
    ovren_middleware_api_t* api = nullptr;
    const ovren_middleware_error_t created = ovren_middleware_api_create(&allocator, &log, &api);
    if (created != OVREN_MIDDLEWARE_ERROR_NO_ERROR) {
      // Which of the two codes appears depends on whether the failing allocation belongs to an
      // object or to the connecting, so both are accepted.
      EXPECT_TRUE(created == OVREN_MIDDLEWARE_ERROR_ALLOCATION_FAILED ||
                  created == OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED)
          << ovren_middleware_error_string(created);
      EXPECT_EQ(api, nullptr);
      // A failed creation leaves no object to send with or to destroy, so the pass ends here.
      return;
    }
    // Once creation has succeeded, sending and destroying are expected to succeed as well,
    // whichever allocation the pass makes fail.
    EXPECT_EQ(ovren_middleware_send_statistics(api, &record), OVREN_MIDDLEWARE_ERROR_NO_ERROR);
    EXPECT_EQ(ovren_middleware_api_destroy(api), OVREN_MIDDLEWARE_ERROR_NO_ERROR);
  });
}

// ---- initialize ----

TEST_F(MiddlewareTest, InitializePairsBothConnectionsThroughTheHandshakeIdentifier) {
  start_and_create();
  // Two clients are connected but only one initialize arrives: the command connection sends it,
  // and the simulator's paired flag tells that the subscription connection was matched to it.
  const auto records = simulator_.initializations();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].client_name, "");
  EXPECT_EQ(records[0].request_number, 1u);
  EXPECT_TRUE(records[0].paired);
  EXPECT_EQ(simulator_.connected_clients(), 2u);
  // Success is silent; a log line here would mean that some step failed on the way.
  EXPECT_TRUE(log_.snapshot().empty());
}

TEST_F(MiddlewareTest, InitializeAnswersThatFailMakeCreationFail) {
  struct Case {
    const char* what;
    rvsp_op_error_t initialize_error;
    AnswerRule rule;
  };
  // The rules cover three ways in which an initialize can go wrong other than by an error code: no
  // answer at all, an invalid operation signal, and an answer that belongs to another kind of
  // request.
  AnswerRule refused;
  refused.request = Request::initialize;
  refused.refuse = true;
  AnswerRule signal;
  signal.request = Request::initialize;
  signal.invalid_operation = true;
  AnswerRule wrong_kind;
  wrong_kind.request = Request::initialize;
  wrong_kind.wrong_kind = true;
  const Case cases[] = {
      {"service error", RVSP_OP_ERROR_OPERATION_FAILED, AnswerRule{}},
      {"no answer", RVSP_OP_ERROR_NO_ERROR, refused},
      {"invalid operation", RVSP_OP_ERROR_NO_ERROR, signal},
      {"statistics answer", RVSP_OP_ERROR_NO_ERROR, wrong_kind},
  };
  ASSERT_TRUE(simulator_.start());
  // The request waits are measured on the stepped clock, so the case without an answer reaches its
  // limit without three real seconds going by.
  SteppedServices clock(simulator_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Error and rules are set anew for each case; otherwise the service error of the first case
    // would also fail the later ones and hide what they test.
    simulator_.set_initialize_error(c.initialize_error);
    simulator_.clear_rules();
    // The first case relies on the initialize error alone and has only a default rule, so just the
    // rules made for initialize are handed to the simulator.
    if (c.rule.request == Request::initialize) simulator_.add_rule(c.rule);
    ovren_middleware_api_t* api = nullptr;
    EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, ovren_middleware_api_create(nullptr, nullptr, &api));
    EXPECT_EQ(api, nullptr);
    // The simulator notices closed connections in its own time, so the test waits for the count to
    // fall. It must reach 0 before the next case, which shows that a failed creation leaves no
    // connection open.
    EXPECT_TRUE(simulator_.wait_for([](const Simulator& s) { return s.connected_clients() == 0; }));
  }
}

// ---- display information ----

TEST_F(MiddlewareTest, DisplayInformationOfAKnownDeviceFillsTheRecord) {
  // The device name serves twice: the simulator files the display answer under it, and the query's
  // own connection sends it as its client name, which is how the two meet.
  const std::string url = "ovren-qlp://IS4_13_TEST";
  simulator_.set_display(url,
                         DisplayAnswer{RVSP_OP_ERROR_NO_ERROR, true, "DISPLAY\\XYZ0042\\CARD0-HDMI-A-1", 598, 336});
  start_and_create();
  ovren_middleware_display_info_t record = untouched_display_record();
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_get_display_info(api_, url.c_str(), &record));
  // The service sends a monitor text, not an adapter name. The client looks up
  // DISPLAY\XYZ0042\CARD0-HDMI-A-1 in the display table and stores the adapter it finds, while
  // width and height are taken over as sent.
  EXPECT_STREQ(record.display_device_name, kAdapter2);
  EXPECT_EQ(record.width_mm, 598u);
  EXPECT_EQ(record.height_mm, 336u);

  // The query ran on a connection of its own that named the device and numbers
  // its requests from 1; it is closed again afterwards.
  const auto records = simulator_.initializations();
  // Record 0 belongs to the connection made at creation and record 1 to the query.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].client_name, url);
  EXPECT_EQ(records[1].request_number, 1u);
  EXPECT_TRUE(records[1].paired);
  EXPECT_EQ(simulator_.requests(Request::display_info), 1u);
  // The query adds a pair of its own to the two connected clients, and the count has to come back
  // to 2 once that pair is closed.
  EXPECT_TRUE(simulator_.wait_for([](const Simulator& s) { return s.connected_clients() == 2; }));
}

TEST_F(MiddlewareTest, DisplayAnswersThatNameNoMonitorOrCarryAnErrorLeaveTheRecordUntouched) {
  struct Case {
    const char* what;
    DisplayAnswer answer;
    ovren_middleware_error_t expected;
  };
  // With NO_ERROR the display text decides, and a text that is missing or matches no monitor gives
  // NOT_AVAILABLE. With a service error the code decides, even though the text DISPLAY would match
  // the first monitor. Two codes do not keep their name: UNKNOWN_OPERATION becomes NOT_SUPPORTED,
  // and the unnamed 8 becomes INTERNAL. In the last row the service error wins over the missing
  // text.
  const Case cases[] = {
      {"text of no monitor",
       {RVSP_OP_ERROR_NO_ERROR, true, "DISPLAY\\NONE000", 1, 1},
       OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE},
      {"lower case", {RVSP_OP_ERROR_NO_ERROR, true, "display\\xyz0042", 1, 1}, OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE},
      {"'#' separators", {RVSP_OP_ERROR_NO_ERROR, true, "DISPLAY#XYZ0042", 1, 1}, OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE},
      {"no display text", {RVSP_OP_ERROR_NO_ERROR, false, "", 1, 1}, OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE},
      {"service error 1", {RVSP_OP_ERROR_INTERNAL, true, "DISPLAY", 1, 1}, OVREN_MIDDLEWARE_ERROR_INTERNAL},
      {"service error 2", {RVSP_OP_ERROR_NOT_SUPPORTED, true, "DISPLAY", 1, 1}, OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED},
      {"service error 3",
       {RVSP_OP_ERROR_CONNECTION_FAILED, true, "DISPLAY", 1, 1},
       OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED},
      {"service error 4",
       {RVSP_OP_ERROR_ALREADY_SUBSCRIBED, true, "DISPLAY", 1, 1},
       OVREN_MIDDLEWARE_ERROR_ALREADY_SUBSCRIBED},
      {"service error 5", {RVSP_OP_ERROR_NOT_SUBSCRIBED, true, "DISPLAY", 1, 1}, OVREN_MIDDLEWARE_ERROR_NOT_SUBSCRIBED},
      {"service error 6",
       {RVSP_OP_ERROR_UNKNOWN_OPERATION, true, "DISPLAY", 1, 1},
       OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED},
      {"service error 7",
       {RVSP_OP_ERROR_OPERATION_FAILED, true, "DISPLAY", 1, 1},
       OVREN_MIDDLEWARE_ERROR_OPERATION_FAILED},
      {"service error 8", {8, true, "DISPLAY", 1, 1}, OVREN_MIDDLEWARE_ERROR_INTERNAL},
      {"error without text", {RVSP_OP_ERROR_NOT_SUPPORTED, false, "", 1, 1}, OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED},
  };
  start_and_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    simulator_.set_display("dev", c.answer);
    // Each case gets a freshly filled record, so a write made by one case cannot be blamed on the
    // next.
    ovren_middleware_display_info_t record = untouched_display_record();
    const ovren_middleware_display_info_t before = record;
    EXPECT_EQ(c.expected, ovren_middleware_get_display_info(api_, "dev", &record));
    EXPECT_TRUE(same_bytes(record, before));
  }
}

TEST_F(MiddlewareTest, AnEmptyDisplayTextMatchesTheFirstMonitor) {
  // The flag says that the answer does carry a display text. With false, as in the "no display
  // text" case above, the same query ends in NOT_AVAILABLE.
  simulator_.set_display("dev", DisplayAnswer{RVSP_OP_ERROR_NO_ERROR, true, "", 300, 200});
  start_and_create();
  ovren_middleware_display_info_t record = untouched_display_record();
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_get_display_info(api_, "dev", &record));
  EXPECT_STREQ(record.display_device_name, kAdapter1);
  EXPECT_EQ(record.width_mm, 300u);
  EXPECT_EQ(record.height_mm, 200u);
}

TEST_F(MiddlewareTest, ANullDeviceNameAsksOverAConnectionWithAnEmptyName) {
  // The answer is filed under the empty name because that is the name a null device name arrives
  // with.
  simulator_.set_display("", DisplayAnswer{RVSP_OP_ERROR_NO_ERROR, true, "CARD1-DP-2", 10, 20});
  start_and_create();
  ovren_middleware_display_info_t record = untouched_display_record();
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_get_display_info(api_, nullptr, &record));
  EXPECT_STREQ(record.display_device_name, kAdapter2);
  const auto records = simulator_.initializations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].client_name, "");
}

TEST_F(MiddlewareTest, ALongDeviceNameIsCutTo255Characters) {
  start_and_create();
  // The client name is held in 256 bytes including its terminator, so 255 of the 300 characters
  // are sent and the last 45 are dropped. No display was set for this name, hence the error; the
  // cut shows in the recorded client name.
  const std::string url(300, 'u');
  ovren_middleware_display_info_t record = untouched_display_record();
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NOT_AVAILABLE, ovren_middleware_get_display_info(api_, url.c_str(), &record));
  const auto records = simulator_.initializations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].client_name, url.substr(0, 255));
}

TEST_F(MiddlewareTest, AServiceWithoutDisplayInformationIsNotAskedAndReportsNotSupported) {
  rvsp_capabilities_t capabilities{};
  // Only these two capabilities are announced, so display information counts as missing.
  capabilities.capability_1 = 1;
  capabilities.capability_13 = 1;
  simulator_.set_capabilities(capabilities);
  // A usable answer is in place, so NOT_SUPPORTED can only come from the missing capability and
  // not from a missing display.
  simulator_.set_display("dev", DisplayAnswer{RVSP_OP_ERROR_NO_ERROR, true, "DISPLAY", 1, 1});
  start_and_create();
  ovren_middleware_display_info_t record = untouched_display_record();
  const ovren_middleware_display_info_t before = record;
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED, ovren_middleware_get_display_info(api_, "dev", &record));
  EXPECT_TRUE(same_bytes(record, before));
  // The client decides by itself: it opens the second connection, learns the capabilities from
  // that initialize answer, and stops before sending the display request. That explains two
  // initializations but no display request.
  EXPECT_EQ(simulator_.requests(Request::display_info), 0u);
  EXPECT_EQ(simulator_.initializations().size(), 2u);
  EXPECT_TRUE(simulator_.wait_for([](const Simulator& s) { return s.connected_clients() == 2; }));
  const auto lines = log_.snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(contains(lines[0].text, "\"Error: OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED\""));
}

TEST_F(MiddlewareTest, AnAnswerOfTheWrongKindNeverWritesTheRecord) {
  simulator_.set_display("dev", DisplayAnswer{RVSP_OP_ERROR_NO_ERROR, true, "DISPLAY", 1, 1});
  start_and_create();
  AnswerRule rule;
  rule.request = Request::display_info;
  // The answer has the right request number but belongs to another kind of request. The kind has
  // to be checked before any field is read, or the record would be filled from unrelated data.
  rule.wrong_kind = true;
  simulator_.add_rule(rule);
  ovren_middleware_display_info_t record = untouched_display_record();
  const ovren_middleware_display_info_t before = record;
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INTERNAL, ovren_middleware_get_display_info(api_, "dev", &record));
  EXPECT_TRUE(same_bytes(record, before));

  rule.request = Request::statistics;
  simulator_.add_rule(rule);  // a display answer to a statistics request
  const ovren_middleware_statistics_t stats = statistics_record("a", "b");
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INTERNAL, ovren_middleware_send_statistics(api_, &stats));
  // The connection stays usable.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &stats));
}

// ---- statistics ----

TEST_F(MiddlewareTest, StatisticsArriveInOrderWithTheirFullLength) {
  start_and_create();
  // 255 characters is the longest text that fits a statistics field together with its terminator.
  const std::string longest_name(255, 'n');
  const std::string longest_value(255, 'v');
  const std::pair<std::string, std::string> pairs[] = {
      {"KVO Heart Beat", "game#Present:1.000000#600.000000"},
      {longest_name, longest_value},
      {"HeadTracking", "Changed to enabled"},
      {"", ""},
  };
  for (const auto& pair : pairs) {
    const ovren_middleware_statistics_t record = statistics_record(pair.first, pair.second);
    ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
  }
  const auto received = simulator_.statistics();
  ASSERT_EQ(received.size(), 4u);
  // Comparing by index checks the order of arrival as well as the contents.
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].client_name, "");
    EXPECT_EQ(received[i].name, pairs[i].first);
    EXPECT_EQ(received[i].value, pairs[i].second);
  }
}

TEST_F(MiddlewareTest, UnterminatedStatisticsTextsAreSentCutTo255Characters) {
  start_and_create();
  ovren_middleware_statistics_t record;
  // Every byte of both fields is filled, so there is no terminator to find. The sender has to stop
  // at the field's size by itself and keep 255 characters, leaving room for the terminator.
  std::memset(record.name, 'n', sizeof(record.name));
  std::memset(record.value, 'v', sizeof(record.value));
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
  const auto received = simulator_.statistics();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, std::string(255, 'n'));
  EXPECT_EQ(received[0].value, std::string(255, 'v'));
}

TEST_F(MiddlewareTest, ServiceErrorsOfStatisticsAreMapped) {
  start_and_create();
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  simulator_.set_statistics_error(RVSP_OP_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED, ovren_middleware_send_statistics(api_, &record));
  // The service error is taken back first, so that the next NOT_SUPPORTED can only come from the
  // invalid operation signal. During creation the same signal ends in CONNECTION_FAILED instead.
  simulator_.set_statistics_error(RVSP_OP_ERROR_NO_ERROR);
  AnswerRule signal;
  signal.request = Request::statistics;
  signal.invalid_operation = true;
  simulator_.add_rule(signal);
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NOT_SUPPORTED, ovren_middleware_send_statistics(api_, &record));
  // The rule is spent, so this request gets a normal answer and shows that the signal did not harm
  // the connection.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
}

TEST_F(MiddlewareTest, AnAnswerSplitOverTwoReadsIsReadWhole) {
  start_and_create();
  SteppedServices clock(simulator_);
  AnswerRule split;
  split.request = Request::statistics;
  split.split = true;
  // The two parts are sent 200 ms apart, so that they arrive in separate reads. The receiver has
  // to keep the first part and go on reading instead of treating it as a broken frame.
  split.split_gap = std::chrono::milliseconds(200);
  simulator_.add_rule(split);
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));

  simulator_.set_display("dev", DisplayAnswer{RVSP_OP_ERROR_NO_ERROR, true, "ABC1234", 5, 6});
  // The same split is applied to a display answer, which travels over the query's own connection
  // and so through another receive buffer.
  split.request = Request::display_info;
  simulator_.add_rule(split);
  ovren_middleware_display_info_t display = untouched_display_record();
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_get_display_info(api_, "dev", &display));
  EXPECT_STREQ(display.display_device_name, kAdapter1);
}

TEST_F(MiddlewareTest, PartOfTheNextFrameInTheSameReadStaysBufferedForTheNextRequest) {
  start_and_create();
  AnswerRule trailing;
  trailing.request = Request::statistics;
  trailing.trailing_partial = true;
  simulator_.add_rule(trailing);
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  // The first request is complete although extra bytes follow its answer. The second has to join
  // those bytes with what arrives next, and the third shows that the stream is in step again.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
  // Only the protocol library notes the incomplete frame; no request failed.
  for (const auto& line : log_.snapshot()) {
    EXPECT_TRUE(contains(line.text, "\"RVSP_ERROR_NEED_MORE_DATA (00000001)\"")) << line.text;
  }
}

TEST(ServicesLimits, ConnectionsWaitOneSecondAndRequestsThreeByDefault) {
  // The limits belong to the whole process, so the test first restores the defaults instead of
  // relying on what ran before it.
  rvsp_services_set_limits(nullptr);
  rvsp_services_limits_t limits = rvsp_services_get_limits();
  EXPECT_EQ(limits.connect_timeout_us, 1000000u);
  EXPECT_EQ(limits.answer_timeout_us, 3000000u);
  {
    // Only the answer limit is shortened; the connect limit stays at one second. The end of the
    // block brings the default back, as the checks after it show.
    ShortLimits shorter(5000);
    limits = rvsp_services_get_limits();
    EXPECT_EQ(limits.connect_timeout_us, 1000000u);
    EXPECT_EQ(limits.answer_timeout_us, 5000u);
  }
  limits = rvsp_services_get_limits();
  EXPECT_EQ(limits.connect_timeout_us, 1000000u);
  EXPECT_EQ(limits.answer_timeout_us, 3000000u);
}

TEST_F(MiddlewareTest, NoAnswerWithinTheLimitIsAFailedConnectionNotATimeOut) {
  start_and_create();
  SteppedServices clock(simulator_);
  AnswerRule refuse;
  refuse.request = Request::statistics;
  refuse.refuse = true;
  simulator_.add_rule(refuse);
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  // Time is read from the stepped clock before and after the request, so the wait can be compared
  // exactly: 3000000 us, the default answer limit.
  const uint64_t asked = clock.now_us();
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, ovren_middleware_send_statistics(api_, &record));
  EXPECT_EQ(clock.now_us() - asked, 3000000u);
  const auto lines = log_.snapshot();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(contains(lines[0].text, "\"Error: OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED\""));
  EXPECT_TRUE(contains(lines[0].text, "Function:\"rvsp_services_send_statistics\""));
}

TEST_F(MiddlewareTest, AStaleAnswerIsSkippedAndTheRightOneCompletesTheRequest) {
  start_and_create();
  simulator_.set_display("dev", DisplayAnswer{RVSP_OP_ERROR_NO_ERROR, true, "QRS0007", 7, 8});
  // An old answer can share a read with the right one or come alone. In the first case the
  // receiver must go on in its buffer after skipping, in the second it must read again.
  for (bool together : {false, true}) {
    SCOPED_TRACE(together ? "in one read" : "in two reads");
    AnswerRule stale;
    stale.request = Request::statistics;
    stale.stale_first = true;
    stale.together = together;
    simulator_.add_rule(stale);
    const ovren_middleware_statistics_t record = statistics_record("a", "b");
    EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));

    // The display query's own connection numbers its request 2; the stale
    // answer numbered 1 must not be taken for it.
    stale.request = Request::display_info;
    simulator_.add_rule(stale);
    ovren_middleware_display_info_t display = untouched_display_record();
    EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_get_display_info(api_, "dev", &display));
    // QRS0007 is the second monitor of the second adapter, so the name and the width of 7 can only
    // come from the right answer.
    EXPECT_STREQ(display.display_device_name, kAdapter2);
    EXPECT_EQ(display.width_mm, 7u);
  }
  // Skipping an old answer is normal operation and leaves no line in the log.
  EXPECT_TRUE(log_.snapshot().empty());
}

TEST_F(MiddlewareTest, ALateAnswerDoesNotFailTheNextRequest) {
  start_and_create();
  // The late answer comes well after the first request gave up and well
  // before the second, queued behind it, must have its own.
  ShortLimits limits(800000);
  SteppedServices clock(simulator_);
  AnswerRule late;
  late.request = Request::statistics;
  // With a limit of 800 ms the first request gives up at 800, and its answer arrives at 1200. The
  // second request, sent at 800, may wait until 1600, so it sees the old answer after 400 ms,
  // skips it, and still has 400 ms left for its own.
  late.delay = std::chrono::milliseconds(1200);
  simulator_.add_rule(late);
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, ovren_middleware_send_statistics(api_, &record));
  // The late answer is still on its way and reaches the next request first.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
  // The simulator counts three statistics, the first included: a request that failed for the
  // caller may still have been carried out by the service.
  EXPECT_EQ(simulator_.statistics().size(), 3u);
}

TEST_F(MiddlewareTest, BytesThatAreNoFrameFailTheRequestAndAreDropped) {
  start_and_create();
  AnswerRule garbage;
  garbage.request = Request::statistics;
  // Unreadable bytes give INTERNAL at once, unlike a missing answer, which gives CONNECTION_FAILED
  // after the limit. The bytes must also leave the buffer, or the last request of this test would
  // trip over them again.
  garbage.garbage = true;
  simulator_.add_rule(garbage);
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INTERNAL, ovren_middleware_send_statistics(api_, &record));
  const auto lines = log_.snapshot();
  // The protocol library's own line, the receive's and the request's.
  ASSERT_GE(lines.size(), 2u);
  // The lines are counted from the end because the number of lines the protocol library writes
  // before them is left open. The size check above keeps size() - 2 from wrapping around.
  EXPECT_TRUE(contains(lines[lines.size() - 2].text, "\"Error: OVREN_MIDDLEWARE_ERROR_INTERNAL\""));
  EXPECT_TRUE(contains(lines[lines.size() - 2].text, "Function:\"on_data_response\""));
  EXPECT_TRUE(contains(lines.back().text, "\"Error: OVREN_MIDDLEWARE_ERROR_INTERNAL\""));
  EXPECT_TRUE(contains(lines.back().text, "Function:\"rvsp_services_send_statistics\""));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
}

TEST_F(MiddlewareTest, AnAnswerNumberedAheadOfTheRequestFailsIt) {
  start_and_create();
  AnswerRule ahead;
  ahead.request = Request::statistics;
  // The statistics request is number 2 and its answer comes back as number 3. A lower number would
  // be skipped as stale, but no earlier request can explain a higher one, so the request fails.
  ahead.number_offset = 1;
  simulator_.add_rule(ahead);
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INTERNAL, ovren_middleware_send_statistics(api_, &record));
}

// ---- lost connections ----

TEST_F(MiddlewareTest, ADroppedConnectionFailsUntilTheObjectIsCreatedAgain) {
  start_and_create();
  // Sending does not reconnect by itself: after the drop the request fails, and the caller has to
  // destroy the object and create a new one.
  simulator_.drop_connections();
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, ovren_middleware_send_statistics(api_, &record));
  // What the tracker access layer does to reconnect.
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_api_destroy(api_));
  // The old handle is no longer valid after the destroy, so it is cleared before a new one takes
  // its place.
  api_ = nullptr;
  start_and_create();
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_send_statistics(api_, &record));
}

TEST_F(MiddlewareTest, ReconnectInPlaceKeepsCountingRequests) {
  ASSERT_TRUE(simulator_.start());
  // This test works on the services object directly, below the API, and gives it a log function
  // that discards every line.
  const rvsp_custom_log_t quiet{
      [](ovren_log_level_t, void*, const char*, const char*, const tags*, const logging_kvps*) {}, nullptr, "MWC-RVSP",
      nullptr};
  const rvsp_allocator_t heap = allocator_.record<rvsp_allocator_t>();
  rvsp_services_t* services = nullptr;
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, rvsp_services_create(&quiet, &heap, "client", &services));
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, rvsp_services_send_statistics(services, &record));
  simulator_.drop_connections();
  // The failed request still uses up number 3. The reconnect therefore initializes with number 4
  // instead of starting again at 1.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, rvsp_services_send_statistics(services, &record));
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, rvsp_services_reconnect(services));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, rvsp_services_send_statistics(services, &record));
  const auto records = simulator_.initializations();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].client_name, "client");
  EXPECT_EQ(records[1].request_number, 4u);  // initialize 1, statistics 2 and 3, then 4
  // With the simulator stopped the reconnect must fail, and the object must still accept a destroy
  // while it has no connection.
  simulator_.stop();
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_CONNECTION_FAILED, rvsp_services_reconnect(services));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, rvsp_services_destroy(services));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, rvsp_services_destroy(nullptr));
}

// ---- arguments, version and names ----

TEST_F(MiddlewareTest, NullArgumentsAreRefusedAndOnlyMissingRecordsAreLogged) {
  start_and_create();
  const ovren_middleware_statistics_t record = statistics_record("a", "b");
  ovren_middleware_display_info_t display{};
  // Without a handle there is no log record to write to, so these three calls only return the
  // error.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_api_destroy(nullptr));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_send_statistics(nullptr, &record));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_get_display_info(nullptr, "dev", &display));
  EXPECT_TRUE(log_.snapshot().empty());
  // The handle is valid from here on, so each refused call adds one line to its log.
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_send_statistics(api_, nullptr));
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_get_display_info(api_, "dev", nullptr));
  const auto lines = log_.snapshot();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_TRUE(contains(line.text, "\"Error: OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER\"")) << line.text;
  }
  EXPECT_EQ(simulator_.requests(Request::any), 1u);  // the initialize only
}

TEST(MiddlewareVersion, IsZeroZeroTwoSix) {
  // The fields start at 9, so that the expected zeros in major and minor prove that the call
  // really wrote them.
  ovren_middleware_version_t version{9, 9, 9, 9};
  ASSERT_EQ(OVREN_MIDDLEWARE_ERROR_NO_ERROR, ovren_middleware_get_api_version(&version));
  EXPECT_EQ(version.major, 0u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.revision, 2u);
  EXPECT_EQ(version.build, 6u);
  EXPECT_EQ(OVREN_MIDDLEWARE_ERROR_INVALID_PARAMETER, ovren_middleware_get_api_version(nullptr));
}

TEST(MiddlewareErrorString, NamesEveryValueAndFormatsTheRest) {
  EXPECT_STREQ(ovren_middleware_error_string(OVREN_MIDDLEWARE_ERROR_NO_ERROR), "OVREN_MIDDLEWARE_ERROR_NO_ERROR");
  EXPECT_STREQ(ovren_middleware_error_string(OVREN_MIDDLEWARE_ERROR_TOO_MANY_SUBSCRIBERS),
               "OVREN_MIDDLEWARE_ERROR_TOO_MANY_SUBSCRIBERS");
  // A value without a name is printed in lower-case hexadecimal, so 13 becomes 0xd.
  EXPECT_STREQ(ovren_middleware_error_string(static_cast<ovren_middleware_error_t>(13)),
               "Undefined ovren error (0xd).");
  // Each thread has its own text.
  const char* mine = ovren_middleware_error_string(static_cast<ovren_middleware_error_t>(0x100));
  std::string other;
  // The text is copied into a string inside the thread, since a text that belongs to the thread
  // cannot be relied on after it ends. The join comes before both checks, so the other thread has
  // already formatted its text when mine is compared.
  std::thread([&] { other = ovren_middleware_error_string(static_cast<ovren_middleware_error_t>(0x200)); }).join();
  EXPECT_STREQ(mine, "Undefined ovren error (0x100).");
  EXPECT_EQ(other, "Undefined ovren error (0x200).");
}

}  // namespace
}  // namespace mwc_test
