// The runtime-protocol client fed as a runtime would feed it: a stand-in
// runtime in this process pushes packages built from the input (or the
// input's raw bytes) on the client's real subscription channel, and
// rewrites its answers to the requests the input picks. A watchdog drops the
// clients when the bytes leave a request waiting; the next input reconnects.
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "fake_runtime/fake_runtime.h"
#include "fuzz_support/fuzz_support.h"
#include "hxp_client/hxp_client.h"
#include "platform/text.h"

namespace {

using fuzz::touch;

void on_stream(uint32_t type, const hxp_stream_union_t* stream, void*) {
  // A custom payload lies outside the union, behind a pointer, so touching the union alone would
  // not read it.
  if (type == HXP_STREAM_ENUM_CUSTOM && stream->custom.payload.data != nullptr) {
    touch(stream->custom.payload.data, stream->custom.payload.size);
  }
  touch(stream, sizeof(*stream));
}
void on_compound(uint32_t, const hxp_compound_stream_union_t* compound, void*) { touch(compound, sizeof(*compound)); }
void on_notification(const hxp_property_t* property, void*) { touch(property, sizeof(*property)); }
void on_property(const hxp_property_union_t* value, void*) { touch(value, sizeof(*value)); }
void on_entry(const uint32_t* entry, void*) { touch(entry, sizeof(*entry)); }
void on_command(const hxp_command_response_union_t*, void*) {}

// The runtime and the watchdog are made once and serve every input. The client also carries over
// from one input to the next, until a failed drain destroys it.
std::unique_ptr<fake_runtime::FakeRuntime> g_fake;
std::unique_ptr<fuzz::Watchdog> g_watchdog;
// The client lives in this block, so there can be only one at a time and it must be destroyed
// before the next is created.
alignas(16) uint8_t g_memory[HXP_CLIENT_MIN_SIZE];
hxp_client_t* g_client = nullptr;

bool connected() {
  // Reuses the client of earlier inputs, which spares most inputs the cost of connecting.
  if (g_client != nullptr) return true;
  hxp_client_config_t config{};
  platform_text_copy(config.url, sizeof(config.url), g_fake->client_url().c_str());
  const uint32_t version[4] = {4, 17, 0, 6};
  memcpy(config.client_api_version, version, sizeof(version));
  config.stream_callback = on_stream;
  config.compound_stream_callback = on_compound;
  config.notification_callback = on_notification;
  config.client_mode = 1;
  if (hxp_client_create(&g_client, g_memory, sizeof(g_memory), &config, fuzz::quiet_log(), fuzz::heap_allocator(),
                        nullptr, nullptr) != HXP_ERROR_ENUM_NO_ERROR) {
    // Null is what tells the next input to try again.
    g_client = nullptr;
    return false;
  }
  return true;
}

// Dispatches what has arrived until nothing more waits.
bool drain() {
  // The budget stops a stream of arrivals from holding one input forever. Running out of it still
  // counts as alive; only a failed processing call or a missing transport gives false.
  for (int budget = 0; budget < 256; ++budget) {
    if (hxp_client_process_subscriptions(g_client) != HXP_ERROR_ENUM_NO_ERROR) return false;
    transport_wait_object_t* object = hxp_client_acquire_transport(g_client);
    if (object == nullptr) return false;
    const transport_error_t waited = transport_wait(&object, 1, 0, nullptr);
    // Released before the result is looked at, so each acquire has its release on both paths.
    hxp_client_release_transport(g_client);
    if (waited == TRANSPORT_ERROR_TIMED_OUT) return true;
  }
  return true;
}

// A pushed package of a simple kind with values from the input.
std::vector<uint8_t> pushed_package(fuzz::Input& input) {
  hxp_message_t message;
  // Fields that the input doesn't set stay zero.
  memset(&message, 0, sizeof(message));
  message.transaction_id = input.u32();
  const uint8_t kind = input.byte();
  hxp_stream_package_t& package = message.operation_union.stream_package;
  message.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  switch (kind % 4) {
    case 0:
      package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
      package.stream_union.gaze_point.timestamp_us = static_cast<int64_t>(input.u32()) << 8;
      package.stream_union.gaze_point.validity = input.byte() & 1;
      break;
    case 1:
      package.stream_enum = HXP_STREAM_ENUM_HEADPOSE;
      package.stream_union.headpose.position_validity = input.byte() & 1;
      break;
    case 2:
      // Gaze origin and its siblings share the eyes layout.
      package.stream_enum = 4 + input.byte() % 2;
      package.stream_union.eyes.left_validity = true;
      break;
    default:
      // Replaces the stream operation set above, since this kind fills the other member of the
      // union.
      message.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
      // The remainder keeps the property number between 0 and 25.
      message.operation_union.property_notification.property_enum = input.byte() % 26;
      break;
  }
  return g_fake->package(message);
}

void request(fuzz::Input& input) {
  // Both bytes are read before the switch, so each request uses up two bytes of input even where
  // value plays no part. At the end of the input both are 0, which asks for property 0.
  const uint8_t which = input.byte();
  const uint32_t value = input.byte();
  switch (which % 5) {
    case 0:
      // The results of these calls are ignored, because a refused or damaged answer is an expected
      // outcome; drain decides afterwards whether the client can go on.
      hxp_client_property_get(g_client, value % 26, on_property, nullptr);
      break;
    case 1:
      hxp_client_stream_start(g_client, value % 33);
      break;
    case 2:
      hxp_client_property_enumerate(g_client, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY, on_entry, nullptr);
      break;
    case 3:
      hxp_client_property_notification_start(g_client, value % 26, on_property, nullptr);
      break;
    default: {
      hxp_command_request_union_t command;
      memset(&command, 0, sizeof(command));
      hxp_client_command(g_client, HXP_COMMAND_ENUM_TIMESTAMP_GET, &command, on_command, nullptr);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The order matters: the pipe folder is set before the runtime starts, and the runtime exists
  // before the watchdog, whose action uses g_fake.
  fuzz::use_private_pipe_directory();
  fake_runtime::Options options;
  options.name = "Fuzz";
  g_fake.reset(new fake_runtime::FakeRuntime(options));
  if (!g_fake->start()) abort();
  g_watchdog.reset(new fuzz::Watchdog(std::chrono::milliseconds(100), [] { g_fake->drop_clients(); }));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Armed before connecting too: a runtime left stalled by the last input
  // must not hold the connect for its full response deadline.
  fuzz::Armed armed(*g_watchdog);
  if (!connected()) return 0;
  fuzz::Input input(data, size);
  bool alive = true;
  while (alive && !input.empty()) {
    const uint8_t step = input.byte();
    switch (step % 3) {
      case 0: {
        std::vector<uint8_t> bytes = pushed_package(input);
        // The edits are applied to the finished package, so they can hit its framing as well as
        // its values. 48 bytes make up to 16 edits of three bytes.
        fuzz::rewrite(bytes, input.piece(48));
        g_fake->send_subscription(bytes);
        break;
      }
      case 1:
        g_fake->send_subscription(input.piece(8192));
        break;
      default: {
        fake_runtime::AnswerPlan plan;
        const std::vector<uint8_t> edits = input.piece(48);
        // Holds its own copy of the edits, because the plan is handed to the runtime and may be
        // used after this block ends.
        plan.rewrite = [edits](std::vector<uint8_t>& bytes) { fuzz::rewrite(bytes, edits); };
        // The high bit chooses the request: step 128 leaves remainder 2 and has the bit set, so it
        // runs a time sync, while step 2 takes the same case and sends an ordinary request.
        if (step & 0x80) {
          g_fake->plan_timesync_answer(plan);
          hxp_client_timesync_t sync;
          hxp_client_timesync(g_client, &sync);
        } else {
          // Planned before the request goes out, so that the rewrite is in place when the runtime
          // answers.
          g_fake->plan_command_answer(plan);
          request(input);
        }
        break;
      }
    }
    // Runs after each step, so what was pushed is dispatched before the next step adds to it.
    alive = drain();
  }
  if (!alive) {
    // A client that failed is not used again; clearing the pointer makes the next input build a
    // new one in the same memory.
    hxp_client_destroy(g_client);
    g_client = nullptr;
  }
  return 0;
}
