// The reading and writing rules of records, written once over type-erased
// field tables. record_table.hpp builds these tables at compile time from
// each record's `fields<T>`; nothing else needs to include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "base/src/json/record_input.hpp"
#include "base/src/json/record_reader.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json/writer.hpp"

namespace zelto::json::detail {

enum class Presence : std::uint8_t { required, defaulted, optional };

// Whether two member names (or tag values) are equal. Names are short and
// every member of every record read is compared at least once, so names of
// up to 16 bytes are compared inline, with two loads from each end that
// may overlap, instead of a call to memcmp.
[[gnu::always_inline]] constexpr bool same_name(std::string_view a, std::string_view b) {
  if (std::is_constant_evaluated()) return a == b;
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto differ = [&]<class Word>(Word) {
    Word x0, x1, y0, y1;
    std::memcpy(&x0, x, sizeof(Word));
    std::memcpy(&y0, y, sizeof(Word));
    std::memcpy(&x1, x + n - sizeof(Word), sizeof(Word));
    std::memcpy(&y1, y + n - sizeof(Word), sizeof(Word));
    return ((x0 ^ y0) | (x1 ^ y1)) != 0;
  };
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) return !differ(std::uint64_t{});
  if (n >= 4) return !differ(std::uint32_t{});
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

struct RecordOps;

// How one member type is read and written; shared by every field of that
// type, so a record adds little code per field. Each takes the member's
// address.
struct MemberOps {
  bool (*read)(Reader&, const Input&, void* member) = nullptr;
  void (*write)(Writer&, const void* member) = nullptr;
  Value (*to_value)(const void* member) = nullptr;
};

// One field of a record.
struct FieldOps {
  std::string_view name;
  Presence presence = Presence::required;
  // An optional member that an array must still give (null included).
  bool required_in_array = false;
  // Set when this entry carries another record's members in the same object
  // (`embeds` says so in constant expressions too).
  bool embeds = false;
  const RecordOps* embedded = nullptr;
  // The member's address in the record.
  void* (*member)(void* record) = nullptr;
  const MemberOps* codec = nullptr;
  // Called when the member is missing and not required: sets the default
  // or absent value. nullptr keeps the member as the record was built.
  void (*fill_missing)(void* member) = nullptr;
  // Whether the write rule leaves the member out; nullptr: always written.
  bool (*omitted)(const void* member) = nullptr;

  void* in(void* record) const { return member(record); }
  const void* in(const void* record) const { return member(const_cast<void*>(record)); }
};

struct RecordOps {
  std::string_view name;  // as errors show it: "struct {name}"
  std::span<const FieldOps> fields;
  bool has_embedded = false;

  // The position of the field named `name` among the fields, embedded
  // records not looked into; nullopt for any other name.
  constexpr std::optional<std::size_t> find(std::string_view name) const {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i].embeds && same_name(fields[i].name, name)) return i;
    }
    return std::nullopt;
  }
  // The same, trying position `hint` first. Texts the writers made list the
  // members in declaration order, so a reader that passes the position
  // after the last member it met seldom searches. (Names are unique within
  // a record, so a hit is the field find() gives.)
  constexpr std::optional<std::size_t> find(std::string_view name, std::size_t hint) const {
    if (hint < fields.size() && !fields[hint].embeds && same_name(fields[hint].name, name)) return hint;
    return find(name);
  }
};

// Whether no two fields (embeds not looked into) share a name.
constexpr bool names_unique(std::span<const FieldOps> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = i + 1; j < fields.size(); ++j) {
      if (!fields[i].embeds && !fields[j].embeds && fields[i].name == fields[j].name) return false;
    }
  }
  return true;
}

// One variant of a tagged union.
struct AlternativeOps {
  std::string_view tag;   // the tag value ("bot")
  std::string_view name;  // as errors show it: "struct variant {union}::{name}"
  const RecordOps* record = nullptr;
  // Makes this the union's active alternative; returns its address.
  void* (*emplace)(void* union_value) = nullptr;
};

struct TaggedOps {
  std::string_view name;  // the union's name ("Author")
  std::string_view tag;   // the tag member ("kind")
  std::span<const AlternativeOps> alternatives;
  std::span<const std::string_view> tags;  // the tag values, in order
};

// Reads a record from an object or an array into `out`, a record as its
// default constructor builds it.
bool read_record(Reader& r, const Input& in, const RecordOps& record, void* out);
// Reads a tagged union; `out` is the union value.
bool read_tagged(Reader& r, const Input& in, const TaggedOps& tagged, void* out);
// Reads a plain enumeration's name; nullopt after a fault.
std::optional<std::size_t> read_enum_name(Reader& r, const Input& in, std::string_view enum_name,
                                          std::span<const std::string_view> names);

// Members in declaration order, by each field's write rule.
void write_record(Writer& w, const RecordOps& record, const void* value);
void write_tagged(Writer& w, const TaggedOps& tagged, std::size_t index, const void* alternative);
Value record_to_value(const RecordOps& record, const void* value);
Value tagged_to_value(const TaggedOps& tagged, std::size_t index, const void* alternative);

}  // namespace zelto::json::detail
