// Reading tables for records that are read from text only: each row gives
// an input and either the text the record read from it is written back as,
// or its fault. A row pins the whole fault, or only the part that matters
// to it (the key or length it names), so that each fault's full wording is
// pinned once per table.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::testing {

struct TextCase {
  std::string_view name;
  std::string_view input;
  std::string_view written;    // empty: the read must fail
  std::string_view fault = {};  // the whole fault, without its position
  std::string_view part = {};   // or a part of the fault
};

// Runs the table. A record that reads is written with `write`, which must
// give `written`; that text must read back to a record written the same.
template <class T, class Write>
void expect_text_reads(Result<T> (*read)(std::string_view), Write write, std::span<const TextCase> cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << ": " << c.input);
    const Result<T> got = read(c.input);
    if (c.written.empty()) {
      ASSERT_FALSE(got.ok()) << "read, expected a fault";
      const std::string fault = fault_without_position(got.error());
      if (!c.fault.empty()) {
        EXPECT_EQ(fault, c.fault);
      }
      if (!c.part.empty()) {
        EXPECT_NE(fault.find(c.part), std::string::npos) << fault;
      }
      EXPECT_FALSE(c.fault.empty() && c.part.empty()) << "the row names no fault";
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    const std::string text = write(*got);
    EXPECT_EQ(text, c.written);
    const Result<T> again = read(text);
    ASSERT_TRUE(again.ok()) << "the written text does not read: " << again.error().message();
    EXPECT_EQ(write(*again), c.written) << "the written text reads as another record";
  }
}

}  // namespace zelto::testing
