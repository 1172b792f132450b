// Writing: every layout's block is reserved in the caller's buffer and filled
// in place, its blobs, strings and arrays following in its data stream in the
// order of their words.
#include <algorithm>

#include "hxp_internal.h"
#include "hxp_wire.h"

using namespace hxp_wire;

namespace {

// The writers below return a plain bool whose false is turned into this code, so anything else
// that can go wrong has to be caught before a writer is called.
constexpr hxp_error_t kNoRoom = HXP_ERROR_BUFFER_TOO_SMALL;

// Reserves size bytes as the next block of w and stores that size in word 0, so the size counts
// its own word: a block of 4 bytes holds nothing else. Fields are then addressed by 32-bit word,
// from word 1 up to size / 4 - 1. The size has to cover the last word filled, since the fill calls
// return nothing that could report an overrun. On false, out is left unset and must not be used.
bool begin(prot_buffer_t* w, uint32_t size, block_out* out) {
  uint8_t* p;
  if (!prot_buffer_begin_block(w, &p, size)) return false;
  *out = block_out{p, w};
  out->u32(0, size);
  return true;
}

// Counts the record holds, as the writer sends them: never more than its
// slots, never negative.
uint32_t record_count(int32_t count, uint32_t capacity) { return clamp_count(static_cast<uint32_t>(count), capacity); }

// Turns a writer's bool into the public error code. It knows a single cause of failure, lack of
// room, which is why unknown enum values are refused before the writers run.
hxp_error_t ok(bool written) { return written ? HXP_ERROR_NO_ERROR : kNoRoom; }

// ---- Streams ----

void put_eyes(const block_out& b, const hxp_stream_eyes_t& r) {
  // The timestamp takes no word index because it has a fixed place, words 1 and 2; the fields
  // after it therefore start at word 3 in each layout that carries one.
  b.time(r.timestamp_us);
  b.flag(3, r.left_validity);
  b.point3(4, r.left);
  b.flag(7, r.right_validity);
  b.point3(8, r.right);
}

// Fills 19 consecutive words from w, counting 3 for a point3, 2 for a point2 and 1 for a flag or
// float. With w = 3 the last word is 21, so the right eye starts at 22 and ends at 40. The second
// validity has no slot here; revision 1 sends it behind both eyes, in words 41 and 42.
void put_advanced_gaze_eye(const block_out& b, unsigned w, const hxp_advanced_gaze_eye_t& e) {
  b.flag(w + 0, e.validity_1);
  b.point3(w + 1, e.vector_1);
  b.point3(w + 4, e.vector_2);
  b.flag(w + 7, e.validity_3);
  b.point3(w + 8, e.vector_3);
  b.point2(w + 11, e.point);
  b.flag(w + 13, e.validity_4);
  b.point3(w + 14, e.vector_4);
  b.flag(w + 17, e.validity_5);
  b.f32(w + 18, e.value_5);
}

// Writes the one block that belongs to a stream type, reading the union member which that type
// selects, so the caller must have filled exactly that member. False from a begin, array or blob
// call stops the writing at once and leaves a partly filled block behind; the entry point then
// returns before it finishes the buffer or writes a frame header.
bool put_stream(uint32_t revision, uint32_t type, const hxp_stream_union_t& s, prot_buffer_t* w) {
  block_out b;
  switch (type) {
    case HXP_STREAM_ENUM_INVALID:
      return begin(w, 4, &b);
    case HXP_STREAM_ENUM_CUSTOM:
      if (!begin(w, 16, &b)) return false;
      // A blob takes two words of the block, here 2 and 3, which together with the size and the id
      // makes the 16 bytes reserved.
      b.u32(1, s.custom.custom_stream_id);
      return b.blob(2, s.custom.payload.data, s.custom.payload.size);
    case HXP_STREAM_ENUM_HEADPOSE: {
      const hxp_stream_headpose_t& r = s.headpose;
      if (!begin(w, 52, &b)) return false;
      b.time(r.timestamp_us);
      b.flag(3, r.position_validity);
      b.point3(4, r.position);
      // Each of the three rotation values has its own validity, so the flags fill words 7 to 9 and
      // the values words 10 to 12, the last of the 52 bytes.
      for (unsigned i = 0; i < 3; ++i) b.flag(7 + i, r.rotation_validity[i]);
      for (unsigned i = 0; i < 3; ++i) b.f32(10 + i, r.rotation[i]);
      return true;
    }
    // Both gaze point streams share one record and one layout; only the type sent in the preceding
    // block tells them apart.
    case HXP_STREAM_ENUM_GAZE_POINT:
    case HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT:
      if (!begin(w, 24, &b)) return false;
      b.time(s.gaze_point.timestamp_us);
      b.flag(3, s.gaze_point.validity);
      b.point2(4, s.gaze_point.position);
      return true;
    // These three streams share the two-eye record. Its last point starts at word 8 and ends at
    // word 10, hence 11 words or 44 bytes.
    case HXP_STREAM_ENUM_GAZE_ORIGIN:
    case HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED:
    case HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION:
      if (!begin(w, 44, &b)) return false;
      put_eyes(b, s.eyes);
      return true;
    case HXP_STREAM_ENUM_ADVANCED_GAZE: {
      const hxp_stream_advanced_gaze_t& r = s.advanced_gaze;
      bool r1 = revision >= HXP_PROTOCOL_REVISION_1;
      if (!begin(w, r1 ? HXP_ADVANCED_GAZE_BLOCK_SIZE_R1 : HXP_ADVANCED_GAZE_BLOCK_SIZE_R0, &b)) return false;
      b.time(r.timestamp_us);
      put_advanced_gaze_eye(b, 3, r.left);
      put_advanced_gaze_eye(b, 22, r.right);
      // The words added by revision 1 go behind all older ones, so the offsets a revision 0 reader
      // uses do not move. They may be written only when the larger block was reserved above.
      if (r1) {
        b.flag(41, r.left.validity_2);
        b.flag(42, r.right.validity_2);
      }
      return true;
    }
    case HXP_STREAM_ENUM_IMAGE_COLLECTION: {
      const hxp_stream_image_collection_t& r = s.image_collection;
      if (!begin(w, 80, &b)) return false;
      b.time(r.timestamp_us);
      for (unsigned i = 0; i < 6; ++i) b.u32(3 + i, r.values_1[i]);
      uint8_t* el;
      // The count is clamped before it sizes the array and bounds the loop, so both use the same
      // number and the loop cannot read past the record's slots.
      uint32_t n1 = record_count(r.first_count, HXP_IMAGE_COLLECTION_FIRST_CAPACITY);
      // An array takes two words of the block, 9 and 10, while its elements go to the data stream.
      // The call hands back the start of the element space, here 36 bytes or nine floats per
      // element.
      if (!b.array(9, n1, 36, &el)) return false;
      for (uint32_t i = 0; i < n1; ++i)
        for (unsigned k = 0; k < 9; ++k) bytes_out{el + 36 * i}.f32(4 * k, r.first[i][k]);
      for (unsigned i = 0; i < 5; ++i) b.u32(11 + i, r.values_2[i]);
      uint32_t n2 = record_count(r.second_count, HXP_IMAGE_COLLECTION_SECOND_CAPACITY);
      // The call overwrites el, so the first array has to be completely filled before this point.
      // Swapping this array with the first one or with the image below would also change the order
      // of their data in the stream.
      if (!b.array(16, n2, 16, &el)) return false;
      for (uint32_t i = 0; i < n2; ++i)
        for (unsigned k = 0; k < 4; ++k) bytes_out{el + 16 * i}.f32(4 * k, r.second[i][k]);
      return b.blob(18, r.image.data, r.image.size);
    }
    // Position and rotation travel in the same layout: one validity and one vector of three floats
    // in words 4 to 6.
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION:
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION:
      if (!begin(w, 28, &b)) return false;
      b.time(s.vector.timestamp_us);
      b.flag(3, s.vector.validity);
      b.point3(4, s.vector.vector);
      return true;
    case HXP_STREAM_ENUM_MULTIPLE_FACES: {
      const hxp_stream_multiple_faces_t& r = s.multiple_faces;
      if (!begin(w, 24, &b)) return false;
      b.time(r.timestamp_us);
      b.flag(3, r.validity);
      uint8_t* el;
      uint32_t n = record_count(r.face_count, HXP_FACE_CAPACITY);
      // Only the array reference lives in the 24-byte block. Each face takes 24 bytes in the data
      // stream: four floats at bytes 0 to 15, then two integers at 16 and 20. Note that bytes_out
      // is addressed in bytes, unlike the block, which is addressed in words.
      if (!b.array(4, n, 24, &el)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        bytes_out e{el + 24 * i};
        for (unsigned k = 0; k < 4; ++k) e.f32(4 * k, r.faces[i].values[k]);
        e.u32(16, r.faces[i].value);
        e.u32(20, r.faces[i].kind);
      }
      return true;
    }
    case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE: {
      const hxp_stream_wearable_limited_image_t& r = s.wearable_limited_image;
      if (!begin(w, 48, &b)) return false;
      b.time(r.timestamp_us);
      b.u32(3, r.value);
      b.u32(4, r.images[0].value_1);
      b.u32(5, r.images[0].value_2);
      // The record holds exactly two images, each taking four words: two values and a blob
      // reference. The first image's data must be appended before the second's, because the data
      // stream follows the order of the words.
      if (!b.blob(6, r.images[0].image.data, r.images[0].image.size)) return false;
      b.u32(8, r.images[1].value_1);
      b.u32(9, r.images[1].value_2);
      return b.blob(10, r.images[1].image.data, r.images[1].image.size);
    }
    case HXP_STREAM_ENUM_WEARABLE_FOVEATED: {
      const hxp_stream_wearable_foveated_t& r = s.wearable_foveated;
      if (!begin(w, 56, &b)) return false;
      b.time(r.timestamp_us);
      b.u32(3, r.tracking_state);
      b.point3(4, r.vector_1);
      b.point3(7, r.vector_2);
      b.point3(10, r.vector_3);
      b.f32(13, r.value);
      return true;
    }
    case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE: {
      const hxp_stream_diagnostics_image_t& r = s.diagnostics_image;
      bool r1 = revision >= HXP_PROTOCOL_REVISION_1;
      // The chosen size must agree with the test on r1 further down: revision 0 is filled through
      // word 9, revision 1 through word 12.
      if (!begin(w, r1 ? HXP_DIAGNOSTICS_IMAGE_BLOCK_SIZE_R1 : HXP_DIAGNOSTICS_IMAGE_BLOCK_SIZE_R0, &b)) return false;
      b.time(r.timestamp_us);
      b.u32(3, r.value_a);
      // Readers of revision 0 see region 0 only, in these three words.
      b.f32(4, r.regions[0].value_3);
      b.u32(5, r.regions[0].value_4);
      b.f32(6, r.regions[0].value_0);
      b.u32(7, r.kind);
      if (!b.blob(8, r.image.data, r.image.size)) return false;
      // Revision 0 ends with the image reference in words 8 and 9. Going on would write words that
      // its block does not have.
      if (!r1) return true;
      b.u32(10, r.value_b);
      uint8_t* el;
      uint32_t n = record_count(r.region_count, HXP_DIAGNOSTICS_REGION_CAPACITY);
      // Region 0 appears here again in full, beside the three words above that carry part of it.
      // Each region is seven 4-byte values, so region 2, for example, starts at byte 56 of the
      // array.
      if (!b.array(11, n, 28, &el)) return false;
      for (uint32_t i = 0; i < n; ++i) {
        const hxp_diagnostics_region_t& g = r.regions[i];
        bytes_out e{el + 28 * i};
        e.f32(0, g.value_0);
        e.u32(4, g.value_1);
        e.u32(8, g.value_2);
        e.f32(12, g.value_3);
        e.u32(16, g.value_4);
        e.u32(20, g.value_5);
        e.u32(24, g.value_6);
      }
      return true;
    }
    case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
    case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
      if (!begin(w, 36, &b)) return false;
      b.time(s.camera_image.timestamp_us);
      for (unsigned i = 0; i < 4; ++i) b.u32(3 + i, s.camera_image.values[i]);
      return b.blob(7, s.camera_image.image.data, s.camera_image.image.size);
    case HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION:
      if (!begin(w, 24, &b)) return false;
      b.time(s.proximity.timestamp_us);
      for (unsigned i = 0; i < 3; ++i) b.u32(3 + i, s.proximity.values[i]);
      return true;
    // The diagnostics and the plain wearable image share one record. The image comes before the
    // element array both in the block, words 4 and 7, and in the data stream.
    case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
    case HXP_STREAM_ENUM_WEARABLE_IMAGE: {
      const hxp_stream_wearable_image_t& r = s.wearable_image;
      if (!begin(w, 36, &b)) return false;
      b.time(r.timestamp_us);
      b.u32(3, r.value_a);
      if (!b.blob(4, r.image.data, r.image.size)) return false;
      b.u32(6, r.value_b);
      uint8_t* el;
      uint32_t n = record_count(r.element_count, HXP_WEARABLE_IMAGE_ELEMENT_CAPACITY);
      if (!b.array(7, n, 20, &el)) return false;
      for (uint32_t i = 0; i < n; ++i)
        for (unsigned k = 0; k < 5; ++k) bytes_out{el + 20 * i}.u32(4 * k, r.elements[i][k]);
      return true;
    }
    // To the caller this false looks like a full buffer, so a type added to the protocol needs
    // either a case here or an entry in stream_has_layout.
    default:
      return false;
  }
}

// Tells whether a stream type may be passed to put_stream. The listed types are valid stream
// numbers that have no block of their own in this protocol, so they are refused like numbers from
// HXP_STREAMCOUNT upwards.
bool stream_has_layout(uint32_t type) {
  switch (type) {
    case HXP_STREAM_ENUM_WEARABLE_PUPIL_DIAMETER:
    case HXP_STREAM_ENUM_WEARABLE_PUPIL_POSITION:
    case HXP_STREAM_ENUM_WEARABLE_EYE_OPENNESS:
    case HXP_STREAM_ENUM_WEARABLE_3D_GAZE_PER_EYE:
    case HXP_STREAM_ENUM_WEARABLE_3D_GAZE_COMBINED:
    case HXP_STREAM_ENUM_USER_POSITION_GUIDE_XY:
    case HXP_STREAM_ENUM_USER_POSITION_GUIDE_Z:
    case HXP_STREAM_ENUM_WEARABLE_TRACKING_IMPROVEMENTS:
    case HXP_STREAM_ENUM_WEARABLE_CONVERGENCE_DISTANCE:
    case HXP_STREAM_ENUM_WEARABLE_IMPROVE_USER_POSITION_HMD:
    case HXP_STREAM_ENUM_WEARABLE_INCREASE_EYE_RELIEF:
      return false;
    default:
      return type < HXP_STREAMCOUNT;
  }
}

// Writes the record block of a stream package; serialize_operation has already written the block
// naming the type. The layout test comes first because put_stream can only answer false, which
// would be passed on as a lack of room instead of an internal error.
hxp_error_t serialize_stream_package(const logging_custom_log_t* log, uint32_t revision, uint32_t type,
                                     const hxp_stream_union_t& record, prot_buffer_t* w) {
  if (!stream_has_layout(type)) return HXP_REPORT(log, HXP_ERROR_INTERNAL, "serialize_stream_package");
  if (put_stream(revision, type, record, w)) return HXP_ERROR_NO_ERROR;
  // For these two types a lack of room also goes through HXP_REPORT with the caller's log; for the
  // others the code is returned without a report.
  if (type == HXP_STREAM_ENUM_WEARABLE_FOVEATED || type == HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION)
    return HXP_REPORT(log, kNoRoom, "serialize_stream_package");
  return kNoRoom;
}

// ---- Compound streams ----

void put_wearable_eye(const block_out& b, unsigned w, const hxp_wearable_eye_t& e) {
  b.flag(w + 0, e.validity_1);
  b.point3(w + 1, e.vector_1);
  b.flag(w + 4, e.validity_2);
  b.point3(w + 5, e.vector_2);
  b.flag(w + 8, e.validity_3);
  b.f32(w + 9, e.value_3);
  b.flag(w + 10, e.validity_4);
  b.f32(w + 11, e.value_4);
  b.flag(w + 12, e.validity_5);
  b.point2(w + 13, e.point_5);
}

// Fills eight words from w: the left eye takes words 3 to 10, the right eye 11 to 18, and the
// shared tail follows at 19.
void put_consumer_eye(const block_out& b, unsigned w, const hxp_consumer_eye_t& e) {
  b.flag(w + 0, e.validity_1);
  b.point2(w + 1, e.point_1);
  b.flag(w + 3, e.validity_2);
  b.point2(w + 4, e.point_2);
  b.flag(w + 6, e.flag_1);
  b.flag(w + 7, e.flag_2);
}

// Fills 18 words from w: the left eye takes words 3 to 20, the right eye 21 to 38, and the shared
// tail follows at 39.
void put_advanced_eye(const block_out& b, unsigned w, const hxp_advanced_eye_t& e) {
  b.flag(w + 0, e.validity_1);
  b.point3(w + 1, e.vector_1);
  b.flag(w + 4, e.validity_2);
  b.point3(w + 5, e.vector_2);
  b.flag(w + 8, e.validity_3);
  b.f32(w + 9, e.value_3);
  b.flag(w + 10, e.validity_4);
  b.point2(w + 11, e.point_4);
  b.flag(w + 13, e.validity_5);
  b.point2(w + 14, e.point_5);
  b.flag(w + 16, e.flag_1);
  b.flag(w + 17, e.flag_2);
}

// The tail that the consumer and advanced compounds share, from word w.
template <typename R>
void put_compound_tail(const block_out& b, unsigned w, const R& r) {
  // The tail is 12 words long and closes the block in both compounds. From word 19 it ends at 30,
  // giving 31 words or 124 bytes; from word 39 it ends at 50, giving 51 words or 204 bytes.
  b.flag(w, r.validity_1);
  b.point3(w + 1, r.vector_1);
  b.flag(w + 4, r.validity_2);
  b.point3(w + 5, r.vector_2);
  b.flag(w + 8, r.validity_3);
  b.f32(w + 9, r.value_3);
  b.flag(w + 10, r.flag_1);
  b.flag(w + 11, r.flag_2);
}

// The counterpart of put_stream for compound streams, with the same contract: type selects the
// union member that is read, and false reaches the caller as a full buffer.
bool put_compound(uint32_t revision, uint32_t type, const hxp_compound_stream_union_t& c, prot_buffer_t* w) {
  block_out b;
  switch (type) {
    case HXP_COMPOUND_STREAM_ENUM_INVALID:
      return begin(w, 4, &b);
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE: {
      const hxp_compound_wearable_t& r = c.wearable;
      // Each revision only appends words: revision 0 is filled through word 42, revision 1 through
      // 48, revision 2 through 52 and revision 3 through 54. The thresholds here must match the
      // tests below, or words would be written outside the block. A revision above 3 gets the
      // revision 3 layout.
      uint32_t size = revision >= 3   ? HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R3
                      : revision >= 2 ? HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R2
                      : revision >= 1 ? HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R1
                                      : HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R0;
      if (!begin(w, size, &b)) return false;
      b.time(r.timestamp_us);
      b.u32(3, r.values[0]);
      b.u32(4, r.values[1]);
      put_wearable_eye(b, 5, r.left);
      put_wearable_eye(b, 20, r.right);
      b.flag(35, r.combined_validity_1);
      b.point3(36, r.combined_1);
      b.flag(39, r.combined_validity_2);
      b.point3(40, r.combined_2);
      // The tests are cumulative rather than exclusive, so a revision 3 block passes through all
      // of them and holds all the older words as well.
      if (revision >= 1) {
        b.flag(43, r.left.validity_6);
        b.point2(44, r.left.point_6);
        b.flag(46, r.right.validity_6);
        b.point2(47, r.right.point_6);
      }
      if (revision >= 2) {
        uint8_t* el;
        uint32_t n = record_count(r.kind_count, HXP_WEARABLE_KIND_CAPACITY);
        // The one part of this layout that uses the data stream. The kinds are plain 32-bit
        // values, so their reference takes words 49 and 50 and the next field is at 51.
        if (!b.array(49, n, 4, &el)) return false;
        for (uint32_t i = 0; i < n; ++i) bytes_out{el}.u32(4 * i, r.kinds[i]);
        b.flag(51, r.flag_1);
        b.f32(52, r.value);
      }
      if (revision >= 3) {
        b.flag(53, r.flag_2);
        b.flag(54, r.flag_3);
      }
      return true;
    }
    // This compound reuses the two-eye record and layout of the plain streams, so a change to
    // put_eyes alters it too.
    case HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ:
      if (!begin(w, 44, &b)) return false;
      put_eyes(b, c.user_position_guide_xyz);
      return true;
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER:
      if (!begin(w, 124, &b)) return false;
      b.time(c.wearable_consumer.timestamp_us);
      put_consumer_eye(b, 3, c.wearable_consumer.left);
      put_consumer_eye(b, 11, c.wearable_consumer.right);
      put_compound_tail(b, 19, c.wearable_consumer);
      return true;
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED:
      if (!begin(w, 204, &b)) return false;
      b.time(c.wearable_advanced.timestamp_us);
      put_advanced_eye(b, 3, c.wearable_advanced.left);
      put_advanced_eye(b, 21, c.wearable_advanced.right);
      put_compound_tail(b, 39, c.wearable_advanced);
      return true;
    default:
      return false;
  }
}

hxp_error_t serialize_compound_stream_package(const logging_custom_log_t* log, uint32_t revision, uint32_t type,
                                              const hxp_compound_stream_union_t& record, prot_buffer_t* w) {
  // Refused up front so that an unknown type is reported as an internal error; from put_compound
  // it would come back as a lack of room.
  if (type >= HXP_COMPOUNDSTREAMCOUNT) return HXP_REPORT(log, HXP_ERROR_INTERNAL, "serialize_compound_stream_package");
  return ok(put_compound(revision, type, record, w));
}

// ---- Properties ----

bool put_points(prot_buffer_t* w, uint32_t size, const hxp_point3_t* points, unsigned n) {
  block_out b;
  if (!begin(w, size, &b)) return false;
  for (unsigned i = 0; i < n; ++i) b.point3(1 + 3 * i, points[i]);
  return true;
}

// The smallest block with content: its size and one 32-bit value. Besides simple properties it
// carries the enum values that announce which block comes next, so its layout is shared by most
// message kinds.
bool put_one_word(prot_buffer_t* w, uint32_t v) {
  block_out b;
  if (!begin(w, 8, &b)) return false;
  b.u32(1, v);
  return true;
}

// A string needs just one word of the block, unlike blobs and arrays, which need two. field_size
// is the size of the record's text field and has to match the field that text points to.
bool put_text(prot_buffer_t* w, const char* text, uint32_t field_size) {
  block_out b;
  return begin(w, 8, &b) && b.string(1, text, field_size);
}

bool put_timed_status(prot_buffer_t* w, const hxp_timed_status_t& r) {
  block_out b;
  if (!begin(w, 16, &b)) return false;
  b.time(r.timestamp_us);
  b.u32(3, r.status);
  return true;
}

// Writes n doubles back to back from a byte offset. The offsets in use need not be multiples of 8:
// a run of 3 from byte 12 ends at 35, so the next one starts at 36.
void put_f64s(const bytes_out& e, unsigned byte, const double* v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) e.f64(byte + 8 * i, v[i]);
}

// Writes two levels of arrays. All entries are reserved first, then each entry's float list is
// appended while that entry is filled, and the points come last, so the data stream holds entries,
// list 0, list 1 and so on, then points. The code relies on the entry space staying in place while
// further data is appended behind it.
bool put_hardware_configuration(prot_buffer_t* w, const hxp_hardware_configuration_t& r) {
  block_out b;
  if (!begin(w, 24, &b)) return false;
  uint8_t* entries;
  uint32_t n = record_count(r.entry_count, HXP_HARDWARE_ENTRY_CAPACITY);
  if (!b.array(1, n, 232, &entries)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const hxp_hardware_entry_t& h = r.entries[i];
    bytes_out e{entries + 232 * i};
    for (unsigned k = 0; k < 3; ++k) e.u32(4 * k, h.values_1[k]);
    put_f64s(e, 12, h.vector_1, 3);
    // Fifteen doubles fill bytes 36 to 155, which is why the next integers start at 156.
    put_f64s(e, 36, h.matrix, 15);
    for (unsigned k = 0; k < 3; ++k) e.u32(156 + 4 * k, h.values_2[k]);
    uint32_t ref[2];
    uint8_t* list;
    uint32_t m = record_count(h.list_count, HXP_HARDWARE_FLOAT_LIST_CAPACITY);
    // The list belongs to an element and not to the block, so its two-word reference comes back in
    // ref and is copied by hand into the entry at bytes 168 and 172.
    if (!prot_buffer_write_array(w, m, 8, ref, &list)) return false;
    put_f64s(bytes_out{list}, 0, h.list, m);
    e.u32(168, ref[0]);
    e.u32(172, ref[1]);
    put_f64s(e, 176, h.vector_2, 3);
    put_f64s(e, 200, h.vector_3, 3);
    e.f64(224, h.scalar);
  }
  uint8_t* points;
  uint32_t m = record_count(r.point_count, HXP_HARDWARE_POINT_CAPACITY);
  if (!b.array(3, m, 24, &points)) return false;
  for (uint32_t i = 0; i < m; ++i) {
    bytes_out e{points + 24 * i};
    e.f64(0, r.points[i].x);
    e.f64(8, r.points[i].y);
    e.f64(16, r.points[i].z);
  }
  b.u32(5, r.kind);
  return true;
}

// Unlike the other lists, the points sit inside the block itself, which therefore has the same
// size for any count: 8 bytes for the size and the count, plus 36 for each slot. The clamp uses
// the slots of the block, because a larger count would write past its end.
bool put_stimulus_points(prot_buffer_t* w, const hxp_stimulus_points_t& r) {
  block_out b;
  if (!begin(w, 8 + 36 * HXP_STIMULUS_POINT_BLOCK_SLOTS, &b)) return false;
  uint32_t n = record_count(r.count, HXP_STIMULUS_POINT_BLOCK_SLOTS);
  b.u32(1, n);
  for (uint32_t i = 0; i < n; ++i) {
    const hxp_stimulus_point_t& s = r.points[i];
    // Each point takes nine words behind the size and the count. Point 1 starts at word 11: its
    // position fills 11 to 13, the first kind and values 14 to 16, the second 17 to 19, and point
    // 2 follows at 20.
    unsigned k = 2 + 9 * i;
    b.point3(k, s.point);
    b.u32(k + 3, s.kind_a);
    b.f32(k + 4, s.values_a[0]);
    b.f32(k + 5, s.values_a[1]);
    b.u32(k + 6, s.kind_b);
    b.f32(k + 7, s.values_b[0]);
    b.f32(k + 8, s.values_b[1]);
  }
  return true;
}

// Writes the value block of a property, from the union member that the property number selects.
// The number itself is not in this block; the caller sends it in the one before.
bool put_property(uint32_t property, const hxp_property_union_t& v, prot_buffer_t* w) {
  block_out b;
  switch (property) {
    case HXP_PROPERTY_ENUM_INVALID:
      return begin(w, 4, &b);
    case HXP_PROPERTY_ENUM_DISPLAY_AREA: {
      // Three corners define the area on the wire, in the order top left, top right, bottom left.
      // The order is part of the layout, since the block has no names for them.
      const hxp_point3_t corners[3] = {v.display_area.top_left_mm, v.display_area.top_right_mm,
                                       v.display_area.bottom_left_mm};
      return put_points(w, 40, corners, 3);
    }
    case HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
      // Booleans are sent as exactly 1 or 0 in a full word.
      return put_one_word(w, v.power_save_active ? 1 : 0);
    case HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE:
      return put_one_word(w, v.remote_wake_active ? 1 : 0);
    case HXP_PROPERTY_ENUM_DEVICE_PAUSED:
      return put_one_word(w, v.device_paused ? 1 : 0);
    case HXP_PROPERTY_ENUM_EXCLUSIVE_MODE:
      return put_one_word(w, v.exclusive_mode ? 1 : 0);
    case HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE:
      return put_one_word(w, v.calibration_active ? 1 : 0);
    case HXP_PROPERTY_ENUM_CALIBRATION_ID:
      return put_one_word(w, v.calibration_id);
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      // The frequency is a float in the record, so its bit pattern is sent; passing it directly
      // would convert it to an integer and lose the fraction.
      return put_one_word(w, float_bits(v.advanced_gaze_output_frequency));
    case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
      return put_one_word(w, v.face_id_parameters);
    case HXP_PROPERTY_ENUM_DEVICE_NAME:
      return put_text(w, v.device_name, HXP_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_DISPLAY_ID:
      return put_text(w, v.display_id, HXP_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION:
      return put_points(w, 28, v.lens_configuration.points, 2);
    case HXP_PROPERTY_ENUM_USER_PRESENCE:
      return put_timed_status(w, v.user_presence);
    case HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION:
      return put_hardware_configuration(w, v.hardware_configuration);
    case HXP_PROPERTY_ENUM_FACE_ID_STATE:
      if (!begin(w, 12, &b)) return false;
      b.u32(1, v.face_id_state.state);
      b.u32(2, v.face_id_state.value);
      return true;
    case HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE:
      return put_points(w, 100, v.track_box_combined_gaze.points, 8);
    case HXP_PROPERTY_ENUM_ENABLED_EYE:
      return put_one_word(w, v.enabled_eye);
    case HXP_PROPERTY_ENUM_FIELD_OF_USE:
      return put_one_word(w, v.field_of_use);
    case HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS:
      return put_stimulus_points(w, v.calibration_stimulus_points);
    case HXP_PROPERTY_ENUM_PRESENCE:
      return put_timed_status(w, v.presence);
    case HXP_PROPERTY_ENUM_FAULTS:
      return put_text(w, v.faults, HXP_LONG_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_WARNINGS:
      return put_text(w, v.warnings, HXP_LONG_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED:
      return put_points(w, 52, v.lens_configuration_extended.points, 4);
    case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
      return put_timed_status(w, v.ambient_light_level);
    default:
      return false;
  }
}

hxp_error_t serialize_property(const logging_custom_log_t* log, uint32_t /*revision*/, uint32_t property,
                               const hxp_property_union_t& value, prot_buffer_t* w) {
  // The range test comes first because put_property can only say false, which ok turns into a lack
  // of room. A property number below HXP_PROPERTYCOUNT that has no case there would be answered
  // that way too.
  if (property >= HXP_PROPERTYCOUNT) return HXP_REPORT(log, HXP_ERROR_INTERNAL, "serialize_property");
  return ok(put_property(property, value, w));
}

// Writes one allowed value of an enumerable property as a block of its own; the enumeration
// response calls it once for each value. Only the output frequency can be enumerated, and its
// value is already a 32-bit word here, so it is sent without conversion.
hxp_error_t serialize_enumerable_property(const logging_custom_log_t* log, uint32_t /*revision*/, uint32_t property,
                                          uint32_t value, prot_buffer_t* w) {
  block_out b;
  switch (property) {
    case HXP_PROPERTY_ENUM_INVALID:
      return ok(begin(w, 4, &b));
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      return ok(put_one_word(w, value));
    default:
      return HXP_REPORT(log, HXP_ERROR_INTERNAL, "serialize_enumerable_property");
  }
}

// ---- Commands ----

bool command_has_layout(uint32_t command) { return command < HXP_COMMANDCOUNT && command != 19 && command != 20; }

// Writes a block holding nothing but its own size. Commands without data still send it, so a
// request or response always has a block after the one naming the command.
bool put_empty(prot_buffer_t* w) {
  block_out b;
  return begin(w, 4, &b);
}

bool put_custom_command(prot_buffer_t* w, const hxp_custom_command_t& r) {
  block_out b;
  if (!begin(w, 16, &b)) return false;
  b.u32(1, r.value);
  return b.blob(2, r.data.data, r.data.size);
}

bool put_blob_block(prot_buffer_t* w, const hxp_blob_t& r) {
  block_out b;
  return begin(w, 12, &b) && b.blob(1, r.data, r.size);
}

// Revision 1 differs from revision 0 only by word 15, the field of use, placed behind all older
// words. Directory and file name are sent as blobs with an explicit size, not as strings.
bool put_connect_request(uint32_t revision, prot_buffer_t* w, const hxp_connect_request_t& r) {
  bool r1 = revision >= HXP_PROTOCOL_REVISION_1;
  block_out b;
  if (!begin(w, r1 ? HXP_CONNECT_REQUEST_BLOCK_SIZE_R1 : HXP_CONNECT_REQUEST_BLOCK_SIZE_R0, &b)) return false;
  b.u32(1, r.subscription_client_id);
  for (unsigned i = 0; i < 4; ++i) b.u32(6 + i, r.client_api_version[i]);
  if (!b.blob(10, r.process_directory.data, r.process_directory.size)) return false;
  if (!b.blob(12, r.process_file_name.data, r.process_file_name.size)) return false;
  b.u32(14, r.process_info.id);
  if (r1) b.u32(15, r.field_of_use);
  return true;
}

// Writes a list of 32-bit ids: the reference in two words of the block from word on, the ids in
// the data stream. capacity must be the number of slots in values, because it is the only bound on
// how many are read.
bool put_id_list(const block_out& b, unsigned word, const uint32_t* values, int32_t count, uint32_t capacity) {
  uint8_t* el;
  uint32_t n = record_count(count, capacity);
  if (!b.array(word, n, 4, &el)) return false;
  for (uint32_t i = 0; i < n; ++i) store_u32(el + 4 * i, values[i]);
  return true;
}

// Describes the device to a new client: texts, lists of what it supports, and the mounting
// geometry. The order of the calls fixes the order in the data stream: build version, four
// property lists, streams, commands, compound streams with their nested lists, then the device
// texts.
bool put_connect_response(uint32_t revision, prot_buffer_t* w, const hxp_connect_response_t& r) {
  bool r1 = revision >= HXP_PROTOCOL_REVISION_1;
  block_out b;
  if (!begin(w, r1 ? HXP_CONNECT_RESPONSE_BLOCK_SIZE_R1 : HXP_CONNECT_RESPONSE_BLOCK_SIZE_R0, &b)) return false;
  if (!b.string(1, r.build_version, HXP_TEXT_SIZE)) return false;
  b.flag(2, r.fw_upgrading);
  const hxp_property_list_t* lists[] = {&r.readable_properties, &r.writable_properties, &r.notifiable_properties,
                                        &r.enumerable_properties};
  // Each list takes two words, so the four go to words 3, 5, 7 and 9 and the streams follow at 11.
  // The order of the pointers above decides which list lands where.
  for (unsigned i = 0; i < 4; ++i)
    if (!put_id_list(b, 3 + 2 * i, lists[i]->values, lists[i]->count, HXP_PROPERTYCOUNT)) return false;
  if (!put_id_list(b, 11, r.supported_streams.values, r.supported_streams.count, HXP_STREAMCOUNT)) return false;
  if (!put_id_list(b, 13, r.supported_commands.values, r.supported_commands.count, HXP_COMMANDCOUNT)) return false;
  const hxp_compound_stream_list_t& c = r.supported_compound_streams;
  uint8_t* entries;
  uint32_t n = record_count(c.count, HXP_COMPOUND_STREAM_CAPACITY);
  // All 12-byte entries are reserved in one piece, and then each entry's stream ids are appended
  // behind them. An entry holds its compound stream at byte 0 and the reference to its ids at
  // bytes 4 and 8.
  if (!b.array(15, n, 12, &entries)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    bytes_out e{entries + 12 * i};
    e.u32(0, c.entries[i].compound_stream);
    uint32_t ref[2];
    uint8_t* list;
    uint32_t m = record_count(c.entries[i].stream_count, HXP_STREAMCOUNT);
    if (!prot_buffer_write_array(w, m, 4, ref, &list)) return false;
    for (uint32_t k = 0; k < m; ++k) store_u32(list + 4 * k, c.entries[i].streams[k]);
    e.u32(4, ref[0]);
    e.u32(8, ref[1]);
  }
  for (unsigned i = 0; i < 5; ++i)
    if (!b.string(17 + i, r.device_info[i], HXP_TEXT_SIZE)) return false;
  for (unsigned i = 0; i < 2; ++i)
    if (!b.string(22 + i, r.device_info_internal[i], HXP_SHORT_TEXT_SIZE)) return false;
  const hxp_geometry_mounting_t& g = r.geometry_mounting;
  b.i32(24, g.int_value);
  b.f32(25, g.float_value);
  b.f32(26, g.tilt_deg);
  b.point3(27, g.offset_before_tilt_mm);
  b.point3(30, g.offset_after_tilt_mm);
  // Revision 0 ends before these strings. They are appended last, in the block and in the data
  // stream alike, so the older content keeps its place.
  if (r1)
    for (unsigned i = 0; i < 4; ++i)
      if (!b.string(38 + i, r.device_info_ext[i], HXP_SHORT_TEXT_SIZE)) return false;
  return true;
}

// Image and log lists: the element array, then each element's name and data.
template <typename E>
bool put_named_blobs(prot_buffer_t* w, int32_t count, uint32_t capacity, const E* items, uint32_t name_size) {
  block_out b;
  if (!begin(w, 12, &b)) return false;
  uint8_t* el;
  uint32_t n = record_count(count, capacity);
  if (!b.array(1, n, 12, &el)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t name;
    uint32_t data[2];
    if (!prot_buffer_write_string(w, items[i].name, name_size, &name)) return false;
    if (!prot_buffer_write_blob(w, items[i].data.data, items[i].data.size, data)) return false;
    bytes_out e{el + 12 * i};
    e.u32(0, name);
    e.u32(4, data[0]);
    e.u32(8, data[1]);
  }
  return true;
}

// Writes the block that follows the command number, choosing the union member by command. Start
// and stop pairs share a layout, as do collect and discard.
bool put_command_request(uint32_t revision, uint32_t command, const hxp_command_request_union_t& q, prot_buffer_t* w) {
  block_out b;
  switch (command) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT:
      return put_connect_request(revision, w, q.device_connect);
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
      return put_custom_command(w, q.custom_command);
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
      return put_one_word(w, q.stream);
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START:
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP:
      return put_one_word(w, q.property);
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
      return put_one_word(w, q.custom_stream_id);
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
      if (!begin(w, 12, &b)) return false;
      b.point2(1, q.point_2d);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
      if (!begin(w, 16, &b)) return false;
      b.point3(1, q.point_3d);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_APPLY:
      return put_blob_block(w, q.calibration_data);
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      return put_one_word(w, q.compound_stream);
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR:
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL:
      return put_one_word(w, q.face_id_value);
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D:
      if (!begin(w, 16, &b)) return false;
      // The eye comes before the point, so the point is in words 2 and 3, one word later than in
      // the request for both eyes.
      b.u32(1, q.per_eye.eye);
      b.point2(2, q.per_eye.point);
      return true;
    case HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE:
      if (!begin(w, 12, &b)) return false;
      b.u32(1, q.frame_sequence[0]);
      b.u32(2, q.frame_sequence[1]);
      return true;
    case HXP_COMMAND_ENUM_SET_ALGO_BOX_MODE:
      return put_one_word(w, q.algo_box_mode);
    // A command that carries request data but has no case above would land here too and silently
    // send an empty block.
    default:  // commands whose request carries nothing
      return put_empty(w);
  }
}

hxp_error_t serialize_command_request(const logging_custom_log_t* log, uint32_t revision, uint32_t command,
                                      const hxp_command_request_union_t& request, prot_buffer_t* w) {
  // Commands 19 and 20 and numbers from HXP_COMMANDCOUNT upwards are refused here; the default
  // case of put_command_request would otherwise accept them as commands without data.
  if (!command_has_layout(command)) return HXP_REPORT(log, HXP_ERROR_INTERNAL, "serialize_command_request");
  return ok(put_command_request(revision, command, request, w));
}

// The counterpart for responses. It takes no notice of the error that the caller has already
// written, so the response block is sent for failed commands as well, and the union member for the
// command must be readable even then.
hxp_error_t serialize_command_response(const logging_custom_log_t* log, uint32_t revision, uint32_t command,
                                       const hxp_command_response_union_t& r, prot_buffer_t* w) {
  if (!command_has_layout(command)) return HXP_REPORT(log, HXP_ERROR_INTERNAL, "serialize_command_response");
  block_out b;
  switch (command) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT:
      return ok(put_connect_response(revision, w, r.device_connect));
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
      return ok(put_custom_command(w, r.custom_command));
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
      return ok(put_one_word(w, r.stream));
    // This is the one response made of two blocks: the property number and then the current value
    // of that property. An invalid number is found only by the second step, after the first block
    // has been written, and fails the whole message.
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START:
      if (!put_one_word(w, r.notification_start.property_enum)) return kNoRoom;
      return serialize_property(log, revision, r.notification_start.property_enum, r.notification_start.property_union,
                                w);
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP:
      return ok(put_one_word(w, r.property));
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
      return ok(put_one_word(w, r.custom_stream_id));
    case HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
      return ok(put_blob_block(w, r.calibration_data));
    case HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
      return ok(put_named_blobs(w, r.diagnostic_images.count, HXP_DIAGNOSTIC_IMAGE_CAPACITY, r.diagnostic_images.images,
                                HXP_IMAGE_NAME_SIZE));
    case HXP_COMMAND_ENUM_TIMESTAMP_GET:
      if (!begin(w, 12, &b)) return kNoRoom;
      b.time(r.timestamp_us);
      return HXP_ERROR_NO_ERROR;
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      return ok(put_one_word(w, r.compound_stream));
    case HXP_COMMAND_ENUM_LOGS_RETRIEVE:
      return ok(put_named_blobs(w, r.logs.count, HXP_LOG_CAPACITY, r.logs.logs, HXP_TEXT_SIZE));
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL:
      return ok(put_one_word(w, r.face_id_result));
    // Both per-eye commands answer with a single word taken from the same member, even though only
    // the first of them has request data.
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE:
      return ok(put_one_word(w, r.eyes));
    default:  // commands whose response carries nothing
      return ok(put_empty(w));
  }
}

// ---- Message ----

hxp_error_t serialize_operation(const logging_custom_log_t* log, uint32_t revision, uint32_t operation,
                                const hxp_operation_union_t& u, prot_buffer_t* w) {
  block_out b;
  switch (operation) {
    case HXP_OPERATION_ENUM_INVALID_OPERATION:
      if (!begin(w, 8, &b)) return kNoRoom;
      b.u32(1, u.invalid_operation.error);
      return HXP_ERROR_NO_ERROR;
    case HXP_OPERATION_ENUM_STREAM_PACKAGE:
      if (!put_one_word(w, u.stream_package.stream_enum)) return kNoRoom;
      return serialize_stream_package(log, revision, u.stream_package.stream_enum, u.stream_package.stream_union, w);
    case HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
    case HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST: {
      const hxp_property_t& p =
          operation == HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION ? u.property_notification : u.property_set_request;
      if (!put_one_word(w, p.property_enum)) return kNoRoom;
      return serialize_property(log, revision, p.property_enum, p.property_union, w);
    }
    case HXP_OPERATION_ENUM_PROPERTY_SET_RESPONSE:
      if (!begin(w, 12, &b)) return kNoRoom;
      b.u32(1, u.property_set_response.error);
      b.u32(2, u.property_set_response.property_enum);
      return HXP_ERROR_NO_ERROR;
    case HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      return ok(put_one_word(w, u.property_get_request.property_enum));
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      return ok(put_one_word(w, u.property_enumeration_request.property_enum));
    // The property block follows whatever the error says. A failed answer therefore still needs a
    // property number that serialize_property accepts; the invalid property gives a block of just
    // its size.
    case HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE: {
      const hxp_property_get_response_t& r = u.property_get_response;
      if (!begin(w, 12, &b)) return kNoRoom;
      b.u32(1, r.error);
      b.u32(2, r.property_enum);
      return serialize_property(log, revision, r.property_enum, r.property_union, w);
    }
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE: {
      const hxp_property_enumeration_response_t& r = u.property_enumeration_response;
      // The count is clamped before the header block is written, so the number announced in word 3
      // equals the number of value blocks that follow.
      uint32_t n = record_count(r.value_count, HXP_ENUMERATION_VALUE_CAPACITY);
      if (!begin(w, 16, &b)) return kNoRoom;
      b.u32(1, r.error);
      b.u32(2, r.property_enum);
      b.u32(3, n);
      for (uint32_t i = 0; i < n; ++i) {
        // Each value checks the property again. With no values the loop does not run, so a
        // property that cannot be enumerated is still answered successfully with an empty list.
        hxp_error_t e = serialize_enumerable_property(log, revision, r.property_enum, r.values[i], w);
        if (e != HXP_ERROR_NO_ERROR) return e;
      }
      return HXP_ERROR_NO_ERROR;
    }
    case HXP_OPERATION_ENUM_COMMAND_REQUEST:
      if (!put_one_word(w, u.command_request.command_enum)) return kNoRoom;
      return serialize_command_request(log, revision, u.command_request.command_enum, u.command_request.command_union,
                                       w);
    case HXP_OPERATION_ENUM_COMMAND_RESPONSE:
      if (!begin(w, 12, &b)) return kNoRoom;
      b.u32(1, u.command_response.error);
      b.u32(2, u.command_response.command_enum);
      return serialize_command_response(log, revision, u.command_response.command_enum,
                                        u.command_response.command_union, w);
    case HXP_OPERATION_ENUM_COMPOUND_STREAM_PACKAGE:
      if (!put_one_word(w, u.compound_stream_package.compound_stream_enum)) return kNoRoom;
      return serialize_compound_stream_package(log, revision, u.compound_stream_package.compound_stream_enum,
                                               u.compound_stream_package.compound_stream_union, w);
    default:
      return HXP_REPORT(log, HXP_ERROR_INTERNAL, "serialize_operation");
  }
}

// Starts the payload with the message block and lets serialize_operation append the rest. A
// request to start a stream, for example, becomes a 12-byte message block, an 8-byte block with
// the command and an 8-byte block with the stream.
hxp_error_t serialize_message(const logging_custom_log_t* log, uint32_t revision, const hxp_message_t& m,
                              prot_buffer_t* w) {
  block_out b;
  if (!begin(w, 12, &b)) return kNoRoom;
  b.u32(1, m.transaction_id);
  b.u32(2, m.operation_enum);
  return serialize_operation(log, revision, m.operation_enum, m.operation_union, w);
}

}  // namespace

// Writes one complete frame into buffer: a header and the payload in the layouts of the given
// revision. The revision is not checked; it is only compared with thresholds, so a number above
// the newest one gives the newest layouts. On failure out_frame_size and the header bytes are
// untouched, but the bytes behind the header may already hold part of a payload.
extern "C" hxp_error_t hxp_serialize_version(const logging_custom_log_t* log_context, uint32_t revision,
                                             const hxp_message_t* message, uint64_t capacity, void* buffer,
                                             uint64_t* out_frame_size) {
  // The log is tested before the other parameters because their errors are reported through it. An
  // unusable log itself gets a return code and no report.
  if (!hxp_internal::usable(log_context)) return HXP_ERROR_INVALID_PARAMETER;
  const logging_custom_log_t log = *log_context;
  if (message == nullptr || buffer == nullptr || out_frame_size == nullptr)
    return HXP_REPORT(&log, HXP_ERROR_INVALID_PARAMETER, "hxp_serialize_version");
  // Guards the subtraction below, which is unsigned and would wrap to a huge room for a smaller
  // capacity.
  if (capacity < HXP_FRAME_HEADER_SIZE + HXP_SERIALIZE_RESERVE) return HXP_ERROR_BUFFER_TOO_SMALL;

  // The payload size travels in 32 bits together with the header.
  uint64_t room =
      std::min<uint64_t>(capacity - HXP_FRAME_HEADER_SIZE - HXP_SERIALIZE_RESERVE, UINT32_MAX - HXP_FRAME_HEADER_SIZE);
  uint8_t* frame = static_cast<uint8_t*>(buffer);
  prot_buffer_t w;
  // The writer gets neither the header space nor the reserve. The cast loses nothing, since room
  // was capped at UINT32_MAX less the header size: a capacity of 2^40 bytes still gives a room
  // that fits in 32 bits, as does the finished frame with its header.
  prot_buffer_init(&w, frame + HXP_FRAME_HEADER_SIZE, static_cast<uint32_t>(room));
  hxp_error_t e = serialize_message(&log, revision, *message, &w);
  if (e != HXP_ERROR_NO_ERROR) return e;
  uint32_t payload = prot_buffer_finish(&w);
  // A payload holds at least the message block, so a size of zero cannot be a valid result and is
  // treated as a failure to fit.
  if (payload == 0) return HXP_ERROR_BUFFER_TOO_SMALL;

  *out_frame_size = uint64_t{payload} + HXP_FRAME_HEADER_SIZE;
  // The header is written last, when the payload size is known. Its third word is the magic xor
  // the size, so a reader can check the size before using it: xoring the first and third words
  // must give the second.
  store_u32(frame, HXP_FRAME_MAGIC);
  store_u32(frame + 4, payload);
  store_u32(frame + 8, HXP_FRAME_MAGIC ^ payload);
  return HXP_ERROR_NO_ERROR;
}

// Shorthand for callers that always talk the newest revision; the parameters, checks and results
// are those of hxp_serialize_version.
extern "C" hxp_error_t hxp_serialize(const logging_custom_log_t* log_context, const hxp_message_t* message,
                                     uint64_t capacity, void* buffer, uint64_t* out_frame_size) {
  return hxp_serialize_version(log_context, HXP_PROTOCOL_REVISION_NEWEST, message, capacity, buffer, out_frame_size);
}
