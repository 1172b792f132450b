// A service around the fake module, the failing test allocator, captured log
// lines and a raw in-process client of the embedded endpoints.
#ifndef HXIS_TESTS_SERVICE_FIXTURE_H
#define HXIS_TESTS_SERVICE_FIXTURE_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "fake_platmod.h"
#include "hxis_internal.h"
#include "testsupport/failing_allocator.h"
#include "testsupport/pipe_directory.h"

// Its record's log context is a log object (as threaded mode requires of
// one) whose list function a test may set.
struct log_capture_t {
  std::mutex mutex;
  std::vector<std::string> lines;
  hxis_log_object_t object = {this, nullptr};
  hxis_custom_log_t record();
  int count(const std::string& part);
};

// One HXP client of a device: a command and a subscription connection.
class raw_client_t {
 public:
  explicit raw_client_t(hxis_t* service, bool threaded = false) : service_(service), threaded_(threaded) {}
  ~raw_client_t();
  bool connect(const std::string& command_url);
  // Sends one request by reference and pumps until its answer arrived.
  bool request(hxp_message_t* request, hxp_message_t* response,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));
  // The two halves of a request: the send, and the wait for an answer.
  bool send(hxp_message_t* request);
  bool answer(hxp_message_t* response, std::chrono::milliseconds deadline = std::chrono::milliseconds(3000));
  // Pumps until a package arrived on the subscription connection.
  bool next_package(hxp_message_t* package, std::chrono::milliseconds deadline = std::chrono::milliseconds(2000));
  // Embedded only: has the service send what it holds for its subscribers,
  // which it does at once, and tells whether a package came, without waiting.
  bool package_sent();
  bool send_raw(const void* data, size_t size);
  void close();
  uint32_t client_id = 0;
  uint32_t subscription_client_id = 0;
  std::string subscription_url;
  std::string timesync_url;
  transport_client_t* command = nullptr;
  transport_client_t* subscription = nullptr;

  void pump();

 private:
  hxis_t* service_;
  bool threaded_;
  alignas(8) uint8_t command_memory_[TRANSPORT_CLIENT_MIN_SIZE];
  alignas(8) uint8_t subscription_memory_[TRANSPORT_CLIENT_MIN_SIZE];
};

hxp_message_t command_request(uint32_t transaction, uint32_t command, uint32_t word = 0);

// A device record offering gaze, head pose, the display area, calibration
// and custom commands.
void fake_default_device(const char* id);

class ServiceTest : public testsupport::PipeDirectoryTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  HXIS_ERROR create();
  device_t* device() { return service_ ? service_->devices : nullptr; }
  hxp_message_t connect_request(const raw_client_t& client);
  // Connects a client and sends its connect command.
  bool connect_client(raw_client_t& client, hxp_message_t* response = nullptr);

  testsupport::FailingAllocator allocator_;
  log_capture_t log_;
  hxis_t* service_ = nullptr;
  std::string command_url_;
};

#endif
