// The state of one record read: where the input came from (text or Value),
// whether it is buffered content, and the first fault met.
//
// A codec reports a fault through one of the fail functions, which keep the
// message and its position and return false, so that `return r.invalid_type(
// in, "a string");` ends the read. Only the first fault counts: readers stop
// at it, and no partial record ever leaves the toolkit.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/error.hpp"
#include "base/src/json/document.hpp"
#include "base/src/json/record_input.hpp"

namespace zelto::json {

class Reader {
 public:
  // `document` is the parsed text that every Input of this read belongs to,
  // or nullptr when reading a Value. `content` reads as buffered content.
  Reader(const Document* document, bool content) : document_(document), content_(content) {}

  bool from_text() const { return document_ != nullptr; }
  // Buffered content: the members of a tagged variant and all nested in them.
  // It accepts integer tags and reports too-long arrays as invalid length.
  bool content() const { return content_; }
  void set_content(bool content) { content_ = content; }

  // Each keeps the fault and returns false.
  bool fail(std::string message, std::optional<std::size_t> offset);
  // invalid type: {found}, expected {expected}; at the value's last byte.
  bool invalid_type(const Input& found, std::string_view expected);
  // invalid value: {found}, expected {expected}; at the value's last byte
  // (an integer out of range: "invalid value: integer `-1`, expected u32").
  bool invalid_value(const Input& found, std::string_view expected);
  // unknown variant `x`, expected …; at the value's last byte.
  bool unknown_variant(const Input& found, std::span<const std::string_view> accepted);

  // The fault as the caller receives it, with " at line L column C" when
  // the input was text.
  Error error() const;

 private:
  const Document* document_;
  bool content_;
  std::string message_;
  std::optional<std::size_t> offset_;
};

// How a found value is named in "invalid type: {found}, …": null, boolean
// `true`, integer `5`, floating point `3.0`, string "abc", sequence, map.
std::string describe_found(const Input& found);

}  // namespace zelto::json
