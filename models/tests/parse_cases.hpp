// One table shape for the name parsers: a text gives a value or the exact
// error message.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <variant>

namespace zelto::models::testing {

template <class T>
struct ParseCase {
  std::string text;
  std::variant<T, std::string> expected;
};

template <class T, class Parse>
void expect_parse_cases(Parse parse, std::initializer_list<ParseCase<T>> cases) {
  for (const ParseCase<T>& c : cases) {
    const auto parsed = parse(c.text);
    if (const T* expected = std::get_if<T>(&c.expected)) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
      EXPECT_TRUE(*parsed == *expected) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().message(), std::get<std::string>(c.expected));
    }
  }
}

}  // namespace zelto::models::testing
