// Checks of a received payload. The schema's generated verifier proves that
// every object it reaches lies inside the buffer; it does not check a field
// against its own table's size, nor refuse a union value whose type is 0 or
// absent, and it measures alignment from the buffer start. Those rules are
// added here by a second walk over the same objects, driven by the type
// tables the schema compiler generates.
#include <cstring>
#include <limits>

#include "rvsp_internal.h"

namespace rvsp {
namespace {

using flatbuffers::ElementaryType;
using flatbuffers::TypeCode;
using flatbuffers::TypeTable;

constexpr size_t minimum_payload_size = 8;

uint16_t read_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return flatbuffers::EndianScalar(v);
}

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return flatbuffers::EndianScalar(v);
}

size_t field_width(const TypeCode& code) {
  if (code.is_repeating) return sizeof(flatbuffers::uoffset_t);
  switch (static_cast<ElementaryType>(code.base_type)) {
    case flatbuffers::ET_UTYPE:
    case flatbuffers::ET_BOOL:
    case flatbuffers::ET_CHAR:
    case flatbuffers::ET_UCHAR:
      return 1;
    case flatbuffers::ET_SHORT:
    case flatbuffers::ET_USHORT:
      return 2;
    case flatbuffers::ET_LONG:
    case flatbuffers::ET_ULONG:
    case flatbuffers::ET_DOUBLE:
      return 8;
    default:
      return 4;  // 32-bit scalars and every offset
  }
}

class table_walk {
 public:
  table_walk(const uint8_t* buffer, size_t size) : buffer_(buffer), size_(size) {}

  // table was reached by the generated verifier, so its vtable lies inside
  // the buffer and every present field of a known type does too.
  bool table(const uint8_t* table, const TypeTable* type) {
    const size_t table_offset = static_cast<size_t>(table - buffer_);
    const int32_t to_vtable = static_cast<int32_t>(read_u32(table));
    const uint8_t* vtable = table - to_vtable;
    const uint16_t vtable_size = read_u16(vtable);
    if (vtable_size < 4) return false;
    const uint16_t table_size = read_u16(vtable + 2);
    if (table_size < sizeof(uint32_t) || table_size > size_ - table_offset) return false;

    auto field_offset = [&](size_t index) -> uint16_t {
      const size_t entry = 4 + 2 * index;
      return entry + 2 <= vtable_size ? read_u16(vtable + entry) : 0;
    };

    for (size_t i = 0; i < type->num_elems; ++i) {
      const TypeCode& code = type->type_codes[i];
      const uint16_t offset = field_offset(i);
      if (offset != 0 && offset + field_width(code) > table_size) return false;

      if (code.base_type == flatbuffers::ET_UTYPE && !code.is_repeating && i + 1 < type->num_elems) {
        // A union: its type byte, then its value.
        const TypeCode& value_code = type->type_codes[i + 1];
        const uint16_t value_offset = field_offset(i + 1);
        if (value_offset != 0 && value_offset + field_width(value_code) > table_size) return false;
        const uint8_t member = offset != 0 ? table[offset] : 0;
        if (value_offset != 0) {
          if (member == 0) return false;
          const TypeTable* members = type->type_refs[value_code.sequence_ref]();
          if (member < members->num_elems) {
            const TypeCode& member_code = members->type_codes[member];
            if (!this->table(follow(table + value_offset), members->type_refs[member_code.sequence_ref]())) {
              return false;
            }
          }
        }
        ++i;
        continue;
      }

      if (offset == 0 || code.base_type != flatbuffers::ET_SEQUENCE || code.sequence_ref < 0) continue;
      const TypeTable* target = type->type_refs[code.sequence_ref]();
      if (target->st != flatbuffers::ST_TABLE) continue;
      const uint8_t* object = follow(table + offset);
      if (!code.is_repeating) {
        if (!this->table(object, target)) return false;
        continue;
      }
      const uint32_t count = read_u32(object);
      for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* element = object + sizeof(uint32_t) + k * sizeof(uint32_t);
        if (!this->table(follow(element), target)) return false;
      }
    }
    return true;
  }

 private:
  static const uint8_t* follow(const uint8_t* offset_field) { return offset_field + read_u32(offset_field); }

  const uint8_t* buffer_;
  size_t size_;
};

bool lists_within_cap(const flatbuf::message* m) {
  auto within = [](const auto* vector) { return vector == nullptr || vector->size() <= RVSP_MAX_LIST_ENTRIES; };
  switch (m->operation_type()) {
    case flatbuf::Operation_response_list_devices: {
      const auto* t = m->operation_as_response_list_devices();
      return t == nullptr || within(t->devices());
    }
    case flatbuf::Operation_response_list_profiles: {
      const auto* t = m->operation_as_response_list_profiles();
      return t == nullptr || within(t->profiles());
    }
    case flatbuf::Operation_request_notify_stream_status: {
      const auto* t = m->operation_as_request_notify_stream_status();
      return t == nullptr || (within(t->started_streams()) && within(t->stopped_streams()));
    }
    default:
      return true;
  }
}

}  // namespace

bool payload_acceptable(const uint8_t* payload, size_t size) {
  if (payload == nullptr || reinterpret_cast<uintptr_t>(payload) % sizeof(uint32_t) != 0) return false;
  if (size < minimum_payload_size || size > RVSP_MAX_PAYLOAD_SIZE) return false;

  flatbuffers::Verifier::Options options;
  options.max_depth = 100;
  // Entries of one list may share a table; the size bound already limits
  // the work, so the table count must not refuse such a buffer.
  options.max_tables = std::numeric_limits<flatbuffers::uoffset_t>::max();
  flatbuffers::Verifier verifier(payload, size, options);
  if (!flatbuf::VerifymessageBuffer(verifier)) return false;

  table_walk walk(payload, size);
  if (!walk.table(payload + read_u32(payload), flatbuf::messageTypeTable())) return false;
  return lists_within_cap(flatbuf::Getmessage(payload));
}

}  // namespace rvsp
