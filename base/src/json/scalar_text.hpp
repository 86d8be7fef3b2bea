// The exact texts of JSON scalars, appended to a buffer. None of these fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelto::json {

// A JSON string literal with quotation marks: `"` and `\` escaped, \b \t \n
// \f \r for those controls, other bytes below 0x20 as \u00XX (lower-case
// hex), everything else raw. Bytes that are not valid UTF-8 become U+FFFD,
// one per maximal ill-formed subsequence. `text` must not point into `out`.
void write_json_string(std::string& out, std::string_view text);

// `text` with every maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
void append_repaired_utf8(std::string& out, std::string_view text);
bool is_valid_utf8(std::string_view text);

// Plain decimal integers.
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);

// The shortest digits that read back to the same double, in plain decimal
// notation with at least one fraction digit when the decimal exponent is in
// [-5, 15] (3.0, 0.00001, 1000000000000000.0), else as d[.ddd]e+N / e-N
// (1e+16, 1.5e-7). NaN and infinities are written as null.
void write_float(std::string& out, double value);
std::string float_text(double value);

// Two lower-case hex digits per byte (0x0A -> "0a").
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
void append_hex(std::string& out, std::string_view bytes);

}  // namespace zelto::json
