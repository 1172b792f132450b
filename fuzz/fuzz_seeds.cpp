// Writes a starting corpus for each fuzzer into <folder>/<fuzzer>/ (only
// into empty folders): well-formed frames and packets written with the
// project's own writers and peers, in the piece layout fuzz::Input reads (a
// two-byte big-endian length before each piece).
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support/fuzz_support.h"
#include "hxp/hxp_codec.h"
#include "rvsp/rvsp.h"
#include "sim_tracker/sim_tracker.h"
#include "transport/transport.h"

namespace {

using bytes = std::vector<uint8_t>;

// Writes the high length byte first, so a block of 300 bytes begins with 1, 44. The prefix holds
// 16 bits, which makes 65535 bytes the longest block it can describe. An empty block becomes just
// 0, 0.
bytes piece(const bytes& b) {
  bytes out{static_cast<uint8_t>(b.size() >> 8), static_cast<uint8_t>(b.size())};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Nothing is put between the parts, so a part such as {0} lands as a bare byte for Input::byte,
// while a part built by piece brings its own length.
bytes join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Low byte first, the order Input::u32 reads and the opposite of the length in piece: 1 becomes 1,
// 0, 0, 0.
bytes u32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// A folder that already exists is no error for create_directory, so the answer rests on is_empty,
// which also gives false when the path can't be read.
bool empty_folder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directory(path, error);
  return std::filesystem::is_empty(path, error) && !error;
}

// A folder with anything in it is left as it is, so a grown corpus survives a second run. A seed
// whose file can't be opened is passed over and the rest are still written, which leaves a gap in
// the numbering.
void write_corpus(const std::string& root, const char* fuzzer, const std::vector<bytes>& seeds) {
  const std::string folder = root + "/" + fuzzer;
  if (!empty_folder(folder)) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string file = folder + "/seed-" + std::to_string(i);
    FILE* out = fopen(file.c_str(), "wb");
    if (out == nullptr) continue;
    fwrite(seeds[i].data(), 1, seeds[i].size(), out);
    fclose(out);
  }
}

// Serializes into a 64 KiB buffer, then cuts it to the size the serializer reported, so that no
// unused tail ends up in the seed.
bytes hxp_frame(const hxp_message_t& message) {
  bytes buffer(1u << 16);
  uint64_t size = 0;
  if (hxp_serialize(fuzz::quiet_log(), &message, buffer.size(), buffer.data(), &size) != HXP_ERROR_NO_ERROR) return {};
  buffer.resize(size);
  return buffer;
}

std::vector<bytes> hxp_frames() {
  std::vector<bytes> frames;
  hxp_message_t m;
  memset(&m, 0, sizeof(m));
  m.transaction_id = 1;
  m.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_GAZE_POINT;
  m.operation_union.stream_package.stream_union.gaze_point = {123456, true, {0.25f, 0.75f}};
  frames.push_back(hxp_frame(m));
  // The operation and transaction id 1 carry over from the gaze message; only the stream part
  // changes.
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_HEADPOSE;
  m.operation_union.stream_package.stream_union.headpose.position_validity = true;
  frames.push_back(hxp_frame(m));
  // Cleared before each new operation, because the members of operation_union share storage and
  // the next one would otherwise start with bytes of the last.
  memset(&m, 0, sizeof(m));
  m.transaction_id = 2;
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE;
  m.operation_union.property_get_response.property_enum = HXP_PROPERTY_ENUM_DEVICE_NAME;
  strcpy(m.operation_union.property_get_response.property_union.device_name, "Fuzz");
  frames.push_back(hxp_frame(m));
  memset(&m, 0, sizeof(m));
  m.transaction_id = 3;
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_RESPONSE;
  m.operation_union.command_response.command_enum = HXP_COMMAND_ENUM_TIMESTAMP_GET;
  m.operation_union.command_response.command_union.timestamp_us = 987654321;
  frames.push_back(hxp_frame(m));
  memset(&m, 0, sizeof(m));
  m.transaction_id = 4;
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  m.operation_union.property_notification.property_enum = HXP_PROPERTY_ENUM_DEVICE_NAME;
  strcpy(m.operation_union.property_notification.property_union.device_name, "Renamed");
  frames.push_back(hxp_frame(m));
  return frames;
}

std::vector<bytes> rvsp_frames() {
  std::vector<bytes> frames;
  // The context is built in this block, so the block has to outlive it; static also keeps it off
  // the stack.
  alignas(8) static uint8_t memory[RVSP_CONTEXT_SIZE];
  rvsp_context_t* context = nullptr;
  if (rvsp_context_create(&context, memory, sizeof(memory), nullptr, fuzz::quiet_log()) != RVSP_ERROR_NO_ERROR) {
    return frames;
  }
  // Captures nothing, so it can be passed as a plain function pointer; the list to fill comes in
  // through user. It copies the bytes, so a seed doesn't depend on the context's buffer.
  auto keep = [](const void* data, size_t size, void* user) {
    const auto* b = static_cast<const uint8_t*>(data);
    static_cast<std::vector<bytes>*>(user)->push_back(bytes(b, b + size));
  };
  rvsp_capabilities_t capabilities;
  memset(&capabilities, 0, sizeof(capabilities));
  capabilities.capability_1 = 1;
  // Responses, requests and a subscription message go into one list, so the parser's corpus has
  // frames of both directions.
  rvsp_response_initialize(context, 1, RVSP_OP_ERROR_NO_ERROR, &capabilities, keep, &frames);
  rvsp_response_get_display_info(context, 2, RVSP_OP_ERROR_NO_ERROR, "DISPLAY", 527, 296, keep, &frames);
  rvsp_request_initialize(context, 3, "fuzz-device", 7, keep, &frames);
  rvsp_request_send_statistics(context, 4, "name", "value", keep, &frames);
  rvsp_subscription_gaze_point(context, 5, RVSP_VALIDITY_VALID, 1000, 0.5f, 0.5f, keep, &frames);
  rvsp_context_destroy(context);
  return frames;
}

// Gives five packets, one with gaze and one for each sample code, all with the same time value of
// 1000000.
std::vector<bytes> qlp_packets() {
  std::vector<bytes> packets;
  packets.push_back(sim::SimTracker::gaze_packet(1, 0.5f, 0.5f, 1000000));
  for (uint32_t code : {1281u, 1285u, 1287u, 6000u}) packets.push_back(sim::SimTracker::sample_packet(code, 1000000));
  return packets;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  std::error_code error;
  // Must come before the first write_corpus: create_directory makes a single level, so the fuzzer
  // folders need their parent in place.
  std::filesystem::create_directory(root, error);

  const std::vector<bytes> hxp = hxp_frames();
  std::vector<bytes> seeds;
  // Each frame gives two seeds. The codec fuzzer first decodes its input as one raw frame, which
  // the plain copy serves; the second copy is split after five bytes, so that its accumulator has
  // to join a frame from two appends. Five frames make ten seeds.
  for (const bytes& frame : hxp) {
    seeds.push_back(frame);
    seeds.push_back(
        join({piece(bytes(frame.begin(), frame.begin() + 5)), piece(bytes(frame.begin() + 5, frame.end()))}));
  }
  write_corpus(root, "hxp_codec_fuzz", seeds);

  seeds.clear();
  for (const bytes& frame : rvsp_frames()) seeds.push_back(piece(frame));
  write_corpus(root, "rvsp_parser_fuzz", seeds);

  seeds.clear();
  std::vector<bytes> tracker;
  for (const bytes& packet : qlp_packets()) {
    // The leading byte picks the path in qlp_fuzz: 0 is even and runs the parser on the one piece
    // that follows.
    seeds.push_back(join({{0}, piece(packet)}));
    // 1 is odd and runs the packet reader. The 0 after it leaves the payload limit at its minimum,
    // and the script 0, 1, 3, 4 reads a skipped field, a u32, a string and a blob in turn.
    seeds.push_back(join({{1, 0}, piece({0, 1, 3, 4}), piece(packet)}));
    tracker.push_back(join({{0}, piece(packet)}));
  }
  write_corpus(root, "qlp_fuzz", seeds);
  // These two go to the tracker folder alone, which gets seven seeds. With the empty piece the
  // first is just 1, 0, 0.
  tracker.push_back(join({{1}, piece({})}));
  tracker.push_back(join({{3}, piece({0, 30, 0})}));
  write_corpus(root, "tracker_intake_fuzz", tracker);

  // Hellos: the services one names a kind, the runtime one a version and a
  // kind, then our process id.
  write_corpus(
      root, "transport_handshake_fuzz",
      {join({{0, 2}, piece(u32(TRANSPORT_SERVICE_RVSP_COMMAND)), {0}, piece({1, 2, 3})}),
       join({{1, 2}, piece(join({u32(1), u32(TRANSPORT_SERVICE_HXP_COMMAND)})), {1}, piece({}), {0}, piece({1, 2, 3})}),
       join({{2, 2}, piece(join({u32(1), u32(TRANSPORT_SERVICE_HXP_SUBSCRIPTION)})), {1}, piece({})})});
  return 0;
}
