// Runs one JSON text through a record's three readers, so that a table of
// cases can check the text, the buffered-content and the value-tree paths
// alike.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/document.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/value.hpp"

namespace zelto::testing {

enum class ReadMode { text, content, value };
inline constexpr std::array<ReadMode, 3> all_read_modes = {ReadMode::text, ReadMode::content, ReadMode::value};

std::string_view read_mode_name(ReadMode mode);

// Sets of modes a case runs in.
using ReadModes = unsigned;
constexpr ReadModes mode_bit(ReadMode mode) { return 1u << static_cast<unsigned>(mode); }
inline constexpr ReadModes every_mode = 7;
inline constexpr ReadModes text_only = mode_bit(ReadMode::text);
inline constexpr ReadModes content_only = mode_bit(ReadMode::content);
inline constexpr ReadModes value_only = mode_bit(ReadMode::value);
// A value tree keeps one of repeated keys, so cases of repeated members
// run in these two.
inline constexpr ReadModes text_and_content = text_only | content_only;
inline constexpr ReadModes text_and_value = text_only | value_only;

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

// One row of a reading table: the input, and either the compact text that
// the record read from it is written back as, or the fault of the read.
struct ReadCase {
  std::string_view name;
  std::string_view input;
  std::string_view written;  // empty: the read must fail
  std::string_view fault;    // the fault without its position
  ReadModes modes = every_mode;
};

// Runs every case in each of its modes; `write` is the record's text writer.
template <class T>
void expect_reads(const RecordReaders<T>& readers, void (*write)(std::string&, const T&),
                  std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    for (ReadMode mode : all_read_modes) {
      if ((c.modes & mode_bit(mode)) == 0) continue;
      SCOPED_TRACE(::testing::Message() << c.name << " [" << read_mode_name(mode) << "] " << c.input);
      const Result<T> got = read_in_mode(mode, readers, c.input);
      if (c.written.empty()) {
        ASSERT_FALSE(got.ok()) << "read, expected the fault " << c.fault;
        EXPECT_EQ(fault_without_position(got.error()), c.fault);
        continue;
      }
      ASSERT_TRUE(got.ok()) << got.error().message();
      std::string text;
      write(text, *got);
      EXPECT_EQ(text, c.written);
    }
  }
}

}  // namespace zelto::testing
