// Runs one JSON text through a record's three readers, so that a table of
// cases can check the text, the buffered-content and the value-tree paths
// alike.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "agent/src/base/result.hpp"
#include "agent/src/json/document.hpp"
#include "agent/src/json/parse.hpp"
#include "agent/src/json/value.hpp"

namespace zelto::testing {

enum class ReadMode { text, content, value };
inline constexpr std::array<ReadMode, 3> all_read_modes = {ReadMode::text, ReadMode::content, ReadMode::value};

std::string_view read_mode_name(ReadMode mode);

// A record's entry points: from text, from a value, as buffered content of
// a parsed document (which keeps repeated keys and positions).
template <class T>
struct RecordReaders {
  Result<T> (*text)(std::string_view);
  Result<T> (*value)(const json::Value&);
  Result<T> (*content)(const json::Node&);
};

// Reads `text` in `mode`. For the value and content modes the text is
// parsed first; a text that does not parse fails the case's test.
template <class T>
Result<T> read_in_mode(ReadMode mode, const RecordReaders<T>& readers, std::string_view text) {
  switch (mode) {
    case ReadMode::text:
      return readers.text(text);
    case ReadMode::value: {
      auto value = json::parse(text);
      if (!value.ok()) return std::move(value).error().context("the case does not parse");
      return readers.value(*value);
    }
    case ReadMode::content:
      break;
  }
  auto document = json::parse_document(text);
  if (!document.ok()) return std::move(document).error().context("the case does not parse");
  return readers.content(document->root());
}

// A read fault without the " at line L column C" that text input adds.
std::string fault_without_position(const Error& error);

}  // namespace zelto::testing
