// Every stream, compound, property and command record, written and read at
// the newest revision and at revision 0: the bytes a read-back record writes
// are the bytes it was read from, and the revision decides the block size.
#include <gtest/gtest.h>

#include <random>

#include "hxp_test_support.h"

using namespace hxp_test;

namespace {

// Bytes of 0 or 1 only: every bool stays a valid bool, every count is
// positive (and mostly far above its capacity), floats are never NaN.
void fill(void* p, size_t n, uint32_t seed) {
  // Seeded anew on each call, so a record follows from its seed alone and a failing case can be
  // built again.
  std::mt19937 rng(seed);
  auto* b = static_cast<uint8_t*>(p);
  // A 32-bit count made of the bytes 1, 0, 1, 0 is 65537. Pointers get the same filler, so blob
  // members have to be replaced before the record is written.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng() & 1u);
}

// No byte is 0, so content cannot be taken for padding. Sizes given to set_blob must not exceed
// these 40 bytes.
const uint8_t kBlobBytes[40] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};

template <typename B>
void set_blob(B* blob, uint64_t size) {
  // Size 0 goes with a null pointer, the form in which the reader returns an empty blob.
  blob->data = size ? kBlobBytes : nullptr;
  blob->size = size;
}

// Gives the streams with blobs real data in place of filler. A new stream with a blob needs a case
// here, or the writer would follow a pointer made of filler bytes. Most of the sizes are no
// multiple of four, so padding is exercised too.
void fix_stream(uint32_t type, hxp_stream_union_t* s) {
  switch (type) {
    case HXP_STREAM_ENUM_CUSTOM:
      set_blob(&s->custom.payload, 7);
      break;
    case HXP_STREAM_ENUM_IMAGE_COLLECTION:
      set_blob(&s->image_collection.image, 13);
      break;
    case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
      // A filled and an empty image in one record, so both forms of a blob reference are written
      // side by side.
      set_blob(&s->wearable_limited_image.images[0].image, 5);
      set_blob(&s->wearable_limited_image.images[1].image, 0);
      break;
    case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
      set_blob(&s->diagnostics_image.image, 40);
      break;
    case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
    case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
      set_blob(&s->camera_image.image, 3);
      break;
    case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
    case HXP_STREAM_ENUM_WEARABLE_IMAGE:
      set_blob(&s->wearable_image.image, 9);
      break;
    default:
      break;
  }
}

// The same duty for requests: each command whose request holds a blob must be listed.
void fix_request(uint32_t command, hxp_command_request_union_t* q) {
  if (command == HXP_COMMAND_ENUM_DEVICE_CONNECT) {
    set_blob(&q->device_connect.process_directory, 18);
    set_blob(&q->device_connect.process_file_name, 8);
  } else if (command == HXP_COMMAND_ENUM_CUSTOM_COMMAND) {
    set_blob(&q->custom_command.data, 11);
  } else if (command == HXP_COMMAND_ENUM_CALIBRATION_APPLY) {
    set_blob(&q->calibration_data, 33);
  }
}

// Replaces blobs as above and also sets the ids on which the outcome of a read depends. Counts
// keep their filler values.
void fix_response(uint32_t command, hxp_command_response_union_t* r) {
  switch (command) {
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
      set_blob(&r->custom_command.data, 2);
      break;
    case HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
      set_blob(&r->calibration_data, 21);
      break;
    case HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
      // Every slot gets a blob, not just the first few: a filler count is mostly above the
      // capacity, and then the whole array is written. The varying size changes the padding from
      // slot to slot.
      for (uint64_t i = 0; i < HXP_DIAGNOSTIC_IMAGE_CAPACITY; ++i)
        set_blob(&r->diagnostic_images.images[i].data, i % 5);
      break;
    case HXP_COMMAND_ENUM_LOGS_RETRIEVE:
      for (uint64_t i = 0; i < HXP_LOG_CAPACITY; ++i) set_blob(&r->logs.logs[i].data, i % 7);
      break;
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START:
      // A filler id such as 257 would name no property.
      r->notification_start.property_enum = HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION;
      break;
    case HXP_COMMAND_ENUM_DEVICE_CONNECT: {
      // A reader drops unknown ids, so only known ones come back whole.
      hxp_connect_response_t& a = r->device_connect;
      // Steps by 7 through the 25 property ids. The two numbers share no factor, so 0, 7, 14, 21,
      // 3 and so on gives each id once, and out of order, which also shows that a reader keeps the
      // sequence.
      for (hxp_property_list_t* l :
           {&a.readable_properties, &a.writable_properties, &a.notifiable_properties, &a.enumerable_properties})
        for (uint32_t i = 0; i < HXP_PROPERTYCOUNT; ++i) l->values[i] = (i * 7) % HXP_PROPERTYCOUNT;
      for (uint32_t i = 0; i < HXP_STREAMCOUNT; ++i) a.supported_streams.values[i] = i;
      for (uint32_t i = 0; i < HXP_COMMANDCOUNT; ++i) a.supported_commands.values[i] = i;
      for (uint32_t i = 0; i < HXP_COMPOUND_STREAM_CAPACITY; ++i) {
        a.supported_compound_streams.entries[i].compound_stream = i;
        // The list is rotated by the entry's index, so neighbouring entries differ: entry 2 starts
        // with 2, 3 and ends with 0, 1.
        for (uint32_t k = 0; k < HXP_STREAMCOUNT; ++k)
          a.supported_compound_streams.entries[i].streams[k] = (k + i) % HXP_STREAMCOUNT;
      }
      break;
    }
    default:
      break;
  }
}

// `type` is a stream, compound stream, property or command id; `operation` says which.
struct case_t {
  uint32_t operation;
  uint32_t type;
};

std::vector<case_t> all_records() {
  std::vector<case_t> cases;
  // Leaves out the ids that have no stream layout, since the writer refuses them: 32 less the
  // seven from 12 to 18 and four single ones makes 21. A stream that gains a layout must be
  // removed from this condition to be covered.
  for (uint32_t s = 0; s < HXP_STREAMCOUNT; ++s)
    if (!(s >= 12 && s <= 18) && s != 20 && s != 21 && s != 24 && s != 25)
      cases.push_back({HXP_OPERATION_ENUM_STREAM_PACKAGE, s});
  for (uint32_t c = 0; c < HXP_COMPOUNDSTREAMCOUNT; ++c)
    cases.push_back({HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, c});
  for (uint32_t p = 0; p < HXP_PROPERTYCOUNT; ++p) {
    cases.push_back({HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION, p});
    cases.push_back({HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE, p});
  }
  for (uint32_t c = 0; c < HXP_COMMANDCOUNT; ++c) {
    if (c == 19 || c == 20) continue;
    cases.push_back({HXP_OPERATION_ENUM_COMMAND_REQUEST, c});
    cases.push_back({HXP_OPERATION_ENUM_COMMAND_RESPONSE, c});
  }
  cases.push_back({HXP_OPERATION_ENUM_PROPERTY_SET_RESPONSE, 4});
  cases.push_back({HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST, 5});
  cases.push_back({HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST, 9});
  // Not each property can be enumerated, so these two are named instead of looping over the range.
  cases.push_back({HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY});
  cases.push_back({HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE, HXP_PROPERTY_ENUM_INVALID});
  return cases;
}

hxp_message_t make(const case_t& c, uint32_t seed) {
  hxp_message_t m{};
  // Has to come first: it covers the whole union, type ids and counts included, so the type and
  // the real blobs are put in afterwards. The transaction id lies outside the union and takes the
  // seed.
  fill(&m.operation_union, sizeof m.operation_union, seed);
  m.transaction_id = seed;
  m.operation_enum = c.operation;
  hxp_operation_union_t& u = m.operation_union;
  switch (c.operation) {
    case HXP_OPERATION_ENUM_STREAM_PACKAGE:
      u.stream_package.stream_enum = c.type;
      fix_stream(c.type, &u.stream_package.stream_union);
      break;
    case HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      u.compound_stream_package.compound_stream_enum = c.type;
      break;
    case HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
      u.property_notification.property_enum = c.type;
      break;
    case HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE:
      u.property_get_response.property_enum = c.type;
      break;
    case HXP_OPERATION_ENUM_COMMAND_REQUEST:
      u.command_request.command_enum = c.type;
      fix_request(c.type, &u.command_request.command_union);
      break;
    case HXP_OPERATION_ENUM_COMMAND_RESPONSE:
      u.command_response.command_enum = c.type;
      fix_response(c.type, &u.command_response.command_union);
      break;
    case HXP_OPERATION_ENUM_PROPERTY_SET_RESPONSE:
      u.property_set_response.property_enum = c.type;
      break;
    case HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      u.property_get_request.property_enum = c.type;
      break;
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      u.property_enumeration_request.property_enum = c.type;
      break;
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE:
      u.property_enumeration_response.property_enum = c.type;
      // 32 is the most a reader takes, so each entry that is written is also read back.
      u.property_enumeration_response.value_count = 32;
      break;
  }
  return m;
}

TEST(RoundTrip, EveryRecordAtNewestAndRevisionZero) {
  uint32_t seed = 1;
  for (const case_t& c : all_records()) {
    for (uint32_t revision : {HXP_PROTOCOL_REVISION_NEWEST, HXP_PROTOCOL_REVISION_0}) {
      SCOPED_TRACE(testing::Message() << "operation " << c.operation << " type " << c.type << " revision " << revision);
      // A new seed each time, so the two revisions are tried with different filler.
      hxp_message_t m = make(c, seed++);
      bytes written;
      ASSERT_EQ(serialize(m, &written, revision), HXP_ERROR_NO_ERROR);
      // Read at the writer's revision and at the newest: both write the
      // same bytes back at the writer's revision.
      for (uint32_t reader : {revision, HXP_PROTOCOL_REVISION_NEWEST}) {
        hxp_message_t r;
        uint64_t consumed = 0;
        bytes keep, again;
        ASSERT_EQ(deserialize(written, &r, &consumed, &keep, reader), HXP_ERROR_NO_ERROR);
        EXPECT_EQ(consumed, written.size());
        ASSERT_EQ(serialize(r, &again, revision), HXP_ERROR_NO_ERROR);
        // Bytes are compared, not records. The writer has cut counts to their limits and left out
        // what the revision lacks, so `r` may differ from `m`, but writing `r` has to give the
        // same frame.
        EXPECT_EQ(again, written);
      }
    }
  }
}

// A record block starts with its own size. It lies at byte 40, or at 44 behind the 12-byte
// operation block of a command response. This holds for the operations in the table below; one
// with another operation block size would need its own case.
uint32_t record_block_size(const bytes& f, uint32_t operation) {
  // header 12, message block 12 and its stream 4, then the operation block
  // and its stream 4
  size_t at = 12 + 12 + 4 + (operation == HXP_OPERATION_ENUM_COMMAND_RESPONSE ? 12 : 8) + 4;
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}

TEST(RoundTrip, RevisionDecidesTheBlockSize) {
  // The differences match members that the next test checks: 60 to 64 is the one word of
  // field_of_use, 152 to 168 the four device_info_ext strings at one offset each, 164 to 172 one
  // validity_2 word for each eye. The wearable compound grows at revisions 1, 2 and 3 and stays at
  // 220 for the newest.
  struct row {
    case_t record;
    uint32_t revision;
    uint32_t size;
  } rows[] = {
      {{HXP_OPERATION_ENUM_STREAM_PACKAGE, HXP_STREAM_ENUM_ADVANCED_GAZE}, 0, 164},
      {{HXP_OPERATION_ENUM_STREAM_PACKAGE, HXP_STREAM_ENUM_ADVANCED_GAZE}, HXP_PROTOCOL_REVISION_NEWEST, 172},
      {{HXP_OPERATION_ENUM_STREAM_PACKAGE, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE}, 0, 40},
      {{HXP_OPERATION_ENUM_STREAM_PACKAGE, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE}, 1, 52},
      {{HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, HXP_COMPOUND_STREAM_ENUM_WEARABLE}, 0, 172},
      {{HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, HXP_COMPOUND_STREAM_ENUM_WEARABLE}, 1, 196},
      {{HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, HXP_COMPOUND_STREAM_ENUM_WEARABLE}, 2, 212},
      {{HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, HXP_COMPOUND_STREAM_ENUM_WEARABLE}, 3, 220},
      {{HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, HXP_COMPOUND_STREAM_ENUM_WEARABLE},
       HXP_PROTOCOL_REVISION_NEWEST,
       220},
      {{HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_DEVICE_CONNECT}, 0, 60},
      {{HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_DEVICE_CONNECT}, HXP_PROTOCOL_REVISION_NEWEST, 64},
      {{HXP_OPERATION_ENUM_COMMAND_RESPONSE, HXP_COMMAND_ENUM_DEVICE_CONNECT}, 0, 152},
      {{HXP_OPERATION_ENUM_COMMAND_RESPONSE, HXP_COMMAND_ENUM_DEVICE_CONNECT}, HXP_PROTOCOL_REVISION_NEWEST, 168},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.record.type << " revision " << r.revision);
    bytes written;
    // The seed does not matter here: text, blobs and arrays go into the stream, so type and
    // revision alone decide the size of the block.
    ASSERT_EQ(serialize(make(r.record, 99), &written, r.revision), HXP_ERROR_NO_ERROR);
    EXPECT_EQ(record_block_size(written, r.record.operation), r.size);
  }
}

// An older writer's block read by the newest reader: what the older layout
// lacks takes its stated default.
TEST(RoundTrip, OlderBlocksReadWithDefaults) {
  hxp_message_t r;
  uint64_t consumed;
  bytes written, keep;

  hxp_message_t gaze = make({HXP_OPERATION_ENUM_STREAM_PACKAGE, HXP_STREAM_ENUM_ADVANCED_GAZE}, 5);
  // The two flags of an eye are set to opposite values, so that a copied flag can be told from a
  // transmitted one. A revision 0 block has no validity_2, and the reader fills it from
  // validity_1: true on the left, false on the right.
  gaze.operation_union.stream_package.stream_union.advanced_gaze.left.validity_1 = true;
  gaze.operation_union.stream_package.stream_union.advanced_gaze.left.validity_2 = false;
  gaze.operation_union.stream_package.stream_union.advanced_gaze.right.validity_1 = false;
  gaze.operation_union.stream_package.stream_union.advanced_gaze.right.validity_2 = true;
  ASSERT_EQ(serialize(gaze, &written, 0), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_TRUE(r.operation_union.stream_package.stream_union.advanced_gaze.left.validity_2);
  EXPECT_FALSE(r.operation_union.stream_package.stream_union.advanced_gaze.right.validity_2);
  // The same record in the newest layout brings back both flags as they were set, so the copying
  // is tied to the shorter block.
  ASSERT_EQ(serialize(gaze, &written), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_FALSE(r.operation_union.stream_package.stream_union.advanced_gaze.left.validity_2);
  EXPECT_TRUE(r.operation_union.stream_package.stream_union.advanced_gaze.right.validity_2);

  hxp_message_t diag = make({HXP_OPERATION_ENUM_STREAM_PACKAGE, HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE}, 6);
  hxp_stream_diagnostics_image_t& d = diag.operation_union.stream_package.stream_union.diagnostics_image;
  // Seven different values show which ones the older block carries: 1.5, 2.5 and 9 come back,
  // while value_1, set to 7, reads as 0.
  d.regions[0] = {1.5f, 7, 8, 2.5f, 9, 10, 11};
  d.region_count = 0;  // an empty region list at revision 1
  ASSERT_EQ(serialize(diag, &written, 0), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  const hxp_stream_diagnostics_image_t& rd = r.operation_union.stream_package.stream_union.diagnostics_image;
  // The older layout has no count. Its region is sent in any case and the reader reports a list of
  // one, although the record said 0.
  EXPECT_EQ(rd.region_count, 1);
  EXPECT_EQ(rd.regions[0].value_0, 1.5f);
  EXPECT_EQ(rd.regions[0].value_3, 2.5f);
  EXPECT_EQ(rd.regions[0].value_4, 9u);
  EXPECT_EQ(rd.regions[0].value_1, 0u);
  EXPECT_EQ(rd.value_b, 0u);
  // From revision 1 on the count is sent, so an empty list stays empty.
  ASSERT_EQ(serialize(diag, &written, 1), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(r.operation_union.stream_package.stream_union.diagnostics_image.region_count, 0);

  hxp_message_t wear = make({HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE, HXP_COMPOUND_STREAM_ENUM_WEARABLE}, 7);
  // Set to true so that false after the read can only be the default. The members checked below
  // belong to layouts after revision 1, so the 196-byte block does not have them.
  wear.operation_union.compound_stream_package.compound_stream_union.wearable.flag_1 = true;
  ASSERT_EQ(serialize(wear, &written, 1), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  const hxp_compound_wearable_t& rw = r.operation_union.compound_stream_package.compound_stream_union.wearable;
  EXPECT_EQ(rw.kind_count, 0);
  EXPECT_EQ(rw.value, 0.0f);
  EXPECT_FALSE(rw.flag_1);
  EXPECT_FALSE(rw.flag_2);
  EXPECT_FALSE(rw.flag_3);

  hxp_message_t connect = make({HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_DEVICE_CONNECT}, 8);
  // A nonzero value, lost on the way: the 60-byte block ends without this word and the reader puts
  // 0.
  connect.operation_union.command_request.command_union.device_connect.field_of_use = 2;
  ASSERT_EQ(serialize(connect, &written, 0), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(r.operation_union.command_request.command_union.device_connect.field_of_use, 0u);

  hxp_message_t answer = make({HXP_OPERATION_ENUM_COMMAND_RESPONSE, HXP_COMMAND_ENUM_DEVICE_CONNECT}, 9);
  // The text is set in the record but has no place in the 152-byte block, so it comes back empty
  // like the other three.
  std::strcpy(answer.operation_union.command_response.command_union.device_connect.device_info_ext[0], "six");
  ASSERT_EQ(serialize(answer, &written, 0), HXP_ERROR_NO_ERROR);
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  for (int i = 0; i < 4; ++i)
    EXPECT_STREQ(r.operation_union.command_response.command_union.device_connect.device_info_ext[i], "");
}

// A reader older than the block ignores the newer words, even when present.
TEST(RoundTrip, OlderReaderPassesOverNewerWords) {
  hxp_message_t m = make({HXP_OPERATION_ENUM_COMMAND_REQUEST, HXP_COMMAND_ENUM_DEVICE_CONNECT}, 10);
  m.operation_union.command_request.command_union.device_connect.field_of_use = 1;
  bytes written, keep;
  ASSERT_EQ(serialize(m, &written), HXP_ERROR_NO_ERROR);
  hxp_message_t r;
  uint64_t consumed;
  // The block has 64 bytes and this reader knows 60 of them. It still has to step on by the size
  // the block states: 60 bytes on it would land on the field_of_use word and take its 1 for the
  // size of the stream.
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep, 0), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(r.operation_union.command_request.command_union.device_connect.field_of_use, 0u);
}

// Values the peer alone interprets, and floats, pass bit for bit.
TEST(RoundTrip, OutputFrequencyTravelsAsFloatWord) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST;
  m.operation_union.property_set_request.property_enum = HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY;
  m.operation_union.property_set_request.property_union.advanced_gaze_output_frequency = 120.5f;
  bytes written, keep;
  ASSERT_EQ(serialize(m, &written), HXP_ERROR_NO_ERROR);
  // In order: the message block with operation 3, the operation block with property 9, an 8-byte
  // record block with the bits of the float, each followed by an empty stream, then the closing
  // word.
  EXPECT_EQ(written, frame({12, 0, 3, 4, 8, 9, 4, 8, f32(120.5f), 4, 0}));
  hxp_message_t r;
  uint64_t consumed;
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(r.operation_union.property_set_request.property_union.advanced_gaze_output_frequency, 120.5f);
}

TEST(RoundTrip, BooleanWordSevenReadsTrueAndWritesOne) {
  // The record word is 7. This is a case where the bytes do not come back as they were: the reader
  // reduces the word to a bool, and the writer turns true into 1.
  bytes in = frame({12, 0, 2, 4, 8, 2, 4, 8, 7, 4, 0});
  hxp_message_t r;
  uint64_t consumed;
  bytes keep, out;
  ASSERT_EQ(deserialize(in, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_TRUE(r.operation_union.property_notification.property_union.power_save_active);
  ASSERT_EQ(serialize(r, &out), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(out, frame({12, 0, 2, 4, 8, 2, 4, 8, 1, 4, 0}));
}

TEST(RoundTrip, EmptyBlobIsZeroZeroAndReadsAsNull) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_COMMAND_REQUEST;
  m.operation_union.command_request.command_enum = HXP_COMMAND_ENUM_CALIBRATION_APPLY;
  // The pointer is valid, but the size decides. Both size and offset are written as 0, so the
  // pointer leaves no trace in the frame and cannot be restored.
  m.operation_union.command_request.command_union.calibration_data = {kBlobBytes, 0};
  bytes written, keep;
  ASSERT_EQ(serialize(m, &written), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(written, frame({12, 0, 9, 4, 8, 18, 4, 12, 0, 0, 4, 0}));
  hxp_message_t r;
  uint64_t consumed;
  ASSERT_EQ(deserialize(written, &r, &consumed, &keep), HXP_ERROR_NO_ERROR);
  EXPECT_EQ(r.operation_union.command_request.command_union.calibration_data.data, nullptr);
  EXPECT_EQ(r.operation_union.command_request.command_union.calibration_data.size, 0u);
}

TEST(RoundTrip, EmptyArrayHasCountZeroAndTheStreamEndAsOffset) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_STREAM_PACKAGE;
  m.operation_union.stream_package.stream_enum = HXP_STREAM_ENUM_MULTIPLE_FACES;
  m.operation_union.stream_package.stream_union.multiple_faces.timestamp_us = 3;
  bytes written;
  ASSERT_EQ(serialize(m, &written), HXP_ERROR_NO_ERROR);
  // The 64-bit timestamp 3 goes out as high word 0, low word 3. Unlike an empty blob, an empty
  // array keeps a nonzero offset: 4, where its first element would be.
  EXPECT_EQ(written, frame({12, 0, 1, 4, 8, 10, 4, 24, 0, 3, 0, 0, 4, 4, 0}));
}

// Blob and string padding is written as zeros, not left as buffer content.
TEST(RoundTrip, PaddingIsZero) {
  hxp_message_t m{};
  m.operation_enum = HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION;
  m.operation_union.property_notification.property_enum = HXP_PROPERTY_ENUM_DEVICE_NAME;
  std::strcpy(m.operation_union.property_notification.property_union.device_name, "abcde");
  // Filled with 0xee and handed straight to hxp_serialize, so that a padding byte the writer skips
  // would show up in the comparison.
  std::vector<uint8_t> buffer(256, 0xee);
  log_capture log;
  uint64_t size = 0;
  ASSERT_EQ(hxp_serialize(&log.context, &m, buffer.size(), buffer.data(), &size), HXP_ERROR_NO_ERROR);
  bytes written(buffer.begin(), buffer.begin() + static_cast<long>(size));
  // The text and its NUL take 6 bytes, padded to 8; with the size word the stream has 12.
  words payload{12, 0, 2, 4, 8, 8, 4, 8, 4, 12};
  append(payload, text_words("abcde"));
  payload.push_back(0);
  EXPECT_EQ(written, frame(payload));
}

}  // namespace
