// The context in caller memory: message builder, send and receive buffers,
// copies of the caller's allocator and log records; framing of sent
// messages; the failure line.
#include <cstdlib>
#include <cstring>
#include <new>

#include "logging/log_format.h"
#include "platform/text.h"
#include "rvsp_internal.h"
#include "sif/sif.h"

namespace {

// The builder allocates through the context's allocator record. An empty
// answer cannot be handed back through the builder, so it unwinds to the
// writer, which drops the builder's state.
class context_allocator final : public flatbuffers::Allocator {
 public:
  explicit context_allocator(const rvsp_allocator_t* record) : record_(record) {}

  uint8_t* allocate(size_t size) override {
    void* p = record_->malloc(record_->user_data, size);
    if (p == nullptr) throw rvsp::allocation_failed{};
    return static_cast<uint8_t*>(p);
  }

  void deallocate(uint8_t* p, size_t) override { record_->free(record_->user_data, p); }

 private:
  // Points at the allocator record inside the context, so a context must stay at the address where
  // it was created.
  const rvsp_allocator_t* record_;
};

// The allocator is declared before fbb because fbb keeps its address: it is built first and
// destroyed last, so fbb can still return memory in its own destructor. The false argument leaves
// ownership of the allocator with this slot.
struct builder_slot {
  explicit builder_slot(const rvsp_allocator_t* record) : allocator(record), fbb(1024, &allocator, false) {}
  context_allocator allocator;
  flatbuffers::FlatBufferBuilder fbb;
};

static_assert(sizeof(rvsp_context_t) == RVSP_CONTEXT_SIZE, "context layout");
// Record sizes the legacy platform module's services client relies on.
static_assert(sizeof(rvsp_head_pose_t) == 48, "head pose record");
// 760 bytes of text, 4 for kind, 92 for display and 4 for readiness give 860 with no padding.
static_assert(sizeof(rvsp_device_info_t) == 860, "device record");
static_assert(sizeof(rvsp_profile_t) == 72, "profile record");
static_assert(sizeof(rvsp_request_send_statistics_t) == 512, "largest message member");
// The two 256-byte texts of the statistics request set the size of the union; a larger member
// would stop the build here.
static_assert(sizeof(((rvsp_message_t*)nullptr)->operation) == 512, "message member union");
static_assert(sizeof(builder_slot) <= RVSP_BUILDER_STORAGE_SIZE, "builder fits its storage");
static_assert(alignof(builder_slot) <= alignof(rvsp_context_t), "builder alignment");

// Valid only between construction of the slot and its destructor. The launder is needed because
// the object was placed into a plain byte array.
builder_slot* slot(rvsp_context_t* context) {
  return std::launder(reinterpret_cast<builder_slot*>(context->builder.bytes));
}

constexpr size_t initial_buffer_size = 4096;

// Writes byte by byte, so the frame is the same on any host byte order: 0x70737672 goes out as 72
// 76 73 70, the characters "rvsp".
void store_le32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

namespace rvsp {

// Hands the code back unchanged, so a caller can log and return in one expression; NO_ERROR leaves
// no log line.
rvsp_error_t log_code(const rvsp_custom_log_t* log, rvsp_error_t code, const char* file, const char* function,
                      int line) {
  if (code == RVSP_ERROR_NO_ERROR) return code;
  tags list;
  log_make_tags(&list, 0, "RVSP", static_cast<const char*>(nullptr));
  log_error_code(log, static_cast<int32_t>(code), rvsp_error_string(code), &list, file, function, line);
  return code;
}

flatbuffers::FlatBufferBuilder& builder(rvsp_context_t* context) { return slot(context)->fbb; }

// Drops a half-built message and returns its memory through the context's allocator, then starts
// an empty builder in the same storage.
void rebuild_builder(rvsp_context_t* context) {
  slot(context)->~builder_slot();
  new (context->builder.bytes) builder_slot(&context->allocator);
}

// Returns null on failure, unlike the builder's allocator, which throws; callers have to check.
void* allocate(rvsp_context_t* context, size_t size) {
  return context->allocator.malloc(context->allocator.user_data, size);
}

void release(rvsp_context_t* context, void* pointer) {
  if (pointer != nullptr) context->allocator.free(context->allocator.user_data, pointer);
}

// Expects a finished message in the builder. Copies it behind the 12-byte header into the send
// buffer, which is kept and reused between calls.
rvsp_error_t frame_and_send(rvsp_context_t* context, rvsp_send_fn send, void* user_data) {
  flatbuffers::FlatBufferBuilder& fbb = builder(context);
  const size_t length = fbb.GetSize();
  // Applies the limit the parser enforces, and keeps the length within the 32-bit header field.
  if (length > RVSP_MAX_PAYLOAD_SIZE) return RVSP_ERROR_INVALID_PARAMETER;
  const size_t needed = length + RVSP_FRAME_HEADER_SIZE;
  rvsp_buffer_t& out = context->send_buffer;
  if (out.capacity < needed) {
    // At least doubles, so growth stays rare: from 4096, a need of 5000 gives 8192 and a need of
    // 10000 gives 10000.
    const size_t capacity = needed > 2 * out.capacity ? needed : 2 * out.capacity;
    void* data = allocate(context, capacity);
    if (data == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
    // The old block goes only after the new one exists, so a failed allocation leaves the send
    // buffer usable. Its content is not copied, as the whole frame is rewritten below.
    release(context, out.data);
    out.data = static_cast<uint8_t*>(data);
    out.capacity = capacity;
  }
  const uint32_t l = static_cast<uint32_t>(length);
  store_le32(out.data, RVSP_FRAME_MAGIC);
  store_le32(out.data + 4, l);
  // Check word over the length: a payload of 16 bytes gives 0x70737662.
  store_le32(out.data + 8, RVSP_FRAME_MAGIC ^ l);
  std::memcpy(out.data + RVSP_FRAME_HEADER_SIZE, fbb.GetBufferPointer(), length);
  send(out.data, needed, user_data);
  return RVSP_ERROR_NO_ERROR;
}

}  // namespace rvsp

extern "C" {

const char* rvsp_error_string(rvsp_error_t error) {
  static const platform_name_t kNames[] = {
      PLATFORM_NAMED(RVSP_ERROR_NO_ERROR),
      PLATFORM_NAMED(RVSP_ERROR_NEED_MORE_DATA),
      PLATFORM_NAMED(RVSP_ERROR_INVALID_PARAMETER),
      PLATFORM_NAMED(RVSP_ERROR_INVALID_DATA),
  };
  const char* name = platform_name_find(kNames, sizeof kNames / sizeof kNames[0], static_cast<uint32_t>(error));
  return name != nullptr ? name : "Unknown transport error";
}

rvsp_error_t rvsp_context_create(rvsp_context_t** out, void* memory, size_t memory_size,
                                 const rvsp_allocator_t* allocator, const rvsp_custom_log_t* log) {
  // Checked first and refused silently, since every later failure is reported through this record.
  if (log == nullptr || log->log_func == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  if (out == nullptr || memory == nullptr || memory_size < sizeof(rvsp_context_t) ||
      reinterpret_cast<uintptr_t>(memory) % alignof(rvsp_context_t) != 0) {
    return RVSP_LOG(log, RVSP_ERROR_INVALID_PARAMETER);
  }
  if (allocator != nullptr && (allocator->malloc == nullptr || allocator->free == nullptr)) {
    return RVSP_LOG(log, RVSP_ERROR_INVALID_PARAMETER);
  }

  std::memset(memory, 0, sizeof(rvsp_context_t));
  rvsp_context_t* context = static_cast<rvsp_context_t*>(memory);
  if (allocator != nullptr) {
    context->allocator = *allocator;
  } else {
    context->allocator.user_data = nullptr;
    context->allocator.malloc = sif_heap_malloc;
    context->allocator.free = sif_heap_free;
  }
  context->log = *log;
  new (context->builder.bytes) builder_slot(&context->allocator);

  void* send_data = rvsp::allocate(context, initial_buffer_size);
  // Tried only after the first allocation succeeded, so one null test below covers both failures.
  void* receive_data = send_data != nullptr ? rvsp::allocate(context, initial_buffer_size) : nullptr;
  if (receive_data == nullptr) {
    rvsp::release(context, send_data);
    slot(context)->~builder_slot();
    return RVSP_LOG(log, RVSP_ERROR_INVALID_PARAMETER);
  }
  context->send_buffer = rvsp_buffer_t{static_cast<uint8_t*>(send_data), initial_buffer_size, 0};
  context->receive_buffer = rvsp_buffer_t{static_cast<uint8_t*>(receive_data), initial_buffer_size, 0};
  *out = context;
  return RVSP_ERROR_NO_ERROR;
}

rvsp_error_t rvsp_context_destroy(rvsp_context_t* context) {
  if (context == nullptr) return RVSP_ERROR_INVALID_PARAMETER;
  // The builder goes first, while the allocator record it frees through is still intact.
  slot(context)->~builder_slot();
  rvsp::release(context, context->send_buffer.data);
  rvsp::release(context, context->receive_buffer.data);
  context->send_buffer = rvsp_buffer_t{nullptr, 0, 0};
  context->receive_buffer = rvsp_buffer_t{nullptr, 0, 0};
  return RVSP_ERROR_NO_ERROR;
}

}  // extern "C"
