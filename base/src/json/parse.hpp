// The strict JSON parser.
//
// Accepts exactly one RFC 8259 value with only space, tab, LF and CR around
// it, in valid UTF-8 throughout. Refused, among others: empty input, a BOM,
// comments, trailing commas, leading zeros, NaN/Infinity, raw control
// characters in strings, unknown escapes, escapes of lone surrogates, numbers
// beyond the double range, and nesting of more than 127 arrays/objects. The
// fault texts are those of syntax_messages.hpp, followed by
// " at line {L} column {C}". The parser never recurses.
//
// Numbers: a literal without fraction or exponent is an unsigned integer when
// it is >= 0 and fits 64 bits, a signed one when negative and fits 64 bits
// ("-0" is the integer 0), else the nearest double; a literal with fraction
// or exponent is the correctly rounded double; underflow gives +-0.0.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::json {

// The value tree of a JSON text; of repeated keys the last one is kept.
Result<Value> parse(std::string_view text);

}  // namespace zelto::json
