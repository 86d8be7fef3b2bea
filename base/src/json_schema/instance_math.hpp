// The comparisons JSON Schema makes on instances, where numbers are
// mathematical values: 1 equals 1.0, and 0.0075 is a multiple of 0.0001.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::json_schema {

// -1, 0 or 1 as a is below, equal to or above b; both must be numbers.
int compare_numbers(const json::Value& a, const json::Value& b);

// Whether x is an integral multiple of divisor (> 0), judged on the decimal
// values the numbers are written as, so no binary rounding creeps in.
bool is_multiple_of(const json::Value& x, const json::Value& divisor);

// Whether a number has no fractional part.
bool is_integral(const json::Value& number);

// Deep equality with numbers compared by value.
bool instances_equal(const json::Value& a, const json::Value& b);

// Whether no two elements are equal by instances_equal.
bool all_unique(const json::Array& elements);

// The number of Unicode code points of UTF-8 text (bytes that continue a
// sequence are not counted).
std::size_t code_point_count(std::string_view text);

}  // namespace zelto::json_schema
