/*
 * Parses test JSON and reports a parse error as a non-fatal failure quoting the text, so the
 * calling test runs on.
 */
#include "base/tests/support/json_text.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"

namespace zelto::testing {

json::Value json_value(std::string_view text) {
  auto value = json::parse(text);
  if (!value.ok()) {
    ADD_FAILURE() << "bad test JSON: " << text << ": " << value.error().message();
    return json::Value();
  }
  return std::move(*value);
}

}  // namespace zelto::testing
