// What the system itself records about our pipes: who may open them, and
// that they keep message boundaries.
#include <gtest/gtest.h>

#include "win32/ipc_object.h"

#include <aclapi.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ipc.h"
#include "testsupport/pipe_directory.h"

namespace {

// Keeps a SID in its own aligned bytes, so nothing has to be freed. One constructor makes a
// well-known SID, the other copies that of the user running this process. Constructors cannot
// return a failure, so ok must be checked before bytes is used.
struct Sid {
  explicit Sid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof(bytes);
    ok = CreateWellKnownSid(type, nullptr, bytes, &size) != FALSE;
  }
  Sid() {
    HANDLE token = nullptr;
    // The TOKEN_USER holds a pointer to a SID stored behind it in the same buffer, so there must
    // be room for both, and the SID is copied out before the buffer goes out of scope.
    alignas(8) uint8_t buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD needed = 0;
    ok = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
         GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &needed) &&
         CopySid(sizeof(bytes), bytes, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    if (token) CloseHandle(token);
  }
  alignas(8) uint8_t bytes[SECURITY_MAX_SID_SIZE] = {};
  bool ok = false;
};

// Opens a listener for each case and hands the tests the system handle of its pipe instance, so
// they can ask the system about it directly. The pipe directory is a member and so exists before
// SetUp listens and until after TearDown has closed the listener.
class PipeAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 2, &listener_));
    instance_ = platform_win32::listener_instance_handle(listener_.handle);
    ASSERT_NE(instance_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override { platform_pipe_listener_close(&listener_); }
  // Each case its own pipe place: CTest runs the cases side by side, and a
  // listener's first instance refuses a second listener on its name.
  testsupport::PipeDirectory pipes_;
  platform_pipe_listener_t listener_;
  HANDLE instance_ = INVALID_HANDLE_VALUE;
};

TEST_F(PipeAccessTest, OnlyTheSystemTheAdministratorsAndTheCreatorMayOpenIt) {
  // The list returned points into the descriptor, so only the descriptor is freed, and only after
  // the last entry has been compared.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetSecurityInfo(instance_, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                                               nullptr, nullptr, &dacl, nullptr, &descriptor));
  ASSERT_NE(dacl, nullptr);
  Sid system(WinLocalSystemSid), administrators(WinBuiltinAdministratorsSid), creator;
  ASSERT_TRUE(system.ok && administrators.ok && creator.ok);
  // The order counts: entry i of the list is compared with element i here. The count is asserted
  // first, which keeps the index within this vector.
  std::vector<const Sid*> expected = {&system, &administrators, &creator};
  ASSERT_EQ(dacl->AceCount, expected.size());
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    EXPECT_EQ(ace->Header.AceFlags & VALID_INHERIT_FLAGS, 0) << i;
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS)) << i;
    EXPECT_TRUE(EqualSid(&ace->SidStart, const_cast<uint8_t*>(expected[i]->bytes))) << i;
  }
  LocalFree(descriptor);
}

TEST_F(PipeAccessTest, PipesAreMessagePipesInTheirOwnPlace) {
  DWORD flags = 0;
  ASSERT_TRUE(GetNamedPipeInfo(instance_, &flags, nullptr, nullptr, nullptr));
  EXPECT_EQ(flags, static_cast<DWORD>(PIPE_SERVER_END | PIPE_TYPE_MESSAGE));
  // A test's pipe directory becomes a prefix inside the namespace.
  char path[PLATFORM_PIPE_PATH_MAX];
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_path("dev", path, sizeof(path)));
  EXPECT_EQ(std::string(path).rfind("\\\\.\\pipe\\ovren-", 0), 0u) << path;
  EXPECT_EQ(std::string(path).substr(std::string(path).size() - 4), "\\dev");
  // The path is worked out from the variable at each call. The listener keeps the name it was
  // created with, so a connect under the new prefix finds no pipe although the listener is still
  // open.
  SetEnvironmentVariableA("OVREN_PIPE_DIR", "another-test");
  char other[PLATFORM_PIPE_PATH_MAX];
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_path("dev", other, sizeof(other)));
  EXPECT_STRNE(path, other);
  platform_handle_t client = PLATFORM_INVALID_HANDLE;
  EXPECT_EQ(PLATFORM_IPC_NOT_FOUND, platform_pipe_connect("dev", &client));
  SetEnvironmentVariableA("OVREN_PIPE_DIR", nullptr);
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_path("dev", other, sizeof(other)));
  EXPECT_STREQ(other, "\\\\.\\pipe\\dev");
}

// A thread may close what another one waits on; that wait then ends with
// ERROR instead of using what was closed or waiting out its time.
TEST(Win32Wait, AHandleClosedMeanwhileEndsTheWait) {
  testsupport::PipeDirectory pipes;
  platform_pipe_listener_t listener;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_listen("dev", 1, &listener));
  platform_handle_t client = PLATFORM_INVALID_HANDLE, server = PLATFORM_INVALID_HANDLE, event = PLATFORM_INVALID_HANDLE;
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_connect("dev", &client));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_pipe_accept(listener.handle, &server));
  ASSERT_EQ(PLATFORM_IPC_OK, platform_event_create(&event));
  // Neither handle becomes readable: the event is never set and the client sends nothing. Only the
  // close can therefore end the wait early. The array holds copies, so closing through the server
  // variable leaves the waiter's values unchanged.
  platform_handle_t waited[] = {event, server};
  platform_ipc_result_t result = PLATFORM_IPC_OK;
  uint64_t start = platform_monotonic_us();
  std::thread waiter([&] {
    size_t ready = 0;
    result = platform_wait_readable(waited, 2, 60000, &ready);
  });
  // The close may come before the waiter has entered its wait or during it; the expected result is
  // the same either way.
  platform_handle_close(&server);
  waiter.join();
  EXPECT_EQ(result, PLATFORM_IPC_ERROR);
  // The limit is 30 seconds in microseconds, half of the 60,000 ms the waiter allows, so a slow
  // machine still passes but a wait that times out does not.
  EXPECT_LT(platform_monotonic_us() - start, 30000000u) << "the wait ran out its time";
  platform_handle_close(&event);
  platform_handle_close(&client);
  platform_pipe_listener_close(&listener);
}

}  // namespace
