// Reading a record straight from JSON text: the parser's tokens fill the
// record's members as they come, with no parsed document in between. It
// takes only the plain shapes the writers make (objects, a union's tag as
// its first member, members met once); a text of any other shape, and any
// fault, is left to the document readers, which give the same record or the
// error with its position. direct_table.hpp builds these operations from a
// record's `fields<T>`; include it rather than this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::json::detail {

struct RecordOps;
struct TaggedOps;

// How one member type takes the tokens of its value; each function takes
// the member's address. Types without it (custom codecs, maps, results)
// leave a text to the document readers.
struct DirectOps {
  enum class Kind : std::uint8_t { text, flag, integer, number, value, list, optional, record, tagged, enumeration };
  Kind kind = Kind::text;
  void (*set_text)(void* member, std::string_view text) = nullptr;
  // The decoded text in `buffer`, which the member may take in place of a
  // copy (the buffer is left empty then).
  void (*take_text)(void* member, std::string& buffer) = nullptr;
  void (*set_flag)(void* member, bool flag) = nullptr;
  // Integers: false when the number does not fit the member's type.
  bool (*set_unsigned)(void* member, std::uint64_t number) = nullptr;
  bool (*set_signed)(void* member, std::int64_t number) = nullptr;
  void (*set_number)(void* member, double number) = nullptr;
  void (*set_value)(void* member, Value&& value) = nullptr;
  // Lists: a blank element added at the end; optionals: the value made
  // present. Either gives the new value's address.
  void* (*add)(void* member) = nullptr;
  // Lists: emptied; optionals: made absent.
  void (*clear)(void* member) = nullptr;
  const DirectOps* element = nullptr;  // lists and optionals
  // Records: the fields' rules, and each field's operations in the same
  // order (nullptr for one read only from a document).
  const RecordOps* record = nullptr;
  const DirectOps* const* fields = nullptr;
  // Unions: the tag's rules, and each variant's record in the same order.
  const TaggedOps* tagged = nullptr;
  const DirectOps* const* alternatives = nullptr;
  std::span<const std::string_view> names;  // enumerations
  void (*set_index)(void* member, std::size_t index) = nullptr;
};

// Reads `text` into `out`, a value as its default constructor builds it,
// described by `root`. False when the text is not one the direct reader
// takes or holds a fault: `out` is then partly filled and the caller reads
// the text again through a Document.
bool read_directly(std::string_view text, const DirectOps& root, void* out);

}  // namespace zelto::json::detail
