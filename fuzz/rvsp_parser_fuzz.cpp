// Services-protocol bytes from a peer, in pieces as a transport delivers
// them: every frame is checked against the schema before it is decoded, and
// every decoded text must be terminated.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "rvsp/rvsp.h"

namespace {

void on_message(const rvsp_message_t* message, void*) {
  // The record is read whole, as a client copies it.
  fuzz::touch(message, sizeof(*message));
  const char* text = nullptr;
  if (message->operation_type == RVSP_OPERATION_TYPE_REQUEST_INITIALIZE) {
    text = message->operation.request_initialize.client_name;
  } else if (message->operation_type == RVSP_OPERATION_TYPE_RESPONSE_GET_DISPLAY_INFO) {
    text = message->operation.response_get_display_info.display_name;
  }
  fuzz::touch(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  alignas(8) static uint8_t memory[RVSP_CONTEXT_SIZE];
  rvsp_context_t* context = nullptr;
  if (rvsp_context_create(&context, memory, sizeof(memory), nullptr, fuzz::quiet_log()) != RVSP_ERROR_NO_ERROR) {
    abort();
  }
  fuzz::Input input(data, size);
  while (!input.empty()) {
    const std::vector<uint8_t> piece = input.piece(8192);
    if (piece.empty()) continue;
    rvsp_parse_message(context, piece.data(), piece.size(), on_message, nullptr);
  }
  rvsp_context_destroy(context);
  return 0;
}
