// Tables for records read and written through the record toolkit alone:
// each input is read from text and from a value tree, and must give the
// same record, whose text form (declaration order) and value form (keys in
// byte order) the row pins.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::testing {

template <class T>
Result<T> read_as_content(const json::Node& node) {
  return json::from_content<T>(node);
}

template <class T>
inline const RecordReaders<T> toolkit_readers{&json::from_json<T>, &json::from_value<T>, &read_as_content<T>};

struct FormCase {
  std::string_view name;
  std::string_view input;
  std::string_view text;   // compact, members in declaration order
  std::string_view value;  // the value form printed compact
};

template <class T>
void expect_forms(std::span<const FormCase> cases) {
  for (const FormCase& c : cases) {
    for (ReadMode mode : {ReadMode::text, ReadMode::value}) {
      SCOPED_TRACE(::testing::Message() << c.name << " [" << read_mode_name(mode) << "] " << c.input);
      const Result<T> got = read_in_mode(mode, toolkit_readers<T>, c.input);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(json::to_json(*got), c.text);
      const json::Value value = json::to_value(*got);
      EXPECT_EQ(json::write_compact(value), c.value);
      // Both forms read back to the same record.
      const Result<T> from_text = json::from_json<T>(json::to_json(*got));
      ASSERT_TRUE(from_text.ok()) << from_text.error().message();
      EXPECT_TRUE(*from_text == *got) << "the text form reads as another record";
      const Result<T> from_value = json::from_value<T>(value);
      ASSERT_TRUE(from_value.ok()) << from_value.error().message();
      EXPECT_TRUE(*from_value == *got) << "the value form reads as another record";
    }
  }
}

// A reading table (record_modes.hpp) run in text and value modes only: rows
// that name other modes keep those two of them.
template <class T>
void expect_toolkit_reads(std::span<const ReadCase> cases) {
  for (ReadCase c : cases) {
    c.modes &= text_and_value;
    expect_reads<T>(toolkit_readers<T>, &json::append_json<T>, std::span<const ReadCase>(&c, 1));
  }
}

}  // namespace zelto::testing
