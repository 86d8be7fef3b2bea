// JSON values written as text in tests.
#pragma once

#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::testing {

// The value of a JSON text; null, and a test failure, when it does not parse.
json::Value json_value(std::string_view text);

}  // namespace zelto::testing
