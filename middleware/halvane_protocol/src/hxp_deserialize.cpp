// Reading: the payload is walked block by block; every word read lies inside
// a block that is at least as long as its layout's minimum, and every
// reference is checked against its block's data stream before it is used.
#include "hxp_internal.h"
#include "hxp_wire.h"

using namespace hxp_wire;

namespace {

// ---- Streams ----

void get_eyes(const block_in& b, hxp_stream_eyes_t* r) {
  r->timestamp_us = b.time();
  r->left_validity = b.flag(3);
  r->left = b.point3(4);
  r->right_validity = b.flag(7);
  r->right = b.point3(8);
}

// Reads the 19 words of one eye starting at word w. validity_2 is not among them, since it sits
// elsewhere in the block and only in the later layout, so the caller must fill it.
void get_advanced_gaze_eye(const block_in& b, unsigned w, hxp_advanced_gaze_eye_t* e) {
  e->validity_1 = b.flag(w + 0);
  e->vector_1 = b.point3(w + 1);
  e->vector_2 = b.point3(w + 4);
  e->validity_3 = b.flag(w + 7);
  e->vector_3 = b.point3(w + 8);
  e->point = b.point2(w + 11);
  e->validity_4 = b.flag(w + 13);
  e->vector_4 = b.point3(w + 14);
  e->validity_5 = b.flag(w + 17);
  e->value_5 = b.f32(w + 18);
}

// Gives the smallest block that holds the fields read unconditionally, counting the size word.
// Headpose reads up to word 12, so it needs 13 words or 52 bytes. Reading one more field in
// deserialize_stream_package without raising the number here would let a short block be read past
// its end.
uint32_t stream_min_size(uint32_t type) {
  switch (type) {
    case HXP_STREAM_ENUM_INVALID:
      return 4;
    case HXP_STREAM_ENUM_CUSTOM:
      return 16;
    case HXP_STREAM_ENUM_HEADPOSE:
      return 52;
    case HXP_STREAM_ENUM_GAZE_POINT:
    case HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT:
      return 24;
    case HXP_STREAM_ENUM_GAZE_ORIGIN:
    case HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED:
    case HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION:
      return 44;
    case HXP_STREAM_ENUM_ADVANCED_GAZE:
      return HXP_ADVANCED_GAZE_BLOCK_SIZE_R0;
    case HXP_STREAM_ENUM_IMAGE_COLLECTION:
      return 80;
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION:
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION:
      return 28;
    case HXP_STREAM_ENUM_MULTIPLE_FACES:
      return 24;
    case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE:
      return 48;
    case HXP_STREAM_ENUM_WEARABLE_FOVEATED:
      return 56;
    case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE:
      return HXP_DIAGNOSTICS_IMAGE_BLOCK_SIZE_R0;
    case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
    case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
      return 36;
    case HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION:
      return 24;
    case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
    case HXP_STREAM_ENUM_WEARABLE_IMAGE:
      return 36;
    default:
      // Zero is never a real block size, so the caller can take it to mean that the type is
      // unknown.
      return 0;  // no layout
  }
}

// Serves any blob, not just images: custom payloads, calibration data and process paths come
// through here too. It is a template because the blob structures only have to share the member
// names data and size. No capacity is passed, unlike in the array reads.
template <typename B>
bool get_image(const block_in& b, unsigned word, B* blob) {
  return b.blob(word, &blob->data, &blob->size);
}

// Takes the block that follows the operation block and fills the union member chosen by type. The
// caller has already stored that type in the message, and a reader of the union must go by it. On
// failure the member may be partly filled.
bool deserialize_stream_package(cursor_in* c, uint32_t type, hxp_stream_union_t* s) {
  uint32_t min = stream_min_size(type);
  block_in b;
  // The unknown-type test comes first, so the cursor does not advance for a type without a layout.
  if (min == 0 || !c->next(min, &b)) return false;
  const uint8_t* el;
  uint32_t n;
  switch (type) {
    case HXP_STREAM_ENUM_INVALID:
      return true;
    case HXP_STREAM_ENUM_CUSTOM:
      s->custom.custom_stream_id = b.u32(1);
      // A reference takes two words, here 2 and 3, which together with the id gives the 16-byte
      // minimum.
      return get_image(b, 2, &s->custom.payload);
    case HXP_STREAM_ENUM_HEADPOSE: {
      hxp_stream_headpose_t* r = &s->headpose;
      r->timestamp_us = b.time();
      r->position_validity = b.flag(3);
      r->position = b.point3(4);
      // Each rotation value has its own validity: the three flags are in words 7 to 9 and the
      // matching values in words 10 to 12.
      for (unsigned i = 0; i < 3; ++i) r->rotation_validity[i] = b.flag(7 + i);
      for (unsigned i = 0; i < 3; ++i) r->rotation[i] = b.f32(10 + i);
      return true;
    }
    case HXP_STREAM_ENUM_GAZE_POINT:
    case HXP_STREAM_ENUM_RESPONSIVE_GAZE_POINT:
      s->gaze_point.timestamp_us = b.time();
      s->gaze_point.validity = b.flag(3);
      s->gaze_point.position = b.point2(4);
      return true;
    case HXP_STREAM_ENUM_GAZE_ORIGIN:
    case HXP_STREAM_ENUM_EYE_POSITION_NORMALIZED:
    case HXP_STREAM_ENUM_WEARABLE_ENTRANCE_PUPIL_POSITION:
      get_eyes(b, &s->eyes);
      return true;
    case HXP_STREAM_ENUM_ADVANCED_GAZE: {
      hxp_stream_advanced_gaze_t* r = &s->advanced_gaze;
      r->timestamp_us = b.time();
      // The 19-word eye records lie back to back, the left one in words 3 to 21 and the right one
      // in 22 to 40. The two late validity flags follow at 41 and 42.
      get_advanced_gaze_eye(b, 3, &r->left);
      get_advanced_gaze_eye(b, 22, &r->right);
      // The longer layout is used only after has has been asked about both the block size and the
      // revision, because words 41 and 42 lie beyond the size that next was told to require.
      if (b.has(HXP_ADVANCED_GAZE_BLOCK_SIZE_R1, HXP_PROTOCOL_REVISION_1)) {
        r->left.validity_2 = b.flag(41);
        r->right.validity_2 = b.flag(42);
      } else {
        // The older layout lacks this flag, so it takes the value of the first validity. Left at
        // zero, it would make old data look invalid.
        r->left.validity_2 = r->left.validity_1;
        r->right.validity_2 = r->right.validity_1;
      }
      return true;
    }
    case HXP_STREAM_ENUM_IMAGE_COLLECTION: {
      hxp_stream_image_collection_t* r = &s->image_collection;
      r->timestamp_us = b.time();
      for (unsigned i = 0; i < 6; ++i) r->values_1[i] = b.u32(3 + i);
      // Elements are nine floats, 36 bytes apart. The loop below writes into a fixed array and
      // relies on array keeping n within the capacity passed here.
      if (!b.array(9, 36, HXP_IMAGE_COLLECTION_FIRST_CAPACITY, &el, &n)) return false;
      r->first_count = static_cast<int32_t>(n);
      // bytes_in counts in bytes while block_in counts in words, hence the 4 * k. Element 2, value
      // 3 is at byte 72 + 12 = 84 of the list.
      for (uint32_t i = 0; i < n; ++i)
        for (unsigned k = 0; k < 9; ++k) r->first[i][k] = bytes_in{el + 36 * i}.f32(4 * k);
      for (unsigned i = 0; i < 5; ++i) r->values_2[i] = b.u32(11 + i);
      // The second list has four floats per element, so the stride is 16. The stride passed here
      // and the one in the loop have to change together.
      if (!b.array(16, 16, HXP_IMAGE_COLLECTION_SECOND_CAPACITY, &el, &n)) return false;
      r->second_count = static_cast<int32_t>(n);
      for (uint32_t i = 0; i < n; ++i)
        for (unsigned k = 0; k < 4; ++k) r->second[i][k] = bytes_in{el + 16 * i}.f32(4 * k);
      return get_image(b, 18, &r->image);
    }
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_POSITION:
    case HXP_STREAM_ENUM_LOW_FREQUENCY_HEAD_ROTATION:
      s->vector.timestamp_us = b.time();
      s->vector.validity = b.flag(3);
      s->vector.vector = b.point3(4);
      return true;
    case HXP_STREAM_ENUM_MULTIPLE_FACES: {
      hxp_stream_multiple_faces_t* r = &s->multiple_faces;
      r->timestamp_us = b.time();
      r->validity = b.flag(3);
      // A face is 24 bytes: four floats in bytes 0 to 15, then two 32-bit words at 16 and 20.
      if (!b.array(4, 24, HXP_FACE_CAPACITY, &el, &n)) return false;
      r->face_count = static_cast<int32_t>(n);
      for (uint32_t i = 0; i < n; ++i) {
        bytes_in e{el + 24 * i};
        for (unsigned k = 0; k < 4; ++k) r->faces[i].values[k] = e.f32(4 * k);
        r->faces[i].value = e.u32(16);
        r->faces[i].kind = e.u32(20);
      }
      return true;
    }
    case HXP_STREAM_ENUM_WEARABLE_LIMITED_IMAGE: {
      hxp_stream_wearable_limited_image_t* r = &s->wearable_limited_image;
      r->timestamp_us = b.time();
      r->value = b.u32(3);
      // The two image records are four words each, two values and then a blob reference, so the
      // second record starts at word 8.
      r->images[0].value_1 = b.u32(4);
      r->images[0].value_2 = b.u32(5);
      r->images[1].value_1 = b.u32(8);
      r->images[1].value_2 = b.u32(9);
      return get_image(b, 6, &r->images[0].image) && get_image(b, 10, &r->images[1].image);
    }
    case HXP_STREAM_ENUM_WEARABLE_FOVEATED: {
      hxp_stream_wearable_foveated_t* r = &s->wearable_foveated;
      r->timestamp_us = b.time();
      r->tracking_state = b.u32(3);
      r->vector_1 = b.point3(4);
      r->vector_2 = b.point3(7);
      r->vector_3 = b.point3(10);
      r->value = b.f32(13);
      return true;
    }
    case HXP_STREAM_ENUM_DIAGNOSTICS_IMAGE: {
      hxp_stream_diagnostics_image_t* r = &s->diagnostics_image;
      r->timestamp_us = b.time();
      r->value_a = b.u32(3);
      // The base layout has no region list, only three loose fields, which are presented as a
      // single region. Callers can then handle both layouts through region_count.
      r->region_count = 1;
      r->regions[0].value_0 = b.f32(6);
      r->regions[0].value_3 = b.f32(4);
      r->regions[0].value_4 = b.u32(5);
      r->kind = b.u32(7);
      if (!get_image(b, 8, &r->image)) return false;
      // An older block is complete at this point and keeps the single region built above.
      if (!b.has(HXP_DIAGNOSTICS_IMAGE_BLOCK_SIZE_R1, HXP_PROTOCOL_REVISION_1)) return true;
      r->value_b = b.u32(10);
      if (!b.array(11, 28, HXP_DIAGNOSTICS_REGION_CAPACITY, &el, &n)) return false;
      r->region_count = static_cast<int32_t>(n);
      // Wipes the region made from the loose fields. If the list is empty, region_count is 0 and
      // no stale values remain in slot 0; otherwise the loop fills the slot afresh.
      r->regions[0] = hxp_diagnostics_region_t{};
      // Seven 32-bit fields make the 28-byte stride. Here value_0 comes first, whereas the loose
      // fields in words 4 to 6 hold values 3, 4 and 0 in that order.
      for (uint32_t i = 0; i < n; ++i) {
        bytes_in e{el + 28 * i};
        hxp_diagnostics_region_t* g = &r->regions[i];
        g->value_0 = e.f32(0);
        g->value_1 = e.u32(4);
        g->value_2 = e.u32(8);
        g->value_3 = e.f32(12);
        g->value_4 = e.u32(16);
        g->value_5 = e.u32(20);
        g->value_6 = e.u32(24);
      }
      return true;
    }
    case HXP_STREAM_ENUM_SECONDARY_CAMERA_IMAGE:
    case HXP_STREAM_ENUM_PRIMARY_CAMERA_IMAGE:
      s->camera_image.timestamp_us = b.time();
      for (unsigned i = 0; i < 4; ++i) s->camera_image.values[i] = b.u32(3 + i);
      return get_image(b, 7, &s->camera_image.image);
    case HXP_STREAM_ENUM_PROXIMITY_DATA_COLLECTION:
      s->proximity.timestamp_us = b.time();
      for (unsigned i = 0; i < 3; ++i) s->proximity.values[i] = b.u32(3 + i);
      return true;
    case HXP_STREAM_ENUM_WEARABLE_DIAGNOSTICS_IMAGE:
    case HXP_STREAM_ENUM_WEARABLE_IMAGE: {
      hxp_stream_wearable_image_t* r = &s->wearable_image;
      r->timestamp_us = b.time();
      r->value_a = b.u32(3);
      r->value_b = b.u32(6);
      // The blob reference occupies words 4 and 5, which is why value_b is taken from word 6 and
      // the element list starts at word 7.
      if (!get_image(b, 4, &r->image)) return false;
      if (!b.array(7, 20, HXP_WEARABLE_IMAGE_ELEMENT_CAPACITY, &el, &n)) return false;
      r->element_count = static_cast<int32_t>(n);
      for (uint32_t i = 0; i < n; ++i)
        for (unsigned k = 0; k < 5; ++k) r->elements[i][k] = bytes_in{el + 20 * i}.u32(4 * k);
      return true;
    }
    // Types without a layout were already turned away, so this catches one that was given a
    // minimum size but no case.
    default:
      return false;
  }
}

// ---- Compound streams ----

void get_wearable_eye(const block_in& b, unsigned w, hxp_wearable_eye_t* e) {
  e->validity_1 = b.flag(w + 0);
  e->vector_1 = b.point3(w + 1);
  e->validity_2 = b.flag(w + 4);
  e->vector_2 = b.point3(w + 5);
  e->validity_3 = b.flag(w + 8);
  e->value_3 = b.f32(w + 9);
  e->validity_4 = b.flag(w + 10);
  e->value_4 = b.f32(w + 11);
  e->validity_5 = b.flag(w + 12);
  e->point_5 = b.point2(w + 13);
}

// An eye record of eight words, which puts the left one at 3, the right one at 11 and the shared
// tail at 19.
void get_consumer_eye(const block_in& b, unsigned w, hxp_consumer_eye_t* e) {
  e->validity_1 = b.flag(w + 0);
  e->point_1 = b.point2(w + 1);
  e->validity_2 = b.flag(w + 3);
  e->point_2 = b.point2(w + 4);
  e->flag_1 = b.flag(w + 6);
  e->flag_2 = b.flag(w + 7);
}

// An eye record of 18 words, so the left one starts at 3, the right one at 21 and the shared tail
// at 39.
void get_advanced_eye(const block_in& b, unsigned w, hxp_advanced_eye_t* e) {
  e->validity_1 = b.flag(w + 0);
  e->vector_1 = b.point3(w + 1);
  e->validity_2 = b.flag(w + 4);
  e->vector_2 = b.point3(w + 5);
  e->validity_3 = b.flag(w + 8);
  e->value_3 = b.f32(w + 9);
  e->validity_4 = b.flag(w + 10);
  e->point_4 = b.point2(w + 11);
  e->validity_5 = b.flag(w + 13);
  e->point_5 = b.point2(w + 14);
  e->flag_1 = b.flag(w + 16);
  e->flag_2 = b.flag(w + 17);
}

// Reads the 12 words that close both the consumer and the advanced layout. The two result types
// are distinct but use the same member names, hence the template.
template <typename R>
void get_compound_tail(const block_in& b, unsigned w, R* r) {
  r->validity_1 = b.flag(w);
  r->vector_1 = b.point3(w + 1);
  r->validity_2 = b.flag(w + 4);
  r->vector_2 = b.point3(w + 5);
  r->validity_3 = b.flag(w + 8);
  r->value_3 = b.f32(w + 9);
  r->flag_1 = b.flag(w + 10);
  r->flag_2 = b.flag(w + 11);
}

bool deserialize_compound_stream_package(cursor_in* c, uint32_t type, hxp_compound_stream_union_t* u) {
  // Indexed by the type value, so the entries must stay in enumeration order. The consumer layout
  // ends at word 30, giving 31 * 4 = 124; the advanced one ends at word 50, giving 51 * 4 = 204.
  static const uint32_t min_sizes[HXP_COMPOUNDSTREAMCOUNT] = {4, HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R0, 44, 124, 204};
  // Must precede the table lookup, because the type comes straight from the wire.
  if (type >= HXP_COMPOUNDSTREAMCOUNT) return false;
  block_in b;
  if (!c->next(min_sizes[type], &b)) return false;
  switch (type) {
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE: {
      hxp_compound_wearable_t* r = &u->wearable;
      r->timestamp_us = b.time();
      r->values[0] = b.u32(3);
      r->values[1] = b.u32(4);
      get_wearable_eye(b, 5, &r->left);
      get_wearable_eye(b, 20, &r->right);
      r->combined_validity_1 = b.flag(35);
      r->combined_1 = b.point3(36);
      r->combined_validity_2 = b.flag(39);
      r->combined_2 = b.point3(40);
      // Each later layout appends words to the one before, so the three tests stand side by side
      // and a block gets as far as its size and revision reach. Fields that are skipped keep the
      // zero from hxp_message_clear; no substitute is made, unlike in the advanced gaze stream.
      if (b.has(HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R1, HXP_PROTOCOL_REVISION_1)) {
        r->left.validity_6 = b.flag(43);
        r->left.point_6 = b.point2(44);
        r->right.validity_6 = b.flag(46);
        r->right.point_6 = b.point2(47);
      }
      if (b.has(HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R2, HXP_PROTOCOL_REVISION_2)) {
        const uint8_t* el;
        uint32_t n;
        // This list holds bare 32-bit values, so the elements are loaded directly with a stride of
        // 4.
        if (!b.array(49, 4, HXP_WEARABLE_KIND_CAPACITY, &el, &n)) return false;
        r->kind_count = static_cast<int32_t>(n);
        for (uint32_t i = 0; i < n; ++i) r->kinds[i] = load_u32(el + 4 * i);
        r->flag_1 = b.flag(51);
        r->value = b.f32(52);
      }
      if (b.has(HXP_WEARABLE_COMPOUND_BLOCK_SIZE_R3, HXP_PROTOCOL_REVISION_3)) {
        r->flag_2 = b.flag(53);
        r->flag_3 = b.flag(54);
      }
      return true;
    }
    case HXP_COMPOUND_STREAM_ENUM_USER_POSITION_GUIDE_XYZ:
      get_eyes(b, &u->user_position_guide_xyz);
      return true;
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE_CONSUMER:
      u->wearable_consumer.timestamp_us = b.time();
      get_consumer_eye(b, 3, &u->wearable_consumer.left);
      get_consumer_eye(b, 11, &u->wearable_consumer.right);
      get_compound_tail(b, 19, &u->wearable_consumer);
      return true;
    case HXP_COMPOUND_STREAM_ENUM_WEARABLE_ADVANCED:
      u->wearable_advanced.timestamp_us = b.time();
      get_advanced_eye(b, 3, &u->wearable_advanced.left);
      get_advanced_eye(b, 21, &u->wearable_advanced.right);
      get_compound_tail(b, 39, &u->wearable_advanced);
      return true;
    default:  // the invalid compound carries nothing
      return true;
  }
}

// ---- Properties ----

void get_points(const block_in& b, hxp_point3_t* points, unsigned n) {
  for (unsigned i = 0; i < n; ++i) points[i] = b.point3(1 + 3 * i);
}

// Shared by the properties made of a timestamp in words 1 and 2 and a status word, the ones with a
// 16-byte minimum.
void get_timed_status(const block_in& b, hxp_timed_status_t* r) {
  r->timestamp_us = b.time();
  r->status = b.u32(3);
}

// The offset is in bytes and need not be a multiple of 8 (the first hardware vector starts at 12),
// so values go through f64 instead of a cast to a double pointer.
void get_f64s(const bytes_in& e, unsigned byte, double* v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) v[i] = e.f64(byte + 8 * i);
}

// Reads two lists and a kind. An entry in the first list can refer to a further list of its own,
// so references are resolved at two levels.
bool get_hardware_configuration(const block_in& b, hxp_hardware_configuration_t* r) {
  const uint8_t* entries;
  uint32_t n;
  // The stride is the sum of the entry's fields: 12 bytes of words, 24 and 120 of doubles, 12 of
  // words, an 8-byte list reference, 24 and 24 of doubles, and a final 8-byte double make 232.
  if (!b.array(1, 232, HXP_HARDWARE_ENTRY_CAPACITY, &entries, &n)) return false;
  r->entry_count = static_cast<int32_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    hxp_hardware_entry_t* h = &r->entries[i];
    bytes_in e{entries + 232 * i};
    for (unsigned k = 0; k < 3; ++k) h->values_1[k] = e.u32(4 * k);
    get_f64s(e, 12, h->vector_1, 3);
    get_f64s(e, 36, h->matrix, 15);
    for (unsigned k = 0; k < 3; ++k) h->values_2[k] = e.u32(156 + 4 * k);
    const uint8_t* list;
    uint32_t m;
    // The count and offset come from the entry, but the lookup is made through the block: the
    // offset is measured in the block's data stream, not from the start of the entry. The cap
    // keeps m inside the fixed list that is filled next.
    if (!b.array_at(e.u32(168), e.u32(172), 8, HXP_HARDWARE_FLOAT_LIST_CAPACITY, &list, &m)) return false;
    h->list_count = static_cast<int32_t>(m);
    // An empty list makes m zero, and then nothing is read through the pointer.
    get_f64s(bytes_in{list}, 0, h->list, m);
    get_f64s(e, 176, h->vector_2, 3);
    get_f64s(e, 200, h->vector_3, 3);
    h->scalar = e.f64(224);
  }
  const uint8_t* points;
  if (!b.array(3, 24, HXP_HARDWARE_POINT_CAPACITY, &points, &n)) return false;
  r->point_count = static_cast<int32_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    bytes_in e{points + 24 * i};
    r->points[i] = hxp_point3d_t{e.f64(0), e.f64(8), e.f64(16)};
  }
  r->kind = b.u32(5);
  return true;
}

// Unlike the lists elsewhere, these points sit inside the block in a fixed number of slots.
// property_min_size demands room for the full set of slots, so slots beyond the count are present
// on the wire and simply not read.
void get_stimulus_points(const block_in& b, hxp_stimulus_points_t* r) {
  // The count comes from the wire and drives both the word offset and the target index, so it has
  // to be limited to the slot count before the loop.
  uint32_t n = clamp_count(b.u32(1), HXP_STIMULUS_POINT_BLOCK_SLOTS);
  r->count = static_cast<int32_t>(n);
  for (uint32_t i = 0; i < n; ++i) {
    hxp_stimulus_point_t* s = &r->points[i];
    // A slot is nine words and the first begins after the size and count words: point 0 is at word
    // 2, point 1 at word 11.
    unsigned k = 2 + 9 * i;
    s->point = b.point3(k);
    s->kind_a = b.u32(k + 3);
    s->values_a[0] = b.f32(k + 4);
    s->values_a[1] = b.f32(k + 5);
    s->kind_b = b.u32(k + 6);
    s->values_b[0] = b.f32(k + 7);
    s->values_b[1] = b.f32(k + 8);
  }
}

// Properties not named here get the common shape of 8 bytes, the size word plus one value word. A
// string fits that too, because its reference takes a single word. A new property with a larger
// layout must be listed, or its block is accepted too short.
uint32_t property_min_size(uint32_t property) {
  switch (property) {
    case HXP_PROPERTY_ENUM_INVALID:
      return 4;
    case HXP_PROPERTY_ENUM_DISPLAY_AREA:
      return 40;
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION:
      return 28;
    case HXP_PROPERTY_ENUM_USER_PRESENCE:
    case HXP_PROPERTY_ENUM_PRESENCE:
    case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
      return 16;
    case HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION:
      return 24;
    case HXP_PROPERTY_ENUM_FACE_ID_STATE:
      return 12;
    case HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE:
      return 100;
    case HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS:
      return 8 + 36 * HXP_STIMULUS_POINT_BLOCK_SLOTS;
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED:
      return 52;
    default:
      // Values at or beyond the count have no layout and yield 0, which makes the caller reject
      // them.
      return property < HXP_PROPERTYCOUNT ? 8 : 0;
  }
}

// Reads a property from a block of its own. Notifications, set requests, get responses and the
// response to a notification start all come here, after they have read the property number from
// their own block. That order matters, because the cursor only moves forward.
bool deserialize_property(cursor_in* c, uint32_t property, hxp_property_union_t* v) {
  uint32_t min = property_min_size(property);
  block_in b;
  if (min == 0 || !c->next(min, &b)) return false;
  switch (property) {
    case HXP_PROPERTY_ENUM_INVALID:
      return true;
    case HXP_PROPERTY_ENUM_DISPLAY_AREA:
      v->display_area = {b.point3(1), b.point3(4), b.point3(7)};
      return true;
    case HXP_PROPERTY_ENUM_POWER_SAVE_ACTIVE:
      v->power_save_active = b.flag(1);
      return true;
    case HXP_PROPERTY_ENUM_REMOTE_WAKE_ACTIVE:
      v->remote_wake_active = b.flag(1);
      return true;
    case HXP_PROPERTY_ENUM_DEVICE_PAUSED:
      v->device_paused = b.flag(1);
      return true;
    case HXP_PROPERTY_ENUM_EXCLUSIVE_MODE:
      v->exclusive_mode = b.flag(1);
      return true;
    case HXP_PROPERTY_ENUM_CALIBRATION_ACTIVE:
      v->calibration_active = b.flag(1);
      return true;
    case HXP_PROPERTY_ENUM_CALIBRATION_ID:
      v->calibration_id = b.u32(1);
      return true;
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      v->advanced_gaze_output_frequency = b.f32(1);
      return true;
    case HXP_PROPERTY_ENUM_FACE_ID_PARAMETERS:
      v->face_id_parameters = b.u32(1);
      return true;
    case HXP_PROPERTY_ENUM_DEVICE_NAME:
      // The size passed is that of the destination, so it must match the member being written: the
      // name and id texts use HXP_TEXT_SIZE, faults and warnings the longer one.
      return b.string(1, v->device_name, HXP_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_DISPLAY_ID:
      return b.string(1, v->display_id, HXP_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION:
      get_points(b, v->lens_configuration.points, 2);
      return true;
    case HXP_PROPERTY_ENUM_USER_PRESENCE:
      get_timed_status(b, &v->user_presence);
      return true;
    case HXP_PROPERTY_ENUM_HARDWARE_CONFIGURATION:
      return get_hardware_configuration(b, &v->hardware_configuration);
    case HXP_PROPERTY_ENUM_FACE_ID_STATE:
      v->face_id_state.state = b.u32(1);
      v->face_id_state.value = b.u32(2);
      return true;
    case HXP_PROPERTY_ENUM_TRACK_BOX_COMBINED_GAZE:
      get_points(b, v->track_box_combined_gaze.points, 8);
      return true;
    case HXP_PROPERTY_ENUM_ENABLED_EYE:
      v->enabled_eye = b.u32(1);
      return true;
    case HXP_PROPERTY_ENUM_FIELD_OF_USE:
      v->field_of_use = b.u32(1);
      return true;
    case HXP_PROPERTY_ENUM_CALIBRATION_STIMULUS_POINTS:
      get_stimulus_points(b, &v->calibration_stimulus_points);
      return true;
    case HXP_PROPERTY_ENUM_PRESENCE:
      get_timed_status(b, &v->presence);
      return true;
    case HXP_PROPERTY_ENUM_FAULTS:
      return b.string(1, v->faults, HXP_LONG_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_WARNINGS:
      return b.string(1, v->warnings, HXP_LONG_TEXT_SIZE);
    case HXP_PROPERTY_ENUM_LENS_CONFIGURATION_EXTENDED:
      get_points(b, v->lens_configuration_extended.points, 4);
      return true;
    case HXP_PROPERTY_ENUM_AMBIENT_LIGHT_LEVEL:
      get_timed_status(b, &v->ambient_light_level);
      return true;
    // Reached by a number below the count that has the default size but no case above.
    default:
      return false;
  }
}

// Reads one possible value of a property. Each value is in its own block, so the caller runs this
// once per value. Only two properties are handled; for others the whole message is refused.
bool deserialize_enumerable_property(cursor_in* c, uint32_t property, uint32_t* out_value) {
  block_in b;
  switch (property) {
    case HXP_PROPERTY_ENUM_INVALID:
      *out_value = 0;
      return c->next(4, &b);
    case HXP_PROPERTY_ENUM_ADVANCED_GAZE_OUTPUT_FREQUENCY:
      if (!c->next(8, &b)) return false;
      *out_value = b.u32(1);
      return true;
    default:
      return false;
  }
}

// ---- Commands ----

uint32_t request_min_size(uint32_t command) {
  switch (command) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT:
      return HXP_CONNECT_REQUEST_BLOCK_SIZE_R0;
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D:
      return 16;
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_APPLY:
    case HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE:
      return 12;
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START:
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR:
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL:
    case HXP_COMMAND_ENUM_SET_ALGO_BOX_MODE:
      return 8;
    // These two numbers are turned away explicitly. Without the cases they would fall to the
    // default, which accepts a number below the count as a command with an empty body.
    case 19:
    case 20:
      return 0;
    default:
      // Four bytes are just the size word: the command carries no data, yet its block must still
      // be there.
      return command < HXP_COMMANDCOUNT ? 4 : 0;
  }
}

bool deserialize_command_request(cursor_in* c, uint32_t command, hxp_command_request_union_t* q) {
  uint32_t min = request_min_size(command);
  block_in b;
  if (min == 0 || !c->next(min, &b)) return false;
  switch (command) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT: {
      hxp_connect_request_t* r = &q->device_connect;
      r->subscription_client_id = b.u32(1);
      for (unsigned i = 0; i < 4; ++i) r->client_api_version[i] = b.u32(6 + i);
      r->process_info.id = b.u32(14);
      // Optional trailing word. If it is missing, field_of_use keeps the zero set by
      // hxp_message_clear.
      if (b.has(HXP_CONNECT_REQUEST_BLOCK_SIZE_R1, HXP_PROTOCOL_REVISION_1)) r->field_of_use = b.u32(15);
      // Both paths are references in the base part of the block, so they can be read after the
      // optional word without any dependence on it.
      return get_image(b, 10, &r->process_directory) && get_image(b, 12, &r->process_file_name);
    }
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
      q->custom_command.value = b.u32(1);
      return get_image(b, 2, &q->custom_command.data);
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
      q->stream = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START:
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP:
      q->property = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
      q->custom_stream_id = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_2D:
      q->point_2d = b.point2(1);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_3D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_3D:
      q->point_3d = b.point3(1);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_APPLY:
      return get_image(b, 1, &q->calibration_data);
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      q->compound_stream = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL_CLEAR:
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL:
      q->face_id_value = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_DISCARD_DATA_PER_EYE_2D:
      q->per_eye.eye = b.u32(1);
      q->per_eye.point = b.point2(2);
      return true;
    case HXP_COMMAND_ENUM_FORCE_FRAME_SEQUENCE:
      q->frame_sequence[0] = b.u32(1);
      q->frame_sequence[1] = b.u32(2);
      return true;
    case HXP_COMMAND_ENUM_SET_ALGO_BOX_MODE:
      q->algo_box_mode = b.u32(1);
      return true;
    // Not an error path: unknown commands were rejected by the size test, and the empty block has
    // been consumed.
    default:
      return true;  // nothing carried
  }
}

// A capability list: at most `slots` values, each below `limit`.
bool get_id_list(const block_in& b, uint32_t count, uint32_t offset, uint32_t limit, uint32_t slots, uint32_t* values,
                 int32_t* out_count) {
  const uint8_t* el;
  uint32_t n;
  // No capacity is imposed on the list, because the loop applies its own limit on the values it
  // keeps. A long list is therefore shortened, not refused.
  if (!b.array_at(count, offset, 4, UINT32_MAX, &el, &n)) return false;
  // Counts the values stored, separately from the position in the list, so the result has no gaps.
  // With a limit of 5, the list 1, 9, 3 is stored as 1, 3 with a count of 2.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n && kept < slots; ++i) {
    uint32_t v = load_u32(el + 4 * i);
    // Identifiers this build does not know are dropped without failing, so a peer with a larger
    // enumeration can still connect. Duplicates are not filtered and use up slots.
    if (v < limit) values[kept++] = v;
  }
  *out_count = static_cast<int32_t>(kept);
  return true;
}

// Fills the connect result from one large block. Word positions are fixed: scalars and references
// are in the block's words, while texts and lists are reached through those references. It stops
// at the first bad reference and leaves the remaining fields zeroed.
bool get_connect_response(const block_in& b, hxp_connect_response_t* r) {
  if (!b.string(1, r->build_version, HXP_TEXT_SIZE)) return false;
  r->fw_upgrading = b.flag(2);
  // The order must match the wire, since the loop derives the words from the index: the list at
  // index 2 takes its count from word 7 and its offset from word 8.
  hxp_property_list_t* lists[] = {&r->readable_properties, &r->writable_properties, &r->notifiable_properties,
                                  &r->enumerable_properties};
  for (unsigned i = 0; i < 4; ++i) {
    unsigned w = 3 + 2 * i;
    if (!get_id_list(b, b.u32(w), b.u32(w + 1), HXP_PROPERTYCOUNT, HXP_PROPERTYCOUNT, lists[i]->values,
                     &lists[i]->count))
      return false;
  }
  if (!get_id_list(b, b.u32(11), b.u32(12), HXP_STREAMCOUNT, HXP_STREAMCOUNT, r->supported_streams.values,
                   &r->supported_streams.count))
    return false;
  if (!get_id_list(b, b.u32(13), b.u32(14), HXP_COMMANDCOUNT, HXP_COMMANDCOUNT, r->supported_commands.values,
                   &r->supported_commands.count))
    return false;
  const uint8_t* el;
  uint32_t n;
  // A compound entry is 12 bytes: the type, then the count and offset of its own stream list.
  if (!b.array(15, 12, UINT32_MAX, &el, &n)) return false;
  hxp_compound_stream_list_t* c = &r->supported_compound_streams;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n && kept < HXP_COMPOUND_STREAM_CAPACITY; ++i) {
    bytes_in e{el + 12 * i};
    uint32_t type = e.u32(0);
    // An unknown type is skipped before its stream list is looked at and takes no slot, so a bad
    // reference inside such an entry does not fail the connect.
    if (type >= HXP_COMPOUNDSTREAMCOUNT) continue;
    hxp_compound_stream_entry_t* entry = &c->entries[kept++];
    entry->compound_stream = type;
    // The nested offset is resolved against the whole block, like the hardware configuration's
    // inner lists.
    if (!get_id_list(b, e.u32(4), e.u32(8), HXP_STREAMCOUNT, HXP_STREAMCOUNT, entry->streams, &entry->stream_count))
      return false;
  }
  c->count = static_cast<int32_t>(kept);
  // Single-word text references follow one another: five in words 17 to 21, then two in 22 and 23
  // with the shorter text size.
  for (unsigned i = 0; i < 5; ++i)
    if (!b.string(17 + i, r->device_info[i], HXP_TEXT_SIZE)) return false;
  for (unsigned i = 0; i < 2; ++i)
    if (!b.string(22 + i, r->device_info_internal[i], HXP_SHORT_TEXT_SIZE)) return false;
  hxp_geometry_mounting_t* g = &r->geometry_mounting;
  g->int_value = b.i32(24);
  g->float_value = b.f32(25);
  g->tilt_deg = b.f32(26);
  g->offset_before_tilt_mm = b.point3(27);
  g->offset_after_tilt_mm = b.point3(30);
  // Only the later layout has these four texts, at words 38 to 41. Without them device_info_ext
  // remains empty from the initial clear.
  if (b.has(HXP_CONNECT_RESPONSE_BLOCK_SIZE_R1, HXP_PROTOCOL_REVISION_1))
    for (unsigned i = 0; i < 4; ++i)
      if (!b.string(38 + i, r->device_info_ext[i], HXP_SHORT_TEXT_SIZE)) return false;
  return true;
}

// Shared by diagnostic images and logs, whose items both have a name and a data blob. The capacity
// and name size must be those of the array passed in, since the template cannot tell them from the
// pointer.
template <typename E>
bool get_named_blobs(const block_in& b, uint32_t capacity, uint32_t name_size, int32_t* out_count, E* items) {
  const uint8_t* el;
  uint32_t n;
  if (!b.array(1, 12, capacity, &el, &n)) return false;
  *out_count = static_cast<int32_t>(n);
  // The count is already stored, so if an item fails it can cover items that were never filled.
  // Callers pass the failure on, and the message must not be used then.
  for (uint32_t i = 0; i < n; ++i) {
    bytes_in e{el + 12 * i};
    // A 12-byte item holds a one-word text reference at byte 0 and a two-word blob reference at
    // bytes 4 and 8.
    if (!b.string_at(e.u32(0), items[i].name, name_size)) return false;
    if (!b.blob_at(e.u32(4), e.u32(8), &items[i].data.data, &items[i].data.size)) return false;
  }
  return true;
}

// The response side of request_min_size, with the same convention: 0 means refuse, 4 means an
// empty block. The minimum applies even if the response reports an error, so a failed command
// still has to send a block of full size.
uint32_t response_min_size(uint32_t command) {
  switch (command) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT:
      return HXP_CONNECT_RESPONSE_BLOCK_SIZE_R0;
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
      return 16;
    case HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
    case HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
    case HXP_COMMAND_ENUM_TIMESTAMP_GET:
    case HXP_COMMAND_ENUM_LOGS_RETRIEVE:
      return 12;
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START:
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL:
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE:
      return 8;
    // Refused in both directions, as in request_min_size.
    case 19:
    case 20:
      return 0;
    default:
      return command < HXP_COMMANDCOUNT ? 4 : 0;
  }
}

// Mirrors deserialize_command_request for the data coming back. The error and command number have
// already been read from the operation block by the caller.
bool deserialize_command_response(cursor_in* c, uint32_t command, hxp_command_response_union_t* r) {
  uint32_t min = response_min_size(command);
  block_in b;
  if (min == 0 || !c->next(min, &b)) return false;
  switch (command) {
    case HXP_COMMAND_ENUM_DEVICE_CONNECT:
      return get_connect_response(b, &r->device_connect);
    case HXP_COMMAND_ENUM_CUSTOM_COMMAND:
      r->custom_command.value = b.u32(1);
      return get_image(b, 2, &r->custom_command.data);
    case HXP_COMMAND_ENUM_STREAM_START:
    case HXP_COMMAND_ENUM_STREAM_STOP:
      r->stream = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_START:
      r->notification_start.property_enum = b.u32(1);
      // The one response that spans two blocks: its own block names the property, and the value
      // follows in the next block with the ordinary property layout. r is a union, so the value is
      // stored beside the number in the same member.
      return deserialize_property(c, r->notification_start.property_enum, &r->notification_start.property_union);
    case HXP_COMMAND_ENUM_PROPERTY_NOTIFICATION_STOP:
      r->property = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_START:
    case HXP_COMMAND_ENUM_CUSTOM_STREAM_STOP:
      r->custom_stream_id = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_RETRIEVE:
      return get_image(b, 1, &r->calibration_data);
    case HXP_COMMAND_ENUM_DIAGNOSTIC_IMAGES_RETRIEVE:
      return get_named_blobs(b, HXP_DIAGNOSTIC_IMAGE_CAPACITY, HXP_IMAGE_NAME_SIZE, &r->diagnostic_images.count,
                             r->diagnostic_images.images);
    case HXP_COMMAND_ENUM_TIMESTAMP_GET:
      // The time is in words 1 and 2, which with the size word accounts for the 12-byte minimum.
      r->timestamp_us = b.time();
      return true;
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_START:
    case HXP_COMMAND_ENUM_COMPOUND_STREAM_STOP:
      r->compound_stream = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_LOGS_RETRIEVE:
      return get_named_blobs(b, HXP_LOG_CAPACITY, HXP_TEXT_SIZE, &r->logs.count, r->logs.logs);
    case HXP_COMMAND_ENUM_FACE_ID_ENROLL:
      r->face_id_result = b.u32(1);
      return true;
    case HXP_COMMAND_ENUM_CALIBRATION_COLLECT_DATA_PER_EYE_2D:
    case HXP_COMMAND_ENUM_CALIBRATION_COMPUTE_AND_APPLY_PER_EYE:
      r->eyes = b.u32(1);
      return true;
    default:
      return true;  // nothing carried
  }
}

// ---- Message ----

bool deserialize_operation(cursor_in* c, uint32_t operation, hxp_operation_union_t* u) {
  // One entry per operation in enumeration order, since the operation value is the index. Two
  // words after the size word give 12, as in the set response; the enumeration response also has a
  // count and needs 16.
  static const uint32_t min_sizes[HXP_OPERATIONCOUNT] = {8, 8, 8, 8, 12, 8, 12, 8, 16, 8, 12, 8};
  // Protects the table lookup on the next lines, and also leaves the compound package as the only
  // value the default case can see.
  if (operation >= HXP_OPERATIONCOUNT) return false;
  block_in b;
  if (!c->next(min_sizes[operation], &b)) return false;
  switch (operation) {
    case HXP_OPERATION_ENUM_INVALID_OPERATION:
      u->invalid_operation.error = b.u32(1);
      return true;
    case HXP_OPERATION_ENUM_STREAM_PACKAGE:
      u->stream_package.stream_enum = b.u32(1);
      return deserialize_stream_package(c, u->stream_package.stream_enum, &u->stream_package.stream_union);
    case HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION:
    case HXP_OPERATION_ENUM_PROPERTY_SET_REQUEST: {
      // Both operations carry a property number followed by its value block, so they differ only
      // in which union member receives them.
      hxp_property_t* p =
          operation == HXP_OPERATION_ENUM_PROPERTY_NOTIFICATION ? &u->property_notification : &u->property_set_request;
      p->property_enum = b.u32(1);
      return deserialize_property(c, p->property_enum, &p->property_union);
    }
    case HXP_OPERATION_ENUM_PROPERTY_SET_RESPONSE:
      u->property_set_response.error = b.u32(1);
      u->property_set_response.property_enum = b.u32(2);
      return true;
    case HXP_OPERATION_ENUM_PROPERTY_GET_REQUEST:
      u->property_get_request.property_enum = b.u32(1);
      return true;
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_REQUEST:
      u->property_enumeration_request.property_enum = b.u32(1);
      return true;
    case HXP_OPERATION_ENUM_PROPERTY_GET_RESPONSE: {
      hxp_property_get_response_t* r = &u->property_get_response;
      r->error = b.u32(1);
      r->property_enum = b.u32(2);
      // The value block is read whatever the error word says, so a response reporting a failure
      // must still include a valid one.
      return deserialize_property(c, r->property_enum, &r->property_union);
    }
    case HXP_OPERATION_ENUM_PROPERTY_ENUMERATION_RESPONSE: {
      hxp_property_enumeration_response_t* r = &u->property_enumeration_response;
      r->error = b.u32(1);
      r->property_enum = b.u32(2);
      // Limits the writes to the fixed value array. If the sender announces more, the surplus
      // blocks stay unread and the message is still accepted.
      uint32_t n = clamp_count(b.u32(3), HXP_ENUMERATION_VALUE_CAPACITY);
      r->value_count = static_cast<int32_t>(n);
      for (uint32_t i = 0; i < n; ++i)
        if (!deserialize_enumerable_property(c, r->property_enum, &r->values[i])) return false;
      return true;
    }
    case HXP_OPERATION_ENUM_COMMAND_REQUEST:
      u->command_request.command_enum = b.u32(1);
      return deserialize_command_request(c, u->command_request.command_enum, &u->command_request.command_union);
    case HXP_OPERATION_ENUM_COMMAND_RESPONSE:
      u->command_response.error = b.u32(1);
      u->command_response.command_enum = b.u32(2);
      return deserialize_command_response(c, u->command_response.command_enum, &u->command_response.command_union);
    default:  // compound stream package
      u->compound_stream_package.compound_stream_enum = b.u32(1);
      return deserialize_compound_stream_package(c, u->compound_stream_package.compound_stream_enum,
                                                 &u->compound_stream_package.compound_stream_union);
  }
}

// Starts the cursor at offset 0 and reads the fixed leading block of transaction id and operation
// number. A property get request is then complete with an 8-byte operation block, so its payload
// is 12 + 8 + 4 = 24 bytes including the terminator. The cursor's end position is not checked, so
// extra well-formed blocks are ignored.
bool deserialize_message(uint32_t revision, const uint8_t* payload, uint32_t size, hxp_message_t* m) {
  cursor_in c{payload, size, 0, revision};
  block_in b;
  if (!c.next(12, &b)) return false;
  m->transaction_id = b.u32(1);
  m->operation_enum = b.u32(2);
  return deserialize_operation(&c, m->operation_enum, &m->operation_union);
}

}  // namespace

// Decodes the first frame in a buffer that may hold part of a frame or several. Tests run from
// cheapest to deepest: header, size limit, completeness, block chain, then contents. On success
// the consumed size is what the caller should drop before trying again; on every other return
// after the argument checks it is 0.
extern "C" hxp_error_t hxp_deserialize_version(const logging_custom_log_t* log_context, uint32_t revision,
                                               const void* data, uint64_t size, hxp_message_t* out_message,
                                               uint64_t* out_consumed) {
  if (!hxp_internal::usable(log_context)) return HXP_ERROR_INVALID_PARAMETER;
  const logging_custom_log_t log = *log_context;
  if (data == nullptr || out_message == nullptr || out_consumed == nullptr)
    return HXP_REPORT(&log, HXP_ERROR_INVALID_PARAMETER, "hxp_deserialize_version");
  *out_consumed = 0;
  // Running short of bytes is normal while receiving, so it is returned without a log entry,
  // unlike the data errors below.
  if (size <= HXP_FRAME_HEADER_SIZE) return HXP_ERROR_NEED_MORE_DATA;

  const uint8_t* frame = static_cast<const uint8_t*>(data);
  uint32_t magic = load_u32(frame);
  uint32_t payload = load_u32(frame + 4);
  uint32_t check = load_u32(frame + 8);
  // Header errors are reported before completeness is considered, so a corrupt header fails at
  // once and the caller does not wait for a frame that will never come.
  if (magic != HXP_FRAME_MAGIC) return HXP_REPORT(&log, HXP_ERROR_INVALID_DATA, "hxp_deserialize_version");
  if ((payload ^ magic) != check) return HXP_REPORT(&log, HXP_ERROR_INVALID_DATA, "hxp_deserialize_version");
  // The sum is made in 64 bits, so the largest length word cannot wrap below the limit tested
  // next.
  uint64_t frame_size = uint64_t{payload} + HXP_FRAME_HEADER_SIZE;
  // Has to come before the completeness test. Otherwise an oversized length would ask for more
  // data, and the caller would keep buffering.
  if (frame_size > HXP_FRAME_MAX_SIZE) return HXP_REPORT(&log, HXP_ERROR_INVALID_DATA, "hxp_deserialize_version");
  if (size < frame_size) return HXP_ERROR_NEED_MORE_DATA;

  const uint8_t* body = frame + HXP_FRAME_HEADER_SIZE;
  // Confirms the block chain before any field is read. An empty payload fails here, since even the
  // terminator needs four bytes.
  if (!hxp_validate_blocks(body, payload)) return HXP_REPORT(&log, HXP_ERROR_INVALID_DATA, "hxp_deserialize_version");
  // The caller's message is untouched until this point. From here on it is overwritten, and if
  // decoding fails it holds partial content that must not be used.
  hxp_message_clear(out_message);
  if (!deserialize_message(revision, body, payload, out_message))
    return HXP_REPORT(&log, HXP_ERROR_INVALID_DATA, "hxp_deserialize_version");
  *out_consumed = frame_size;
  return HXP_ERROR_NO_ERROR;
}

// Decodes with the newest revision, so revision tests are made against the latest one. A caller
// that has settled on an older revision with its peer should use hxp_deserialize_version.
extern "C" hxp_error_t hxp_deserialize(const logging_custom_log_t* log_context, const void* data, uint64_t size,
                                       hxp_message_t* out_message, uint64_t* out_consumed) {
  return hxp_deserialize_version(log_context, HXP_PROTOCOL_REVISION_NEWEST, data, size, out_message, out_consumed);
}
