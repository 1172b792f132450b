/*
 * Drives the transport's clients, servers, wait objects and sockets through their public calls and
 * checks the answered codes, the reported events and the exact bytes exchanged. Most tests join a
 * real client to a real server or to a raw peer that writes its handshake by hand, all on one
 * thread, so the far side advances only when the test pumps it, often from the client's idle
 * callback. Where a second process matters, a Peer child plays the other side and tells its result
 * through a report file or its exit code. The fixture keeps one client in client_ and its block in
 * memory_, so a test that reconnects destroys the client and nulls client_ first. Timeouts handed
 * to the transport are in microseconds, those of the child and readiness helpers in milliseconds.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/spawn.h"
#include "testsupport/private_folder.h"
#include "transport_test_fixture.h"

using namespace transport_test;
using testsupport::wait_until;

namespace {

// Where a send into a dead pipe could raise a signal, the test keeps its
// default action: the transport must never need it ignored.
void keep_broken_pipe_fatal() {
#ifdef SIGPIPE
  // With the default action a send into a broken pipe that raises SIGPIPE ends the whole test
  // program, which cannot be mistaken for an ordinary error code. The setting belongs to the
  // process and is not put back, so it also holds for tests that run later.
  std::signal(SIGPIPE, SIG_DFL);
#endif
}

// The transport peer program in a process of its own (see transport_peer.cpp);
// killed when it goes.
class Peer {
 public:
  // The child gets three arguments: what to do, where to write its report, and the endpoint to
  // use. The folder is made first because the report's path lies inside it. A failed start leaves
  // child_ null, which started() tells; tests check that before they rely on the child.
  Peer(const char* mode, const std::string& where) : folder_(testsupport::make_private_folder("transport-peer")) {
    marker_ = folder_ + "/report";
    const char* const arguments[] = {mode, marker_.c_str(), where.c_str()};
    child_ = platform_child_start(TRANSPORT_PEER_PROGRAM, arguments, 3, nullptr);
  }
  // The child is released before its folder is removed, since it may still be writing its report
  // there.
  ~Peer() {
    platform_child_release(child_);
    testsupport::remove_folder(folder_);
  }
  // A copy would release the same child and remove the same folder a second time.
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return child_ != nullptr; }
  uint32_t pid() const { return platform_child_id(child_); }
  // The peer's report once it is written, without waiting; empty before.
  std::string report() const {
    // An empty string means "not yet". A file that exists but has nothing in it reads as empty
    // too, so await_report() keeps waiting through that moment.
    if (!std::filesystem::exists(marker_)) return std::string();
    std::ifstream in(marker_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Waits for the report.
  std::string await_report() const {
    std::string text;
    // The text is stored inside the condition, so the string returned is the very one that ended
    // the wait and the file is not read again. If the time runs out the result stays empty, and
    // the caller's comparison fails on it.
    wait_until([&] { return !(text = report()).empty(); });
    return text;
  }
  // For children whose own exit code is wanted: the caller follows with exited(), which must still
  // find a process that ended by itself. kill() is for the tests that need an abrupt end.
  void stop() { platform_child_stop(child_); }
  void kill() {
    platform_child_kill(child_);
    // Waits up to 10 s for the process to be gone, so that the caller goes on with its connection
    // really broken. How it ended does not matter here.
    platform_child_wait(child_, 10000, nullptr);
  }
  // True once it exited by itself, with its exit code.
  bool exited(uint32_t timeout_ms, int* code) {
    // A timeout and an end by force both answer false. With a timeout of 0 this is a plain look,
    // which lets a test pump its server between looks while the child still needs answers.
    return platform_child_wait(child_, timeout_ms, code) == PLATFORM_CHILD_EXITED;
  }

 private:
  std::string folder_;
  std::string marker_;
  platform_child_t* child_ = nullptr;
};

// ---- byte cursor ----

TEST(TransportMessage, WritesTheHandshakeLayout) {
  uint8_t buffer[32];
  transport_message_t message;
  transport_message_init(&message, buffer, sizeof(buffer));
  ASSERT_TRUE(transport_message_write_u32(&message, 1));
  ASSERT_TRUE(transport_message_write_u32(&message, 20001));
  ASSERT_TRUE(transport_message_write_string(&message, "ab"));
  // Numbers go out low byte first: 20001 is 0x4E21, so its bytes are 21 4e 00 00. A string has no
  // length before it, only its terminating zero after it, which makes 4 + 4 + 3 = 11 bytes in all.
  const uint8_t expected[] = {0x01, 0x00, 0x00, 0x00, 0x21, 0x4e, 0x00, 0x00, 'a', 'b', 0x00};
  ASSERT_EQ(message.position, sizeof(expected));
  EXPECT_EQ(0, memcmp(buffer, expected, sizeof(expected)));
}

// A refused write must leave the position alone. After the first number 2 of the 6 bytes are left;
// the next two writes fail, and the 2 bytes of "a" with its zero still fit, ending at exactly 6.
TEST(TransportMessage, RefusesWhatDoesNotFit) {
  uint8_t buffer[6];
  transport_message_t message;
  transport_message_init(&message, buffer, sizeof(buffer));
  EXPECT_TRUE(transport_message_write_u32(&message, 7));
  EXPECT_FALSE(transport_message_write_u32(&message, 7));
  EXPECT_FALSE(transport_message_write_string(&message, "ab"));  // needs 3, 2 left
  EXPECT_TRUE(transport_message_write_string(&message, "a"));
  EXPECT_EQ(message.position, 6u);
}

TEST(TransportMessage, ReadsStringsOnlyWhenTerminated) {
  uint8_t unterminated[] = {'a', 'b'};
  transport_message_t message;
  transport_message_init(&message, unterminated, sizeof(unterminated));
  // Starts as something other than null, so that the null checked below proves the failed read
  // overwrote it. A caller that overlooks the result then holds no stale pointer.
  const char* text = "x";
  EXPECT_FALSE(transport_message_read_string(&message, &text));
  EXPECT_EQ(text, nullptr);

  uint8_t terminated[] = {0x05, 0x00, 0x00, 0x00, 'h', 'i', 0x00};
  transport_message_init(&message, terminated, sizeof(terminated));
  uint32_t value = 0;
  ASSERT_TRUE(transport_message_read_u32(&message, &value));
  EXPECT_EQ(value, 5u);
  ASSERT_TRUE(transport_message_read_string(&message, &text));
  EXPECT_STREQ(text, "hi");
  // The number took 4 bytes and "hi" with its zero 3, so all 7 are used up and the two reads that
  // follow must fail. The number's failed read writes 0 over the 9 put there before it.
  EXPECT_EQ(message.position, message.capacity);
  value = 9;
  EXPECT_FALSE(transport_message_read_u32(&message, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(transport_message_read_string(&message, &text));
}

// ---- client arguments and names ----

TEST_F(TransportTest, RefusesBadConnectArguments) {
  transport_client_t* out = nullptr;
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER,
            transport_client_connect(nullptr, "ovren-hxp://a", 20001, 0, nullptr, nullptr, nullptr, nullptr,
                                     memory_.bytes, sizeof(memory_.bytes), nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER,
            transport_client_connect(&out, nullptr, 20001, 0, nullptr, nullptr, nullptr, nullptr, memory_.bytes,
                                     sizeof(memory_.bytes), nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER,
            transport_client_connect(&out, "ovren-hxp://a", 20001, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     sizeof(memory_.bytes), nullptr));
  // A block one byte short has its own answer, so a caller can tell it from a missing argument.
  EXPECT_EQ(TRANSPORT_ERROR_BUFFER_TOO_SMALL,
            transport_client_connect(&out, "ovren-hxp://a", 20001, 0, nullptr, nullptr, nullptr, nullptr, memory_.bytes,
                                     TRANSPORT_CLIENT_MIN_SIZE - 1, nullptr));
  EXPECT_EQ(out, nullptr);
}

// The rows fail for the scheme, for a kind the scheme does not take, or for the name. The last row
// is the counterpart: with a good scheme, kind and name the answer changes to a failed connection,
// so the refusals above it do not simply come from the missing server.
TEST_F(TransportTest, RefusesUrlsAndKindsBeforeOpeningAnything) {
  struct Case {
    const char* url;
    uint32_t kind;
    transport_error_t expected;
  } cases[] = {
      {"ovren-hxpx://dev", 20001, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"http://dev", 20001, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-hxp://dev", 5, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-rvsp://svc", 2, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"kuv-tcp://127.0.0.1", 5, TRANSPORT_ERROR_INVALID_PARAMETER},
      // Names that would leave the pipe directory, or are no names at all.
      {"ovren-rvsp://../x", 10001, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-hxp://a/b", 20001, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"hxp-embedded://..", 20001, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-mwsp://", 10001, TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-qlp://a b", 1, TRANSPORT_ERROR_INVALID_PARAMETER},
      // A pipe scheme with a known kind gets as far as the missing pipe.
      {"ovren-hxp://dev", 20003, TRANSPORT_ERROR_CONNECTION_FAILED},
  };
  for (const Case& c : cases) {
    transport_client_t* out = nullptr;
    EXPECT_EQ(c.expected, transport_client_connect(&out, c.url, c.kind, 100000, nullptr, nullptr, nullptr, nullptr,
                                                   memory_.bytes, sizeof(memory_.bytes), nullptr))
        << c.url << " kind " << c.kind;
    // No client is handed back when no connection was opened. A handshake that fails later does
    // hand one back, which the caller then has to destroy, as ServicesServerTakesOnlyServicesKinds
    // relies on.
    EXPECT_EQ(out, nullptr) << c.url;
  }
  // Holds for the last row as well: a connect that found no server leaves no client pipe of its
  // own in the folder.
  EXPECT_TRUE(client_pipes().empty());
}

TEST_F(TransportTest, NamesThatDoNotFitFailAsInternal) {
  transport_client_t* out = nullptr;
  // The client's own pipe is named "client_", the base name, "_", 8 characters, "_" and 16 more. A
  // base of 222 characters makes 7 + 222 + 1 + 8 + 1 + 16 = 255 before the terminating zero, and
  // 223 makes 256. The server's name alone would be shorter, so it is the derived name that does
  // not fit.
  std::string url223 = "ovren-rvsp://" + std::string(223, 'n');
  std::string url222 = "ovren-rvsp://" + std::string(222, 'n');
  std::string url256 = "ovren-hxp://" + std::string(247, 'n');  // the prefixed name reaches 256
  for (const std::string& url : {url223, url222, url256}) {
    EXPECT_EQ(TRANSPORT_ERROR_INTERNAL,
              transport_client_connect(&out, url.c_str(), 10001, 100000, nullptr, nullptr, nullptr, nullptr,
                                       memory_.bytes, sizeof(memory_.bytes), nullptr))
        << url.size();
  }
  EXPECT_EQ(out, nullptr);
}

// The check others ask before connecting refuses what connect refuses, with
// connect's own answer, and lets through what connect would try.
TEST_F(TransportTest, CheckedUrlsGetConnectsAnswer) {
  // The long ovren-qlp rows count the "OVREN-" that this scheme puts before the name: 217 + 6 =
  // 223 characters, and a client pipe name built on that comes to 256. The ovren-rvsp name has
  // nothing put before it and fails from 222 on.
  struct Case {
    std::string url;
    transport_error_t expected;
  } cases[] = {
      {"ovren-hxpx://dev", TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-qlp://..", TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-qlp://.", TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-qlp://", TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-qlp://a b", TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-rvsp://../x", TRANSPORT_ERROR_INVALID_PARAMETER},
      {"ovren-qlp://" + std::string(243, 'n'), TRANSPORT_ERROR_INTERNAL},
      {"ovren-qlp://" + std::string(217, 'n'), TRANSPORT_ERROR_INTERNAL},
      {"ovren-rvsp://" + std::string(222, 'n'), TRANSPORT_ERROR_INTERNAL},
      {"ovren-qlp://sim", TRANSPORT_ERROR_NO_ERROR},
      {"ovren-hxp://dev.2_a-b", TRANSPORT_ERROR_NO_ERROR},
      {"kuv-tcp://127.0.0.1", TRANSPORT_ERROR_NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40) + " (" + std::to_string(c.url.size()) + ")");
    EXPECT_EQ(transport_client_check_url(c.url.c_str()), c.expected);
    // The accepted rows end here, since a real connect would go on to look for the endpoint or
    // open a socket and answer for that instead of for the URL.
    if (c.expected == TRANSPORT_ERROR_NO_ERROR) continue;
    transport_client_t* out = nullptr;
    // The kind has to suit the scheme, or the connect could refuse the kind and the comparison
    // would say nothing about the URL.
    uint32_t kind = c.url.rfind("ovren-rvsp://", 0) == 0 ? 10001u : 1u;
    EXPECT_EQ(transport_client_connect(&out, c.url.c_str(), kind, 100000, nullptr, nullptr, nullptr, nullptr,
                                       memory_.bytes, sizeof(memory_.bytes), nullptr),
              c.expected);
  }
  EXPECT_EQ(transport_client_check_url(nullptr), TRANSPORT_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(client_pipes().empty());
}

// ---- the runtime handshake ----

TEST_F(TransportTest, RuntimeConnectDeliversTheThreeAnswers) {
  Server server("ovren-hxp://dev", 2);
  ASSERT_EQ(server.result, TRANSPORT_ERROR_NO_ERROR);
  EXPECT_TRUE(pipe_exists("OVRENHXP-dev"));
  Items items;
  std::vector<std::string> seen;
  // The idle callback is a plain function with one user pointer, so its lambda cannot capture;
  // this bundle carries what it needs.
  struct Pump {
    Server* server;
    TransportTest* test;
    std::vector<std::string>* seen;
  } pump{&server, this, &seen};
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(
                &client_, "ovren-hxp://dev", TRANSPORT_SERVICE_HXP_COMMAND, 2 * kSecond, Items::callback, &items,
                [](void* user) {
                  auto* p = static_cast<Pump*>(user);
                  // Listed before the pump, because the client's pipe file is gone once the server
                  // has opened it. Listing afterwards could miss it altogether.
                  for (const std::string& name : p->test->client_pipes()) p->seen->push_back(name);
                  p->server->pump();
                },
                &pump, memory_.bytes, sizeof(memory_.bytes), nullptr));
  // The client lives at the start of the caller's block, so memory_ must stay in place for as long
  // as client_ is used.
  EXPECT_EQ(client_, reinterpret_cast<transport_client_t*>(memory_.bytes));

  // The items arrive in the order of their keys: 0 is a number, 1 and 2 are strings. Their values
  // are the ones the recorder holds as step0, step1 and step2.
  ASSERT_EQ(items.items.size(), 3u);
  EXPECT_EQ(items.items[0].key, 0u);
  EXPECT_EQ(items.items[0].value.u32, 42u);
  EXPECT_EQ(items.items[1].key, 1u);
  EXPECT_EQ(items.strings[1], "ovren-hxp://sub");
  EXPECT_EQ(items.items[2].key, 2u);
  EXPECT_EQ(items.strings[2], "ovren-hxp://sync");

  const Recorder::event_t* connected = server.recorder.last(TRANSPORT_SERVER_EVENT_CONNECTED);
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->client_id, 0u);
  EXPECT_EQ(connected->a, static_cast<uint32_t>(platform_process_id()));
  EXPECT_EQ(connected->b, TRANSPORT_SERVICE_HXP_COMMAND);
  // The server puts one question to its owner for each of the three answers.
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_HANDSHAKE), 3u);

  // The client's pipe as a listing shows it, where pipes can be listed.
  if (!platform_running_under_wine()) {
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].rfind(expected_client_prefix("OVRENHXP-dev"), 0), 0u) << seen[0];
    // "client_OVRENHXP-dev_" has 20 characters and 8 + 1 + 16 follow, so the whole name is 45
    // long. Together with the prefix check this fixes the shape of the name that a server gets to
    // see.
    EXPECT_EQ(seen[0].size(), std::string("client_OVRENHXP-dev_").size() + 8 + 1 + 16);
    // Once the server is in, the client's pipe file is gone.
    EXPECT_TRUE(client_pipes().empty());
  }
  uint32_t peer = 0;
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_peer_process_id(client_, &peer));
  EXPECT_EQ(peer, static_cast<uint32_t>(platform_process_id()));
}

TEST_F(TransportTest, EmptyAnswersArriveAsEmptyStrings) {
  Server server("hxp-embedded://dev", 1);
  server.recorder.fill_steps = false;
  server.recorder.step0 = 0;
  Items items;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("hxp-embedded://dev", 20002, &server, 2 * kSecond, &items));
  // The items still number three. An answer without text is an empty string and not a missing
  // item, so a receiver can count on finding all the keys.
  ASSERT_EQ(items.strings.size(), 3u);
  EXPECT_EQ(items.items[0].value.u32, 0u);
  EXPECT_EQ(items.strings[1], "");
  EXPECT_EQ(items.strings[2], "");
}

TEST_F(TransportTest, PrefixedPipeIsFoundWithoutRegardToCase) {
  {
    // The ovren-vaz-hxp scheme takes the name as it is written, prefix included. The client's
    // ovren-hxp URL adds its own prefix in capitals, so the two names differ in case in both of
    // their parts and must still meet.
    Server server("ovren-vaz-hxp://ovrenhxp-ABC", 1);
    ASSERT_EQ(server.result, TRANSPORT_ERROR_NO_ERROR);
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://abc", 20001, &server));
    EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
    transport_client_destroy(client_);
    client_ = nullptr;
  }
  // Now only the bare name exists, and the same client URL has to fall back to it. The first
  // server ended with its block; were it still there, the client could find the prefixed pipe
  // again and prove nothing.
  Server plain("ovren-vaz-hxp://abc", 1);
  ASSERT_EQ(plain.result, TRANSPORT_ERROR_NO_ERROR);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://abc", 20001, &plain));
  EXPECT_EQ(plain.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
}

TEST_F(TransportTest, ClientPipeNameKeepsThePrefixedBaseEitherWay) {
  for (const char* server_name : {"ovrenhxp-ABC", "abc"}) {
    RawServer raw(server_name);
    transport_client_t* out = nullptr;
    std::string name;
    struct State {
      RawServer* raw;
      std::string* name;
    } state{&raw, &name};
    // The result is not looked at: the raw server reads the hello but never opens the client's
    // pipe, so the connect runs out of its 20 ms. Only the name announced in the hello matters
    // here.
    transport_client_connect(
        &out, "ovren-hxp://abc", 20001, 20000, nullptr, nullptr,
        [](void* user) {
          auto* s = static_cast<State*>(user);
          s->raw->poll();
          // The runtime hello starts with two 4-byte numbers, the version and the kind, so the
          // client's pipe name begins at offset 8. It is stored once, at the first turn that has
          // it.
          if (s->name->empty()) *s->name = s->raw->client_name(8);
        },
        &state, memory_.bytes, sizeof(memory_.bytes), nullptr);
    if (out) transport_client_destroy(out);
    // The base is the prefix in capitals with the name as the URL spells it, whichever pipe the
    // server really has. Taking over the server's spelling would give "ovrenhxp-ABC" or "abc".
    EXPECT_EQ(name.rfind(expected_client_prefix("OVRENHXP-abc"), 0), 0u) << server_name << ": " << name;
  }
}

TEST_F(TransportTest, ServicesHandshakeHandsTheClientId) {
  Server server("ovren-rvsp://svc", 2);
  ASSERT_EQ(server.result, TRANSPORT_ERROR_NO_ERROR);
  EXPECT_TRUE(pipe_exists("svc"));
  Items items;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            connect("ovren-rvsp://svc", TRANSPORT_SERVICE_RVSP_SUBSCRIPTION, &server, 2 * kSecond, &items));
  // This handshake has a single answer, the client's id, which is the index of its slot: the first
  // client of a fresh server gets 0. No question goes to the owner, so the count of handshake
  // events below stays 0.
  ASSERT_EQ(items.items.size(), 1u);
  EXPECT_EQ(items.items[0].key, 0u);
  EXPECT_EQ(items.items[0].value.u32, 0u);
  const Recorder::event_t* connected = server.recorder.last(TRANSPORT_SERVER_EVENT_CONNECTED);
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->b, TRANSPORT_SERVICE_RVSP_SUBSCRIPTION);
  EXPECT_EQ(connected->a, static_cast<uint32_t>(platform_process_id()));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_HANDSHAKE), 0u);
}

TEST_F(TransportTest, ServicesServerTakesOnlyServicesKinds) {
  Server server("ovren-rvsp://svc", 1);
  // The refusal comes from the server and not from the client's own check of the kind: the
  // connection was opened, which is why a client is handed back along with the error.
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, connect("ovren-rvsp://svc", 20001, &server, 100000));
  ASSERT_NE(client_, nullptr);  // handed back for the caller to destroy
  transport_client_destroy(client_);
  client_ = nullptr;
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 0u);
  // The server has one slot, so this connect also proves that the refused client gave it back.
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-rvsp://svc", TRANSPORT_SERVICE_RVSP_OTHER_3, &server));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
}

TEST_F(TransportTest, LegacyHandshakeSendsKindAndNameAndWaitsForTheServer) {
  RawServer raw("OVREN-trk");
  std::string name;
  struct State {
    RawServer* raw;
  } state{&raw};
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(
                &client_, "ovren-qlp://trk", TRANSPORT_SERVICE_LEGACY_DATA, 100000, nullptr, nullptr,
                [](void* user) {
                  auto* s = static_cast<State*>(user);
                  s->raw->poll();
                  // The idle step runs many times, so the client's pipe is opened only while there
                  // is no connection to it yet. The legacy hello has one number before the name,
                  // hence offset 4.
                  if (!s->raw->received.empty() && s->raw->out == PLATFORM_INVALID_HANDLE) s->raw->connect_back(4);
                },
                &state, memory_.bytes, sizeof(memory_.bytes), nullptr));
  ASSERT_EQ(raw.received.size(), 1u);
  std::string client = raw.client_name(4);
  EXPECT_EQ(client.rfind(expected_client_prefix("OVREN-trk"), 0), 0u) << client;
  // The kind (1) and the name are the whole of what the client sends: no version and no process
  // id. The connect succeeded without any answer, merely because the server opened the client's
  // pipe.
  EXPECT_EQ(raw.received[0], join({u32_bytes(1), text_bytes(client)}));
  // Bytes from the tracker now reach the client.
  ASSERT_TRUE(raw.send({1, 2, 3}));
  Chunks chunks;
  // A receive that finds nothing answers at once with no data, so it is repeated until the bytes
  // have come.
  ASSERT_TRUE(wait_until([&] {
    transport_client_receive(client_, Chunks::callback, &chunks);
    return !chunks.all.empty();
  }));
  EXPECT_EQ(chunks.all, (bytes{1, 2, 3}));
}

// The client side against servers that misbehave.
struct MisbehavingServer {
  // The bare name, which the ovren-vaz-hxp URLs of these tests reach without a prefix.
  RawServer raw{"dev"};
  // The index of the next reply, which is also the number of replies sent so far.
  int step = 0;
  std::vector<bytes> replies;  // sent one per message the client sends
  // Serves as the client's idle callback with the server object as its user pointer, so the object
  // has to outlive the connect. One call takes in what has arrived, opens the client's pipe if a
  // hello is there, and sends the replies that are due.
  static void idle(void* user) {
    auto* s = static_cast<MisbehavingServer*>(user);
    s->raw.poll();
    if (s->raw.out == PLATFORM_INVALID_HANDLE && !s->raw.received.empty()) s->raw.connect_back(8);
    // Reply n waits until more than n messages have come in, which keeps the exchange in turn.
    // With the hello received (1) and nothing sent (0), the version goes out; the answers at index
    // 1 wait for the second message, the process id.
    while (s->raw.out != PLATFORM_INVALID_HANDLE && static_cast<size_t>(s->step) < s->replies.size() &&
           s->raw.received.size() > static_cast<size_t>(s->step)) {
      s->raw.send(s->replies[s->step++]);
    }
  }
  // Connects a client that it answers as an endpoint without URLs would.
  transport_error_t accept_plainly(transport_client_t** client, ClientMemory* memory) {
    // The version, then a single message with the number 0 and two empty strings. That is a
    // complete handshake, so the client accepts it.
    replies = {u32_bytes(1), join({u32_bytes(0), text_bytes(""), text_bytes("")})};
    return transport_client_connect(client, "ovren-vaz-hxp://dev", 20002, kSecond, nullptr, nullptr, idle, this,
                                    memory->bytes, sizeof(memory->bytes), nullptr);
  }
};

TEST_F(TransportTest, RuntimeClientRefusesMalformedAnswers) {
  struct Case {
    const char* what;
    std::vector<bytes> replies;
  } cases[] = {
      {"a 3-byte version", {{1, 0, 0}}},
      {"version 2", {u32_bytes(2)}},
      {"an answer without its second string", {u32_bytes(1), join({u32_bytes(0), text_bytes("sub")})}},
      {"an answer of 3 bytes", {u32_bytes(1), {0, 0, 0}}},
      {"no answer at all", {u32_bytes(1)}},
  };
  for (const Case& c : cases) {
    MisbehavingServer server;
    server.replies = c.replies;
    Items items;
    transport_client_t* out = nullptr;
    // The 100 ms limit matters for the last row, where the server stays silent after the version.
    // The other rows are refused because of what they contain.
    EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED,
              transport_client_connect(&out, "ovren-vaz-hxp://dev", 20001, 100000, Items::callback, &items,
                                       MisbehavingServer::idle, &server, memory_.bytes, sizeof(memory_.bytes), nullptr))
        << c.what;
    // Nothing is handed on unless the answer is complete. In the row without its second string the
    // number and the first string could be read, and even those must not reach the callback.
    EXPECT_TRUE(items.items.empty()) << c.what;
    ASSERT_NE(out, nullptr) << c.what;
    transport_client_destroy(out);
    transport_client_destroy(out);  // closing twice does nothing further
  }
}

TEST_F(TransportTest, RuntimeClientSpeaksTheWireFormat) {
  MisbehavingServer server;
  server.replies = {u32_bytes(1), join({u32_bytes(9), text_bytes("a"), text_bytes("b")})};
  Items items;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(&client_, "ovren-vaz-hxp://dev", 20002, kSecond, Items::callback, &items,
                                     MisbehavingServer::idle, &server, memory_.bytes, sizeof(memory_.bytes), nullptr));
  ASSERT_EQ(server.raw.received.size(), 2u);
  std::string name = server.raw.client_name(8);
  // The hello holds the version, the kind and the pipe name the server is to open. The process id
  // follows in a message of its own, after the server has answered with its version.
  EXPECT_EQ(server.raw.received[0], join({u32_bytes(1), u32_bytes(20002), text_bytes(name)}));
  EXPECT_EQ(server.raw.received[1], u32_bytes(static_cast<uint32_t>(platform_process_id())));
  ASSERT_EQ(items.strings.size(), 3u);
  EXPECT_EQ(items.items[0].value.u32, 9u);
  EXPECT_EQ(items.strings[1], "a");
  EXPECT_EQ(items.strings[2], "b");
}

TEST_F(TransportTest, ServicesClientSpeaksTheWireFormat) {
  RawServer raw("svc");
  Items items;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(
                &client_, "ovren-rvsp://svc", TRANSPORT_SERVICE_RVSP_SUBSCRIPTION, kSecond, Items::callback, &items,
                [](void* user) {
                  auto* r = static_cast<RawServer*>(user);
                  r->poll();
                  // Opening the pipe is part of the condition, so the answer goes out exactly in
                  // the turn that opened it. Later turns find the pipe open and send nothing more.
                  if (r->out == PLATFORM_INVALID_HANDLE && !r->received.empty() && r->connect_back(4))
                    r->send(u32_bytes(5));
                },
                &raw, memory_.bytes, sizeof(memory_.bytes), nullptr));
  ASSERT_EQ(raw.received.size(), 1u);
  // Unlike the runtime hello this one has no version: the kind comes first and the name starts at
  // offset 4. One message is all the client sends, so no process id travels here either.
  EXPECT_EQ(raw.received[0], join({u32_bytes(10002), text_bytes(raw.client_name(4))}));
  ASSERT_EQ(items.items.size(), 1u);
  EXPECT_EQ(items.items[0].value.u32, 5u);
}

// ---- the server side against raw clients ----

class RawClientTest : public TransportTest {
 protected:
  // Pumps until the raw client got something or its pipe closed.
  void exchange(Server& server, RawClient& raw, size_t messages) {
    // Both sides run on this thread, so each turn pumps the server and then polls the raw client.
    // A closed pipe also ends the wait, so a refused client does not use up the time; callers
    // still have to check how many messages came.
    ASSERT_TRUE(wait_until([&] {
      server.pump();
      raw.poll();
      return raw.received.size() >= messages || raw.closed;
    }));
  }
  // A name of the form the server accepts for client pipes. It is the same at each call, so a test
  // with two raw clients gives the other one a different ending.
  std::string own_name() { return expected_client_prefix("raw") + "0000000000000001"; }
};

TEST_F(RawClientTest, RuntimeServerAnswersVersionOneToNewerClients) {
  Server server("ovren-vaz-hxp://dev", 1);
  RawClient raw("dev", own_name());
  // The client offers version 7 and the server answers 1, its own, instead of refusing. The
  // handshake then goes on as version 1.
  ASSERT_TRUE(raw.send(join({u32_bytes(7), u32_bytes(20001), text_bytes(raw.name)})));
  exchange(server, raw, 1);
  ASSERT_EQ(raw.received.size(), 1u);
  EXPECT_EQ(raw.received[0], u32_bytes(1));
  // The server compares this id with the process really at the other end, so only the true one
  // gets past this step.
  ASSERT_TRUE(raw.send(u32_bytes(static_cast<uint32_t>(platform_process_id()))));
  exchange(server, raw, 2);
  ASSERT_EQ(raw.received.size(), 2u);
  EXPECT_EQ(raw.received[1], join({u32_bytes(42), text_bytes("ovren-hxp://sub"), text_bytes("ovren-hxp://sync")}));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
}

TEST_F(RawClientTest, ServicesServerAnswersTheSlotIndex) {
  Server server("ovren-mwsp://svc", 2);
  RawClient other("svc", expected_client_prefix("raw") + "0000000000000002");
  RawClient raw("svc", own_name());
  ASSERT_TRUE(other.send(join({u32_bytes(10001), text_bytes(other.name)})));
  // The other client is answered before raw says its hello, so it holds slot 0 and raw's answer
  // has to be 1. The client id in the events below is that same index.
  exchange(server, other, 1);
  ASSERT_TRUE(raw.send(join({u32_bytes(10004), text_bytes(raw.name)})));
  exchange(server, raw, 1);
  ASSERT_EQ(raw.received.size(), 1u);
  EXPECT_EQ(raw.received[0], u32_bytes(1));
  const Recorder::event_t* connected = server.recorder.last(TRANSPORT_SERVER_EVENT_CONNECTED);
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->client_id, 1u);
  EXPECT_EQ(connected->b, 10004u);
  // Data from a connected client reaches the owner as it was sent.
  ASSERT_TRUE(raw.send({9, 8, 7}));
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return server.recorder.count(TRANSPORT_SERVER_EVENT_DATA) == 1;
  }));
  EXPECT_EQ(server.recorder.last(TRANSPORT_SERVER_EVENT_DATA)->data, (bytes{9, 8, 7}));
  EXPECT_EQ(server.recorder.last(TRANSPORT_SERVER_EVENT_DATA)->client_id, 1u);
}

TEST_F(RawClientTest, RuntimeServerRefusesBadHandshakes) {
  struct Case {
    const char* what;
    std::string name;
    uint32_t version;
    int32_t pid_delta;  // added to our pid in the second message
    size_t answers_before_close;
  } cases[] = {
      {"version 0", "", 0, 0, 0},
      {"a wrong process id", "", 1, 1, 1},
      {"a name outside the folder", "../x", 1, 0, 0},
      {"a name that is no client pipe", "dev", 1, 0, 0},
      {"a client pipe name with a slash", "client_a/b", 1, 0, 0},
  };
  for (const Case& c : cases) {
    Server server("ovren-vaz-hxp://dev", 1);
    RawClient raw("dev", own_name());
    // An empty name in the table stands for the client's own good name, so those rows fail only
    // for their version or process id.
    std::string announced = c.name.empty() ? raw.name : c.name;
    ASSERT_TRUE(raw.send(join({u32_bytes(c.version), u32_bytes(20001), text_bytes(announced)}))) << c.what;
    // Only the row with the wrong process id gets this far: its hello is good and earns the
    // version answer. The other rows are refused at the hello and see no answer at all.
    if (c.answers_before_close > 0) {
      exchange(server, raw, 1);
      ASSERT_TRUE(raw.send(u32_bytes(static_cast<uint32_t>(platform_process_id() + c.pid_delta)))) << c.what;
    }
    // The refused client's connection is closed and the slot takes the next one.
    ASSERT_TRUE(wait_until([&] {
      server.pump();
      raw.poll();
      // A client refused at its hello may have no connection from the server whose end it could
      // see. The way to the server is therefore tried as well, and a send into it tells that it
      // was closed.
      return raw.closed || platform_pipe_send(raw.out, "?", 1) == PLATFORM_IPC_CLOSED;
    })) << c.what;
    EXPECT_EQ(raw.received.size(), c.answers_before_close) << c.what;
    EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 0u) << c.what;
    // A client the server refuses makes no event, whereas one that breaks off by itself in the
    // middle of the handshake is reported as disconnected (see
    // SlotOfAClientThatBrokeOffItsHandshakeTakesTheNextClient).
    EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED), 0u) << c.what;
    EXPECT_FALSE(pipe_exists("../x"));
    // With a single slot a good client can get in only if the refused one really left it.
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-vaz-hxp://dev", 20001, &server)) << c.what;
    transport_client_destroy(client_);
    client_ = nullptr;
  }
}

TEST_F(RawClientTest, AnswerThatDoesNotFitRefusesTheClientAndTheSlotListensAgain) {
  Server server("ovren-vaz-hxp://dev", 1);
  // 300 characters are more than the answer has room for. The server must give up the client
  // rather than send a shortened string, which would look like a valid answer.
  server.recorder.step1 = std::string(300, 's');
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, connect("ovren-vaz-hxp://dev", 20001, &server, 200000));
  transport_client_destroy(client_);
  client_ = nullptr;
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 0u);
  // The owner is asked anew in each handshake, so the shorter string counts for the next client
  // without making the server again.
  server.recorder.step1 = "ok";
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-vaz-hxp://dev", 20001, &server));
}

TEST_F(RawClientTest, OwnerThatRefusesAHandshakeStepClosesTheClient) {
  Server server("ovren-vaz-hxp://dev", 1);
  server.recorder.refuse = true;
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, connect("ovren-vaz-hxp://dev", 20001, &server, 200000));
  // The first refusal ends the handshake: of the three questions only one was put to the owner.
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_HANDSHAKE), 1u);
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 0u);
}

TEST_F(RawClientTest, SlotOfAClientThatBrokeOffItsHandshakeTakesTheNextClient) {
  Server server("ovren-vaz-hxp://dev", 1);
  {
    RawClient raw("dev", own_name());
    ASSERT_TRUE(raw.send(join({u32_bytes(1), u32_bytes(20001), text_bytes(raw.name)})));
    // Waits for the version answer, so that the server has opened this client's pipe and is
    // waiting for the process id at the moment the client goes away.
    exchange(server, raw, 1);
  }  // gone before it sent its process id
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED) > 0;
  }));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 0u);
  EXPECT_EQ(server.recorder.last(TRANSPORT_SERVER_EVENT_DISCONNECTED)->client_id, 0u);
  // The slot listens again by itself, with no call to transport_server_disconnect_client. A client
  // that had been connected needs that call before its slot is used again, as
  // KilledClientIsReportedOnceAndItsServerSurvives does it.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-vaz-hxp://dev", 20001, &server));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED), 1u);
}

TEST_F(RawClientTest, IdleAndHalfOpenHandshakesRunOutOfTimeAndFreeTheirSlots) {
  Server server("ovren-hxp://dev", 2);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_set_handshake_timeout(server.server, 50000));
  // The two slots are held at two different points: this client connects and says nothing, the
  // other stops after the version answer. Both have to fall under the same time limit.
  RawClient idle("OVRENHXP-dev", expected_client_prefix("raw") + "0000000000000002");
  RawClient half("OVRENHXP-dev", own_name());
  ASSERT_TRUE(half.send(join({u32_bytes(1), u32_bytes(20001), text_bytes(half.name)})));
  exchange(server, half, 1);  // answered, and then it never sends its process id
  ASSERT_EQ(half.received.size(), 1u);
  platform_handle_t probe = PLATFORM_INVALID_HANDLE;
  // Both slots are taken, so the name looks busy. This makes sure that the slot found at the end
  // was really freed by the timeout.
  ASSERT_EQ(PLATFORM_IPC_BUSY, platform_pipe_connect("OVRENHXP-dev", &probe));
  // The endpoint wakes its owner when their time is up, without any traffic.
  transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, nullptr));
    server.pump();
    return platform_pipe_send(idle.out, "?", 1) == PLATFORM_IPC_CLOSED &&
           platform_pipe_send(half.out, "?", 1) == PLATFORM_IPC_CLOSED;
  }));
  // Neither client got as far as the owner's questions, and running out of time is no disconnect,
  // so the owner hears nothing of them.
  EXPECT_EQ(server.recorder.events.size(), 0u);
  // Nothing is left to wake the owner for, and a good client gets a slot.
  EXPECT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait(objects, 1, 0, nullptr));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_server_set_handshake_timeout(nullptr, 1));
}

TEST_F(RawClientTest, ConnectedClientsKeepTheirSlotsPastTheHandshakeTime) {
  Server server("ovren-hxp://dev", 1);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_set_handshake_timeout(server.server, 100000));
  const uint64_t started = platform_monotonic_us();
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
  // The wait ends 150 ms after a moment before the connect, beyond the 100 ms allowed for a
  // handshake. The pump that follows gives the server its chance to drop the client wrongly, and
  // the send then proves that the connection still works.
  ASSERT_TRUE(wait_until([&] { return platform_monotonic_us() - started > 150000; }));
  server.pump();
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_send(client_, "ab", 2, kSecond));
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return server.recorder.count(TRANSPORT_SERVER_EVENT_DATA) == 1;
  }));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED), 0u);
}

// ---- data ----

TEST_F(TransportTest, LongSendsArriveInChunksOfAtMost4096Bytes) {
  Server server("ovren-hxp://dev", 1);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
  bytes message(10000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_send(client_, message.data(), message.size(), kSecond));
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return server.recorder.count(TRANSPORT_SERVER_EVENT_DATA) >= 3;
  }));
  std::vector<size_t> sizes;
  bytes joined;
  for (const Recorder::event_t& event : server.recorder.events) {
    if (event.type != TRANSPORT_SERVER_EVENT_DATA) continue;
    sizes.push_back(event.data.size());
    joined.insert(joined.end(), event.data.begin(), event.data.end());
  }
  // 10000 = 4096 + 4096 + 1808. Both sides are compared exactly, so neither a longer chunk nor a
  // needless extra cut would pass.
  EXPECT_EQ(sizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(joined, message);

  // And back: the server's send is cut the same way.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_send(server.server, message.data(), message.size(), 0, kSecond));
  Chunks chunks;
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
    return chunks.all.size() >= message.size();
  }));
  EXPECT_EQ(chunks.sizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(chunks.all, message);
}

TEST_F(TransportTest, OneLongMessageFromAForeignPeerArrivesInOneReceive) {
  MisbehavingServer server;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, server.accept_plainly(&client_, &memory_));
  bytes message(10000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  // Written straight to the pipe as one message of 10000 bytes, past the cutting that the
  // transport's own send does. The cutting seen below is therefore the receiver's.
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(server.raw.out, message.data(), message.size()));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(server.raw.out, "z", 1));
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, nullptr));
  Chunks chunks;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
  // The long message is cut at 4096 bytes and its last piece is handed on short, not filled up
  // with the "z" behind it: messages are not merged. One receive takes both of them.
  EXPECT_EQ(chunks.sizes, (std::vector<size_t>{4096, 4096, 1808, 1}));
  message.push_back('z');
  EXPECT_EQ(chunks.all, message);
}

// A foreign peer writes messages of its own sizes and then leaves: each
// arrives cut into chunks of at most 4096 bytes, empty ones are passed
// over, and the end is reported only after the last byte.
TEST_F(TransportTest, ForeignMessagesOfEverySizeArriveInChunksBeforeTheEnd) {
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 10000, 20000};
  MisbehavingServer server;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, server.accept_plainly(&client_, &memory_));
  bytes sent;
  std::vector<size_t> expected;
  for (size_t size : sizes) {
    bytes message(size);
    // The size shifts the pattern, so equal places in two messages mostly hold different bytes and
    // a mixed-up order would be noticed.
    for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 11 + size);
    ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(server.raw.out, message.data(), message.size())) << size;
    sent.insert(sent.end(), message.begin(), message.end());
    // Works out the expected chunks: 4097 gives 4096 and 1, and 20000 gives four of 4096 and one
    // of 3616. For size 0 the loop does not run, so an empty message adds no chunk.
    for (size_t left = size; left > 0; left -= std::min<size_t>(left, 4096))
      expected.push_back(std::min<size_t>(left, 4096));
  }
  // Closed while messages may still be queued. The client must hand on those that are left before
  // it tells of the end.
  platform_handle_close(&server.raw.out);
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
  Chunks chunks;
  transport_error_t received = TRANSPORT_ERROR_NO_ERROR;
  // The limit of 100 turns keeps a client that never reports the end from looping for good. Each
  // turn waits first, so the closed connection must count as ready too.
  for (int turn = 0; turn < 100 && received == TRANSPORT_ERROR_NO_ERROR; ++turn) {
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, nullptr));
    received = transport_client_receive(client_, Chunks::callback, &chunks);
  }
  EXPECT_EQ(received, TRANSPORT_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(chunks.sizes, expected);
  EXPECT_EQ(chunks.all, sent);
}

TEST_F(TransportTest, ReceiveStopsWhenTheCallbackSaysSo) {
  Server server("ovren-hxp://dev", 1);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_send(server.server, "ab", 2, 0, kSecond));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_send(server.server, "cd", 2, 0, kSecond));
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, nullptr));
  int calls = 0;
  // A callback that answers false stops the receive after that chunk, with a code of its own. "ab"
  // counts as taken although the callback declined to go on; "cd" stays queued for the next
  // receive.
  EXPECT_EQ(TRANSPORT_ERROR_OPERATION_ABORTED, transport_client_receive(
                                                   client_,
                                                   [](const void*, size_t, void* user) {
                                                     ++*static_cast<int*>(user);
                                                     return false;
                                                   },
                                                   &calls));
  EXPECT_EQ(calls, 1);
  Chunks rest;
  ASSERT_TRUE(wait_until([&] {
    transport_client_receive(client_, Chunks::callback, &rest);
    return rest.all.size() >= 2;
  }));
  EXPECT_EQ(rest.all, (bytes{'c', 'd'}));
}

// ---- peers that never pause ----

TEST_F(TransportTest, ReceiveReturnsWhileItsPeerNeverPauses) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty messages" : "counted messages");
    MisbehavingServer server;
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, server.accept_plainly(&client_, &memory_));
    transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
    // Declared after the server, so it is destroyed first and its thread does not outlive the
    // handle it writes to. Until then it sends from its own thread while this one receives.
    Flooder flooder(server.raw.out, empty);
    Counts counts;
    counts.ahead = &flooder;  // the queue is never empty while the receive runs
    ASSERT_TRUE(flooder.wait_until_full());
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Counts::callback, &counts));
    EXPECT_FALSE(flooder.capped()) << "the receive returned only once its peer gave up";
    // Counted messages must have brought at least one chunk by now. Empty ones bring none, yet
    // they too must not hold the receive forever.
    EXPECT_EQ(counts.values.empty(), empty);
    // The rest waits for the next calls, and the wait object says so.
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 0, nullptr));
    flooder.stop();
    // A message sent last may still be on its way when the queue looks
    // quiet, so the counted ones are awaited; thousands of empty ones take
    // their time on a loaded machine.
    const size_t expected = empty ? 0u : flooder.sent();
    EXPECT_TRUE(wait_until(
        [&] {
          EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Counts::callback, &counts));
          // Both conditions are needed: the count says that all the data came, and the timed-out
          // wait says that nothing is left announced. In the empty case the count is met from the
          // start, so the wait alone decides.
          return counts.values.size() >= expected &&
                 transport_wait(objects, 1, 0, nullptr) == TRANSPORT_ERROR_TIMED_OUT;
        },
        std::chrono::seconds(60)));
    // The first receive and the later ones add to the same counts, so a message lost or repeated
    // where one receive stopped and the next began would break the order.
    EXPECT_TRUE(counts.in_order_from(0));
    EXPECT_EQ(counts.values.size(), expected);
    transport_client_destroy(client_);
    client_ = nullptr;
  }
}

TEST_F(RawClientTest, PumpServesEverySlotWhileOneClientNeverPauses) {
  Server server("ovren-vaz-hxp://dev", 2);
  RawClient raw("dev", own_name());
  ASSERT_TRUE(raw.send(join({u32_bytes(1), u32_bytes(20001), text_bytes(raw.name)})));
  // The raw client finishes its handshake before the other one connects, so it has slot 0 and
  // client_ has slot 1. The callback below tells them apart by those ids.
  exchange(server, raw, 1);
  ASSERT_TRUE(raw.send(u32_bytes(static_cast<uint32_t>(platform_process_id()))));
  exchange(server, raw, 2);
  ASSERT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-vaz-hxp://dev", 20001, &server));
  ASSERT_EQ(server.recorder.last(TRANSPORT_SERVER_EVENT_CONNECTED)->client_id, 1u);

  Flooder flooder(raw.out, false);
  ASSERT_TRUE(flooder.wait_until_full());
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_send(client_, "hello", 5, kSecond));
  // The flooding client's queue is never empty while the pump runs.
  Counts counts;
  counts.ahead = &flooder;
  std::vector<bytes> quiet;
  // Called from inside the pump. The flooding client's chunks go to the counter, which waits until
  // the next message is queued, so slot 0 does not run dry while it is being served.
  server.recorder.on_data = [&](const Recorder::event_t& event) {
    if (event.client_id == 0) Counts::callback(event.data.data(), event.data.size(), &counts);
    if (event.client_id == 1) quiet.push_back(event.data);
  };
  server.pump();
  // The function refers to locals that end before the server and its recorder do, so it is taken
  // out as soon as the pump is over.
  server.recorder.on_data = nullptr;
  EXPECT_FALSE(flooder.capped()) << "the pump returned only once the flooding client gave up";
  // The quiet client's message was handed on in that one pump, although slot 0 still had more to
  // give.
  EXPECT_EQ(quiet, (std::vector<bytes>{{'h', 'e', 'l', 'l', 'o'}}));
  EXPECT_FALSE(counts.values.empty());
  EXPECT_TRUE(counts.in_order_from(0));
  transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
  // What the pump left in the flooded slot keeps the server's wait object ready, so an owner that
  // waits next is woken at once.
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 0, nullptr));
}

TEST_F(TransportTest, ServerSendAndDisconnectRefuseBadClientIds) {
  Server server("ovren-hxp://dev", 2);
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_server_send(server.server, "a", 1, 2, 0));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_server_send(nullptr, "a", 1, 0, 0));
  // With two slots the ids 0 and 1 exist. Sending to 1 is a valid request to a slot that has no
  // client, which is a failed connection, while 2 is a bad argument. Disconnecting the empty slot
  // below is no error.
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, transport_server_send(server.server, "a", 1, 1, 0));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_server_disconnect_client(server.server, 0xFFFFFFFFu));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_server_disconnect_client(server.server, 2));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_server_disconnect_client(nullptr, 0));
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_disconnect_client(server.server, 1));
  int32_t fd = 0;
  EXPECT_EQ(TRANSPORT_ERROR_INTERNAL, transport_server_get_fd(server.server, "dev", &fd));
  EXPECT_EQ(TRANSPORT_ERROR_INTERNAL, transport_server_release_fd(server.server, 3));
}

// ---- broken connections ----

TEST_F(TransportTest, KilledClientIsReportedOnceAndItsServerSurvives) {
  keep_broken_pipe_fatal();
  Server server("ovren-hxp://dev", 1);
  Peer peer("hold", "ovren-hxp://dev");
  ASSERT_TRUE(peer.started());
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED) == 1;
  }));
  // The peer reports the result of its own connect as a number in text, so both ends agree that
  // the connection stood before it is broken.
  EXPECT_EQ(peer.await_report(), std::to_string(TRANSPORT_ERROR_NO_ERROR));
  EXPECT_EQ(server.recorder.last(TRANSPORT_SERVER_EVENT_CONNECTED)->a, peer.pid());
  peer.kill();
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED) > 0;
  }));
  // The broken slot no longer wakes its owner, and the event is not repeated.
  transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
  EXPECT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait(objects, 1, 0, nullptr));
  for (int i = 0; i < 5; ++i) server.pump();
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED), 1u);
  // The slot stays with the lost client until the owner frees it. Until then sends to it fail, and
  // no new client can be mistaken for the old one under the same id.
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, transport_server_send(server.server, "x", 1, 0, 0));
  // Freed by its owner, the slot serves the next client.
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_disconnect_client(server.server, 0));
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, &server));
}

TEST_F(TransportTest, SenderKilledMidMessageLeavesEveryChunkWhole) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Server server("ovren-hxp://dev", 1);
    // Messages of 10000 bytes, three pipe messages each; message n is n's low
    // byte over and over, until the end comes.
    Peer peer("flood", "ovren-hxp://dev");
    ASSERT_TRUE(peer.started());
    bool killed = false;
    ASSERT_TRUE(wait_until([&] {
      transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
      transport_wait(objects, 1, 100000, nullptr);
      server.pump();
      // Killed at a different point of a message each round.
      if (!killed && server.recorder.count(TRANSPORT_SERVER_EVENT_DATA) > static_cast<size_t>(round) + 1) {
        peer.kill();
        killed = true;
      }
      return killed && server.recorder.count(TRANSPORT_SERVER_EVENT_DISCONNECTED) == 1;
    }));
    // Every chunk came whole and in order; only the last message may be cut short.
    std::vector<size_t> sizes = {4096, 4096, 1808};
    size_t index = 0;
    for (const Recorder::event_t& event : server.recorder.events) {
      if (event.type != TRANSPORT_SERVER_EVENT_DATA) continue;
      // The index counts chunks over the whole connection: index % 3 is the place within a message
      // and index / 3 the message's number. Chunk 7, for example, is the second piece of message
      // 2, so it has 4096 bytes of value 2.
      ASSERT_EQ(event.data.size(), sizes[index % 3]) << index;
      uint8_t expected = static_cast<uint8_t>(index / 3);
      ASSERT_EQ(std::count(event.data.begin(), event.data.end(), expected), static_cast<long>(event.data.size()));
      ++index;
    }
    // Without any chunk the loop above would pass without checking anything.
    EXPECT_GT(index, 0u);
  }
}

TEST_F(TransportTest, ClientOfAGoneServerFailsWithoutSigpipe) {
  keep_broken_pipe_fatal();
  // On the heap, so that the server can be ended while the client made by the fixture still lives.
  auto server = std::make_unique<Server>("ovren-hxp://dev", 1);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, server.get()));
  server.reset();
  // Both directions have to notice the loss: the send fails at once even with no time to wait, and
  // the receive fails without calling back.
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, transport_client_send(client_, "x", 1, 0));
  Chunks chunks;
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, transport_client_receive(client_, Chunks::callback, &chunks));
  EXPECT_TRUE(chunks.sizes.empty());
}

// ---- own-process endpoints ----

TEST_F(TransportTest, EmbeddedServerRefusesAnotherProcess) {
  Server server("hxp-embedded://dev", 1);
  // This scheme does not check its server, so the server's check is what counts.
  Peer peer("connect", "ovren-vaz-hxp://dev");
  ASSERT_TRUE(peer.started());
  int exit_code = -1;
  // The child cannot finish its connect unless this server is pumped, so its exit is only looked
  // at, without waiting, between the pumps.
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    return peer.exited(0, &exit_code);
  }));
  // The peer exits with the code its connect answered.
  EXPECT_EQ(exit_code, TRANSPORT_ERROR_CONNECTION_FAILED);
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 0u);
  // Refused before the first question, so the owner's handshake answers do not go to another
  // process.
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_HANDSHAKE), 0u);
  // This process is still welcome.
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("hxp-embedded://dev", 20001, &server));
}

TEST_F(TransportTest, EmbeddedServerTurnsOtherProcessesAwayAtTheirAccept) {
  Server server("hxp-embedded://dev", 2);
  // Two other processes each send a hello and stay; each tells by its exit
  // code whether the server ever opened its pipe (1) and whether its own
  // connection stayed open (2).
  Peer first("raw-hello", "dev");
  Peer second("raw-hello", "dev");
  ASSERT_TRUE(first.started() && second.started());
  // Both hellos are on their way before the first pump, so the server meets two foreign clients at
  // once, one for each of its slots.
  for (Peer* peer : {&first, &second}) ASSERT_EQ(peer->await_report(), "sent");
  transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
  ASSERT_TRUE(wait_until([&] {
    server.pump();
    // A timed-out wait means the server has nothing left to do, so both clients have been dealt
    // with.
    return transport_wait(objects, 1, 0, nullptr) == TRANSPORT_ERROR_TIMED_OUT;
  }));
  // Both were turned away, so this process finds a slot at once.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("hxp-embedded://dev", 20001, &server, kSecond));
  for (Peer* peer : {&first, &second}) {
    // The peers judge their connections when told to stop, after the server has finished with
    // them. Asking earlier could find a connection open that was about to be closed.
    peer->stop();
    int exit_code = -1;
    ASSERT_TRUE(peer->exited(10000, &exit_code));
    EXPECT_EQ(exit_code, 0) << "1: the server opened its pipe; 2: its connection stayed open";
  }
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
}

// Refused peers are logged at most once a window, the later ones counted.
TEST_F(TransportTest, RefusedPeersAreLoggedOnceAWindowWithTheirCount) {
  LogLines log;
  logging_custom_log_t record{LogLines::callback, nullptr, "transport", &log};
  Server server("hxp-embedded://dev", 2, &record);
  // A window far longer than any test run, so the second refusal is certain to fall inside it and
  // be held back.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_set_refusal_log_interval(server.server, UINT64_MAX / 2));
  const std::string message = "Refused a client of another user or process";
  transport_wait_object_t* objects[] = {transport_server_wait_object(server.server)};
  // Turns away the peers that sent their hello, then lets them go.
  auto refuse = [&](std::vector<std::unique_ptr<Peer>>& peers) {
    // A failed assertion returns only from this lambda. The callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so that the test ends there as well.
    for (auto& peer : peers) ASSERT_EQ(peer->await_report(), "sent");
    ASSERT_TRUE(wait_until([&] {
      server.pump();
      return transport_wait(objects, 1, 0, nullptr) == TRANSPORT_ERROR_TIMED_OUT;
    }));
    for (auto& peer : peers) {
      peer->stop();
      int exit_code = -1;
      ASSERT_TRUE(peer->exited(10000, &exit_code));
    }
  };
  std::vector<std::unique_ptr<Peer>> first;
  for (int i = 0; i < 2; ++i) first.push_back(std::make_unique<Peer>("raw-hello", "dev"));
  ASSERT_NO_FATAL_FAILURE(refuse(first));
  auto lines = log.with(message);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].name, "dev");
  // Two were refused but only one line came, written at the first refusal, when the count was
  // still 1. The second one is held for the line written later.
  EXPECT_EQ(lines[0].pairs["Refused"], "1");
  const std::string user = lines[0].pairs["User"];
  EXPECT_FALSE(user.empty());
  bool a_peer = false;
  // Either peer may have been taken first, so the process named in the line has to be one of the
  // two.
  for (auto& peer : first) a_peer = a_peer || lines[0].pairs["Process"] == std::to_string(peer->pid());
  EXPECT_TRUE(a_peer) << lines[0].pairs["Process"];
  // Once the window is over the next pass writes the count of the one held,
  // and the next refusal has its line again.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_set_refusal_log_interval(server.server, 0));
  std::vector<std::unique_ptr<Peer>> second;
  second.push_back(std::make_unique<Peer>("raw-hello", "dev"));
  ASSERT_NO_FATAL_FAILURE(refuse(second));
  auto counts = log.with("Refused clients of another user or process");
  // One line for the one refusal held back from the first pair; the peer refused just now is not
  // part of it and has its own line, the second with that message.
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].name, "dev");
  EXPECT_EQ(counts[0].pairs["Refused"], "1");
  lines = log.with(message);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].pairs["Refused"], "1");
  EXPECT_EQ(lines[1].pairs["Process"], std::to_string(second[0]->pid()));
  EXPECT_EQ(server.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 0u);
}

TEST_F(TransportTest, EmbeddedClientRefusesAServerInAnotherProcess) {
  Peer peer("serve", "ovren-vaz-hxp://dev");
  ASSERT_TRUE(peer.started());
  ASSERT_EQ(peer.await_report(), std::to_string(TRANSPORT_ERROR_NO_ERROR));
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, connect("hxp-embedded://dev", 20001, nullptr, kSecond));
  // The client checked who serves the pipe and gave up, and no client is handed back. The same
  // server then accepts the other scheme, so it was running and reachable all along.
  EXPECT_EQ(client_, nullptr);
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-vaz-hxp://dev", 20001, nullptr, 5 * kSecond));
}

TEST_F(TransportTest, MessagesReachAServerInAnotherProcessAndComeBack) {
  Peer peer("serve", "ovren-hxp://dev");
  ASSERT_TRUE(peer.started());
  ASSERT_EQ(peer.await_report(), std::to_string(TRANSPORT_ERROR_NO_ERROR));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-hxp://dev", 20001, nullptr, 5 * kSecond));
  uint32_t server_pid = 0;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_peer_process_id(client_, &server_pid));
  EXPECT_EQ(server_pid, peer.pid());
  bytes message(10000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_send(client_, message.data(), message.size(), kSecond));
  // Three pipe messages there, each sent back whole.
  Chunks back;
  EXPECT_TRUE(wait_until([&] {
    transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
    transport_wait(objects, 1, 20000, nullptr);
    // An error ends the loop too, so a broken connection fails at the comparisons below instead of
    // using up the time.
    return transport_client_receive(client_, Chunks::callback, &back) != TRANSPORT_ERROR_NO_ERROR ||
           back.all.size() >= message.size();
  }));
  EXPECT_EQ(back.sizes, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(back.all, message);
}

// ---- full endpoints ----

TEST_F(TransportTest, FullEndpointLooksBusyUntilASlotIsFreed) {
  SteppedTransportClock clock;
  Server server("ovren-vaz-hxp://dev", 2);
  // Three clients are alive at once, so each needs a block of its own and the fixture's single one
  // does not do.
  ClientMemory first, second, third;
  transport_client_t *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(&a, "ovren-vaz-hxp://dev", 20001, kSecond, nullptr, nullptr, pump_server, &server,
                                     first.bytes, sizeof(first.bytes), nullptr));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(&b, "ovren-vaz-hxp://dev", 20001, kSecond, nullptr, nullptr, pump_server, &server,
                                     second.bytes, sizeof(second.bytes), nullptr));
  platform_handle_t probe = PLATFORM_INVALID_HANDLE;
  EXPECT_EQ(PLATFORM_IPC_BUSY, platform_pipe_connect("dev", &probe));
  // The third client's three waits of a second for a free instance run out.
  const uint64_t before = clock.now_us();
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED,
            transport_client_connect(&c, "ovren-vaz-hxp://dev", 20001, kSecond, nullptr, nullptr, pump_server, &server,
                                     third.bytes, sizeof(third.bytes), nullptr));
  EXPECT_EQ(c, nullptr);
  // The waits run on the stepped clock, so they add up to exactly 3 s and a fourth wait or a
  // missing one would be seen. As no instance became free, nothing was opened and c stays null.
  EXPECT_EQ(clock.now_us() - before, 3 * kSecond);
  // Freeing a slot makes it listen again at once.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_disconnect_client(server.server, 0));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_connect("dev", &probe));
  platform_handle_close(&probe);
  // The probe took the freed slot. Without this pump the slot would still belong to it, and the
  // third client would find the endpoint full.
  server.pump();  // takes the probe, which broke off at once
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(&c, "ovren-vaz-hxp://dev", 20001, kSecond, nullptr, nullptr, pump_server, &server,
                                     third.bytes, sizeof(third.bytes), nullptr));
  transport_client_destroy(a);
  transport_client_destroy(b);
  transport_client_destroy(c);
}

// ---- server creation ----

TEST_F(TransportTest, ServerCreationChecksItsArguments) {
  // Made of 8-byte words, which gives the block its alignment; the extra word covers the division
  // rounding down. The sizes passed below are smaller on purpose: 8927 is refused and 8928 is
  // enough for two slots.
  std::vector<uint64_t> block(TRANSPORT_SERVER_MIN_SIZE(2) / 8 + 1);
  transport_server_t* server = nullptr;
  EXPECT_EQ(TRANSPORT_ERROR_BUFFER_TOO_SMALL,
            transport_server_create(&server, "ovren-hxp://dev", 20001, 2, block.data(), 8927, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER,
            transport_server_create(&server, "ovren-hxp://dev", 20001, 0, block.data(), 8928, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER,
            transport_server_create(nullptr, "ovren-hxp://dev", 20001, 2, block.data(), 8928, nullptr));
  // These stand for schemes a server cannot have, a name without any scheme, a name that leaves
  // the folder and an empty name.
  for (const char* url : {"ovren-qlp://dev", "dev", "kuv-tcp://dev", "ovren-hxp://../x", "hxp-embedded://"}) {
    EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER,
              transport_server_create(&server, url, 20001, 2, block.data(), 8928, nullptr))
        << url;
  }
  std::string too_long = "ovren-hxp://" + std::string(250, 'n');
  EXPECT_EQ(TRANSPORT_ERROR_INTERNAL,
            transport_server_create(&server, too_long.c_str(), 20001, 2, block.data(), 8928, nullptr));
  std::string long_path = "hxp-embedded://" + std::string(200, 'n');
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER,
            transport_server_create(&server, long_path.c_str(), 20001, 2, block.data(), 8928, nullptr));
  EXPECT_EQ(server, nullptr);
  // The block that the refused calls were given is used again here, so a failed creation leaves it
  // fit for another try. Creation takes the pipe name and destruction gives it back.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_server_create(&server, "hxp-embedded://dev", 20001, 2, block.data(), 8928, nullptr));
  EXPECT_TRUE(pipe_exists("dev"));
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_server_destroy(server));
  EXPECT_FALSE(pipe_exists("dev"));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_server_destroy(nullptr));
}

TEST_F(TransportTest, ServerDoesNotTakeOverALiveEndpoint) {
  Server first("ovren-vaz-hxp://dev", 1);
  // Creating a server on a name that another one holds succeeds, but its slot does not listen. The
  // client below must therefore reach the first server, and the second has no events.
  Server second("ovren-vaz-hxp://dev", 1);
  ASSERT_EQ(second.result, TRANSPORT_ERROR_NO_ERROR);  // retries later, as a slot that cannot listen
  second.pump();
  first.pump();  // the name probe shows up there as a client that broke off
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("ovren-vaz-hxp://dev", 20001, &first));
  EXPECT_EQ(first.recorder.count(TRANSPORT_SERVER_EVENT_CONNECTED), 1u);
  EXPECT_EQ(second.recorder.events.size(), 0u);
}

// ---- waiting ----

TEST(TransportWait, CountsAndObjectsAreChecked) {
  alignas(8) static uint8_t memory[65][TRANSPORT_EVENT_MIN_SIZE];
  transport_wait_object_t* objects[65];
  transport_event_t* events[65];
  for (int i = 0; i < 65; ++i) {
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_create(&events[i], memory[i], sizeof(memory[i]), nullptr));
    objects[i] = transport_event_wait_object(events[i]);
    // An event starts with its wait object, so both have the same address and the object is valid
    // only as long as its event.
    EXPECT_EQ(static_cast<void*>(objects[i]), static_cast<void*>(events[i]));
  }
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_wait(nullptr, 1, 0, nullptr));
  // No object at all, too many objects and a missing array are all refused, the first with a
  // different code. 64 is the largest count accepted, as the next lines show.
  EXPECT_EQ(TRANSPORT_ERROR_INTERNAL, transport_wait(objects, 0, 0, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_wait(objects, 65, 0, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait(objects, 64, 999, nullptr));
  // Signals the last of the 64, so the highest allowed index has to be looked at and reported as
  // well.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_signal(events[63]));
  uint32_t index = 0;
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 64, kSecond, &index));
  EXPECT_EQ(index, 63u);
  transport_wait_object_t bad{7, events[0]};
  // A good object comes first in both arrays, so it is not enough to look at the first entry: the
  // wait checks the later ones too.
  transport_wait_object_t* with_bad[] = {objects[0], &bad};
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_wait(with_bad, 2, 0, nullptr));
  transport_wait_object_t* with_null[] = {objects[0], nullptr};
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_wait(with_null, 2, 0, nullptr));
  for (int i = 0; i < 65; ++i) EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_destroy(events[i]));
}

TEST(TransportWait, ReportsTheFirstReadyObjectAndConsumesWakeEvents) {
  alignas(8) uint8_t memory[5][TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* events[5];
  transport_wait_object_t* objects[5];
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_create(&events[i], memory[i], sizeof(memory[i]), nullptr));
    objects[i] = transport_event_wait_object(events[i]);
  }
  // Signalled in the order 3, then 1. The first wait must still answer 1, because the place in the
  // array decides and not the time of the signal. It takes only that event's signal, so the second
  // wait finds 3 and the third nothing.
  transport_event_signal(events[3]);
  transport_event_signal(events[1]);
  uint32_t index = 99;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 5, 0, &index));
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 5, 0, &index));
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait(objects, 5, 0, &index));
  transport_event_signal(events[2]);
  // A reset takes back a signal that no wait has used yet.
  transport_event_reset(events[2]);
  EXPECT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait(objects, 5, 0, &index));
  for (auto* event : events) transport_event_destroy(event);
}

TEST(TransportWait, WakesAWaitingThread) {
  alignas(8) uint8_t memory[TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* event = nullptr;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_create(&event, memory, sizeof(memory), nullptr));
  transport_wait_object_t* objects[] = {transport_event_wait_object(event)};
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = transport_wait(objects, 1, 30 * kSecond, nullptr); });
  // The signal may come before the thread has begun to wait or while it is waiting. Both must wake
  // it, since a signal stays until a wait takes it.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_signal(event));
  // Joined before the event is destroyed, as the thread may still be using it until then.
  waiter.join();
  EXPECT_EQ(result.load(), TRANSPORT_ERROR_NO_ERROR);
  transport_event_destroy(event);
}

// A thread that signals as fast as it can while another consumes: the
// signal that comes in while a wait takes the last one must never be lost,
// or the consumer would wait out its deadline with work announced.
TEST(TransportEvent, NoSignalIsLostWhileAWaitTakesAnother) {
  alignas(8) uint8_t memory[TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* event = nullptr;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_create(&event, memory, sizeof(memory), nullptr));
  transport_wait_object_t* objects[] = {transport_event_wait_object(event)};
  constexpr int kSignals = 20000;
  std::atomic<int> announced{0};
  std::thread producer([&] {
    for (int i = 0; i < kSignals; ++i) {
      // Counted before it is signalled, so a consumer woken by a signal reads a count that
      // includes it. In the other order it could take the last signal, read 19999 and wait again
      // with nothing more to come.
      announced.fetch_add(1);
      transport_event_signal(event);
    }
  });
  int seen = 0;
  while (seen < kSignals) {
    if (transport_wait(objects, 1, 10 * kSecond, nullptr) != TRANSPORT_ERROR_NO_ERROR) break;
    // Signals that come close together merge into one wake, so the consumer reads how much was
    // announced instead of counting its wakes.
    seen = announced.load();
  }
  producer.join();
  EXPECT_EQ(seen, kSignals);
  transport_event_destroy(event);
}

TEST(TransportEvent, RefusesBadArguments) {
  alignas(8) uint8_t memory[TRANSPORT_EVENT_MIN_SIZE + 8];
  transport_event_t* event = nullptr;
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_event_create(nullptr, memory, sizeof(memory), nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_event_create(&event, nullptr, sizeof(memory), nullptr));
  // 55 bytes are one too few. The next line passes 56 but starts at an odd address, and the 8
  // spare bytes of the array keep that range inside it.
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_event_create(&event, memory, 55, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_event_create(&event, memory + 1, 56, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_event_signal(nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_event_reset(nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_event_destroy(nullptr));
  EXPECT_EQ(transport_event_wait_object(nullptr), nullptr);
  EXPECT_EQ(transport_client_wait_object(nullptr), nullptr);
  EXPECT_EQ(transport_server_wait_object(nullptr), nullptr);
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_client_destroy(nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_client_send(nullptr, "a", 1, 0));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_client_receive(nullptr, Chunks::callback, nullptr));
}

TEST_F(TransportTest, ServerAndClientWaitObjectsWakeOnTheirWork) {
  Server server("ovren-hxp://dev", 1);
  transport_wait_object_t* server_objects[] = {transport_server_wait_object(server.server)};
  EXPECT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait(server_objects, 1, 0, nullptr));
  // Merely connecting has to make the server's object ready: no hello has been sent yet when the
  // wait below looks.
  RawClient raw("OVRENHXP-dev", "client_w_00000001_0000000000000001");
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(server_objects, 1, 5 * kSecond, nullptr));
}

// ---- waits that note empty clients ----

// A peer's message that comes after the wait found the client empty: the
// client's next receive does not ask for it, the one after does.
TEST_F(TransportTest, ClientFoundEmptyByAWaitSkipsItsNextReceiveOnly) {
  MisbehavingServer server;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, server.accept_plainly(&client_, &memory_));
  alignas(8) uint8_t event_memory[TRANSPORT_EVENT_MIN_SIZE];
  transport_event_t* event = nullptr;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_create(&event, event_memory, sizeof(event_memory), nullptr));
  // Signalled beforehand, so the wait ends at once with index 1 and has found the client at index
  // 0 empty. Without a second object the wait would have to run out to leave such a note.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_event_signal(event));
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_), transport_event_wait_object(event)};
  uint32_t index = 99;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait_noting(objects, 2, 5 * kSecond, &index));
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(server.raw.out, "a", 1));
  Chunks chunks;
  // Succeeds with no data although a message was sent: the receive uses up the note instead of
  // asking the pipe. Repeated receives then find it.
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
  EXPECT_TRUE(chunks.all.empty());
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
    return !chunks.all.empty();
  }));
  EXPECT_EQ(chunks.all, bytes{'a'});
  transport_event_destroy(event);
}

// What the skipped receive left is found by the next wait at once; a plain
// wait in between clears the note, as a caller waiting for an answer of its
// own must get it.
TEST_F(TransportTest, MessageAfterANotingWaitIsTakenAfterTheNextWait) {
  MisbehavingServer server;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, server.accept_plainly(&client_, &memory_));
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
  uint32_t index = 99;
  // A wait that runs out leaves the note as well, not only one ended by another object.
  ASSERT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait_noting(objects, 1, 0, &index));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(server.raw.out, "b", 1));
  Chunks chunks;
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
  EXPECT_TRUE(chunks.all.empty());
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait_noting(objects, 1, 5 * kSecond, &index));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
  EXPECT_EQ(chunks.all, bytes{'b'});

  ASSERT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait_noting(objects, 1, 0, &index));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_send(server.raw.out, "c", 1));
  // The plain wait finds the client ready and drops the note of the wait before it, so the very
  // next receive brings "c". The chunks object still holds "b" from above, hence both at the end.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, &index));
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
  EXPECT_EQ(chunks.all, (bytes{'b', 'c'}));
}

// A peer that hangs up after the wait is told at the next wait.
TEST_F(TransportTest, PeerLeavingAfterANotingWaitIsToldAfterTheNextWait) {
  MisbehavingServer server;
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, server.accept_plainly(&client_, &memory_));
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
  ASSERT_EQ(TRANSPORT_ERROR_TIMED_OUT, transport_wait_noting(objects, 1, 0, nullptr));
  platform_handle_close(&server.raw.out);
  Chunks chunks;
  // The note hides the hang-up as it hides a message, so this receive still succeeds. The next
  // wait counts the closed connection as ready, and only the receive after it reports the failure.
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait_noting(objects, 1, 5 * kSecond, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, transport_client_receive(client_, Chunks::callback, &chunks));
}

// ---- idle slices ----

TEST_F(TransportTest, IdleCallbackRunsBeforeEverySliceOfAtMost5Ms) {
  platform_pipe_listener_t silent;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 4, &silent));  // takes the hello, never answers
  int calls = 0;
  transport_client_t* out = nullptr;
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED,
            transport_client_connect(
                &out, "ovren-vaz-hxp://dev", 20001, 12000, nullptr, nullptr,
                [](void* user) { ++*static_cast<int*>(user); }, &calls, memory_.bytes, sizeof(memory_.bytes), nullptr));
  EXPECT_EQ(calls, 3);  // 5, 5 and 2 ms
  if (out) transport_client_destroy(out);
  platform_pipe_listener_close(&silent);
}

// An in-process server's pump step may itself wait on its own objects (the
// embedded service's waits up to 200 ms), so a client whose answer is
// already there reads it without running one.
TEST_F(TransportTest, AnAnswerAlreadyThereIsReadWithoutAnIdleStep) {
  struct CountingServer {
    MisbehavingServer server;
    int steps = 0;
    int idle_steps = 0;  // steps in which the server had nothing to do
    static void idle(void* user) {
      auto* s = static_cast<CountingServer*>(user);
      // The state is kept from before the step: messages received, replies sent, and whether the
      // client's pipe is open. A step that changes none of them was run for nothing.
      const size_t received = s->server.raw.received.size();
      const int replied = s->server.step;
      const bool connected = s->server.raw.out >= 0;
      MisbehavingServer::idle(&s->server);
      ++s->steps;
      if (s->server.raw.received.size() == received && s->server.step == replied &&
          (s->server.raw.out >= 0) == connected) {
        ++s->idle_steps;
      }
    }
  } counting;
  counting.server.replies = {u32_bytes(1), join({u32_bytes(9), text_bytes("a"), text_bytes("b")})};
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR,
            transport_client_connect(&client_, "ovren-vaz-hxp://dev", 20002, kSecond, nullptr, nullptr,
                                     CountingServer::idle, &counting, memory_.bytes, sizeof(memory_.bytes), nullptr));
  // Makes sure that the callback ran at all; otherwise the zero below would mean nothing.
  EXPECT_GT(counting.steps, 0);
  EXPECT_EQ(counting.idle_steps, 0);
}

// ---- sockets ----

TEST(TransportPorts, OverrideIsReportedUntilRestored) {
  EXPECT_EQ(transport_get_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA), 4455);
  EXPECT_EQ(transport_get_tcp_port(TRANSPORT_SERVICE_HXP_COMMAND), 4453);
  // A kind without a socket port answers 0, and so does a number that is no kind.
  EXPECT_EQ(transport_get_tcp_port(TRANSPORT_SERVICE_RVSP_COMMAND), 0);
  EXPECT_EQ(transport_get_tcp_port(12345), 0);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, 50123));
  EXPECT_EQ(transport_get_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA), 50123);
  // Port 0 is no override but the way back to the default. The setting is not tied to a client, so
  // a test that leaves it changed would affect the ones after it.
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, 0);
  EXPECT_EQ(transport_get_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA), 4455);
}

TEST_F(TransportTest, TcpSendCompletesWhatTheSocketTakesInParts) {
  platform_handle_t listener = PLATFORM_INVALID_HANDLE;
  uint16_t port = 0;
  // Port 0 lets the system choose a free one, which is then handed to the transport as an
  // override. A fixed port could already be in use on the machine.
  ASSERT_EQ(PLATFORM_IPC_OK, platform_socket_bind_loopback(0, PLATFORM_SOCKET_STREAM, &listener, &port));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, port));
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("kuv-tcp://127.0.0.1", TRANSPORT_SERVICE_LEGACY_DATA, nullptr));
  // The connection stands, so the port is no longer needed and the default can come back at once.
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_DATA, 0);
  platform_handle_t peer = PLATFORM_INVALID_HANDLE;
  ASSERT_TRUE(wait_until([&] { return platform_socket_accept(listener, &peer) == PLATFORM_IPC_OK; }));

  // 8 MiB, meant to be more than the socket takes while nobody reads, so that the send is left
  // with a rest.
  bytes message(8 << 20);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 13);
  // Nobody reads: the socket takes part, and the rest cannot go out in time.
  EXPECT_EQ(TRANSPORT_ERROR_INTERNAL, transport_client_send(client_, message.data(), message.size(), 20000));

  bytes got;
  // The second send can finish only while someone reads, and this thread is busy sending, so the
  // reading is done in another one. Until the join below only that thread touches got.
  std::thread reader([&] {
    static uint8_t buffer[65536];
    // The first send went out in part and the second whole, which is less than two messages. The
    // loop therefore ends when the client closes, not at this limit.
    while (got.size() < message.size() * 2) {
      size_t length = 0;
      platform_ipc_result_t result =
          platform_socket_receive(peer, PLATFORM_SOCKET_STREAM, buffer, sizeof(buffer), &length);
      if (result == PLATFORM_IPC_OK) {
        got.insert(got.end(), buffer, buffer + length);
      } else if (result == PLATFORM_IPC_WOULD_BLOCK) {
        size_t ready = 0;
        platform_wait_readable(&peer, 1, 100, &ready);
      } else {
        break;
      }
    }
  });
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_send(client_, message.data(), message.size(), 30 * kSecond));
  transport_client_destroy(client_);  // the reader sees the end
  client_ = nullptr;
  reader.join();
  ASSERT_GT(got.size(), message.size());
  // The stream starts with the part of the first send that got out. The last message.size() bytes
  // must be the second send, complete and in order; the size check before it shows that there was
  // such a part.
  bytes tail(got.end() - static_cast<std::ptrdiff_t>(message.size()), got.end());
  EXPECT_EQ(tail, message);
  platform_handle_close(&peer);
  platform_handle_close(&listener);
}

TEST_F(TransportTest, TcpReceiveAndClose) {
  platform_handle_t listener = PLATFORM_INVALID_HANDLE;
  uint16_t port = 0;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_socket_bind_loopback(0, PLATFORM_SOCKET_STREAM, &listener, &port));
  transport_set_tcp_port(TRANSPORT_SERVICE_HXP_COMMAND, port);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("kuv-tcp://localhost", TRANSPORT_SERVICE_HXP_COMMAND, nullptr));
  transport_set_tcp_port(TRANSPORT_SERVICE_HXP_COMMAND, 0);
  platform_handle_t peer = PLATFORM_INVALID_HANDLE;
  ASSERT_TRUE(wait_until([&] { return platform_socket_accept(listener, &peer) == PLATFORM_IPC_OK; }));
  size_t sent = 0;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_socket_send(peer, "hello", 5, &sent));
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, nullptr));
  Chunks chunks;
  // A stream does not keep the sizes of the sends, so the five bytes may take more than one
  // receive.
  ASSERT_TRUE(wait_until([&] {
    EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
    return chunks.all.size() >= 5;
  }));
  EXPECT_EQ(chunks.all, (bytes{'h', 'e', 'l', 'l', 'o'}));
  platform_handle_close(&peer);
  // The closed connection makes the wait object ready, and the receive after it tells of the end.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_CONNECTION_FAILED, transport_client_receive(client_, Chunks::callback, &chunks));
  platform_handle_close(&listener);
}

TEST_F(TransportTest, TcpWithoutListenerOrPortFails) {
  platform_handle_t listener = PLATFORM_INVALID_HANDLE;
  uint16_t port = 0;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_socket_bind_loopback(0, PLATFORM_SOCKET_STREAM, &listener, &port));
  platform_handle_close(&listener);  // the port is free again: nobody answers
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_OTHER, port);
  EXPECT_EQ(TRANSPORT_ERROR_INTERNAL, connect("kuv-tcp://127.0.0.1", TRANSPORT_SERVICE_LEGACY_OTHER, nullptr));
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_OTHER, 0);
  EXPECT_EQ(client_, nullptr);
  // This kind has no port, so there is nothing to connect to and the connect fails in the same way
  // as with a port nobody listens on. An override cannot give it one either.
  EXPECT_EQ(TRANSPORT_ERROR_INTERNAL, connect("kuv-tcp://127.0.0.1", TRANSPORT_SERVICE_HXP_TIME_SYNC, nullptr));
  EXPECT_EQ(TRANSPORT_ERROR_INVALID_PARAMETER, transport_set_tcp_port(TRANSPORT_SERVICE_HXP_TIME_SYNC, 1));
}

TEST_F(TransportTest, OversizedDatagramIsDropped) {
  platform_handle_t peer = PLATFORM_INVALID_HANDLE;
  uint16_t port = 0;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_socket_bind_loopback(0, PLATFORM_SOCKET_DATAGRAM, &peer, &port));
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC, port);
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, connect("kuv-tcp://127.0.0.1", TRANSPORT_SERVICE_LEGACY_TIME_SYNC, nullptr));
  transport_set_tcp_port(TRANSPORT_SERVICE_LEGACY_TIME_SYNC, 0);
  // The client speaks first, because the peer learns the client's address from this datagram and
  // can only then send back to it.
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_send(client_, "ping", 4, kSecond));
  static uint8_t buffer[8192];
  size_t length = 0;
  platform_socket_address_t from;
  ASSERT_TRUE(wait_until(
      [&] { return platform_socket_receive_from(peer, buffer, sizeof(buffer), &length, &from) == PLATFORM_IPC_OK; }));
  EXPECT_EQ(length, 4u);
  // 5000 bytes are more than the 4096 of the largest chunk. A datagram is taken whole or not at
  // all, so unlike a long pipe message it is not cut into pieces.
  bytes big(5000, 0xab);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_socket_send_to(peer, big.data(), big.size(), &from));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_socket_send_to(peer, "pong", 4, &from));
  transport_wait_object_t* objects[] = {transport_client_wait_object(client_)};
  ASSERT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_wait(objects, 1, 5 * kSecond, nullptr));
  Chunks chunks;
  EXPECT_EQ(TRANSPORT_ERROR_NO_ERROR, transport_client_receive(client_, Chunks::callback, &chunks));
  EXPECT_TRUE(chunks.sizes.empty());  // the big one ended that receive
  // The dropped datagram did not break the connection: that receive succeeded, and later ones
  // bring the small datagram sent after it.
  ASSERT_TRUE(wait_until([&] {
    transport_client_receive(client_, Chunks::callback, &chunks);
    return !chunks.all.empty();
  }));
  EXPECT_EQ(chunks.all, (bytes{'p', 'o', 'n', 'g'}));
  platform_handle_close(&peer);
}

}  // namespace
