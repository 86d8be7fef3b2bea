/*
 * Pins down the exact bytes that the scalar writers produce. Floats go through a fixed table and
 * then through random bit patterns, which are parsed back and compared with the standard library's
 * digits. Strings are checked for escaping, for UTF-8 repair and for leaving a large enough buffer
 * where it is. The string, integer and hex writers append to a caller's buffer, so those tests
 * start from existing text or chain calls and compare the whole result.
 */
#include "base/src/json/scalar_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace zelto::json {
namespace {

TEST(FloatText, WritesTheTable) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3, "3.0"},
      {100, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1765432100.25, "1765432100.25"},
      {1765432100.5, "1765432100.5"},
      {0.00012, "0.00012"},
      {1e-5, "0.00001"},
      {3.0000000000000004e-5, "0.000030000000000000004"},
      {1e-6, "1e-6"},
      {-1.5e-7, "-1.5e-7"},
      {2.5e-7, "2.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {123456789012345.67, "123456789012345.67"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

// Reads our layout back and checks it against the scientific digits of
// std::to_chars: same digits, the exponent form exactly outside [-5, 15].
TEST(FloatText, RandomBitPatternsRoundTripInTheirLayout) {
  // The fixed seed gives the same sequence on every run, so a failing value comes up again.
  std::mt19937_64 random(20240501);
  for (int i = 0; i < 200'000; ++i) {
    double value = std::bit_cast<double>(random());
    // NaN and the infinities are written as null, which from_chars could not read back as a
    // number.
    if (!std::isfinite(value)) continue;
    std::string text = float_text(value);
    double back = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(error, std::errc()) << text;
    ASSERT_EQ(end, text.data() + text.size()) << text;
    // Comparing bits tells -0.0 from 0.0, which compare equal as doubles.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;

    char scientific[32];
    // Without a precision argument to_chars gives the shortest digits that round-trip, so the
    // comparison below also rejects needlessly long output. It writes no terminating NUL, hence
    // the view built from the returned end.
    char* last = std::to_chars(scientific, scientific + 32, value, std::chars_format::scientific).ptr;
    std::string_view s(scientific, static_cast<std::size_t>(last - scientific));
    int exponent = std::stoi(std::string(s.substr(s.find('e') + 1)));
    bool exponent_form = text.find('e') != std::string::npos;
    // For example, 1e-5 has exponent -5 and stays plain, while 1e-6 takes the exponent form; 1e15
    // and 1e16 sit on either side of the upper limit.
    ASSERT_EQ(exponent_form, exponent < -5 || exponent > 15) << text;
    if (!exponent_form) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
    std::string digits, ours;
    for (char c : s.substr(0, s.find('e'))) {
      if (c >= '0' && c <= '9') digits += c;
    }
    // The exponent's own digits are cut off first, or they would count as significant ones.
    for (char c : exponent_form ? std::string_view(text).substr(0, text.find('e')) : std::string_view(text)) {
      if (c >= '0' && c <= '9') ours += c;
    }
    // Plain notation adds zeros around the same significant digits.
    auto trim = [](std::string d) {
      // With 0.00012, "000012" becomes "12", matching the digits of 1.2e-04. For zero nothing but
      // zeros is found, so min clamps npos to the size and the string becomes empty.
      d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
      // On an empty string npos + 1 wraps to 0, which is still a valid position to erase from.
      d.erase(d.find_last_not_of('0') + 1);
      return d;
    };
    ASSERT_EQ(trim(ours), trim(digits)) << text;
  }
}

TEST(StringText, EscapesControlsAndRepairsInvalidUtf8) {
  struct Case {
    std::string input;
    std::string written;
  } cases[] = {
      {std::string("\0", 1), R"("\u0000")"},
      {"\x1f", R"("\u001f")"},
      {"\x01\x0b\x0e", R"("\u0001\u000b\u000e")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\"\\", R"("\"\\")"},
      {"\x7f", "\"\x7f\""},
      {"/", "\"/\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},  // U+2028
      {"é", "\"é\""},
      {"😀", "\"😀\""},
      {"\x80", "\"\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"a\xFF\xFE" "b\n", "\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\\n\""},
      {"long ascii run before the quote, past sixteen bytes: \"",
       R"("long ascii run before the quote, past sixteen bytes: \"")"},
  };
  for (const auto& c : cases) {
    std::string out = "prefix";
    write_json_string(out, c.input);
    EXPECT_EQ(out, "prefix" + c.written) << c.written;
    std::string repaired;
    append_repaired_utf8(repaired, c.input);
    // Repair must change a string exactly when the validity check rejects it.
    EXPECT_EQ(is_valid_utf8(c.input), repaired == c.input) << c.written;
  }
}

// A body of large base64 images is mostly such strings: moving the output
// for each of them doubled what writing the body held at its peak.
TEST(StringText, TextWithNothingToEscapeIsWrittenInTheRoomTheOutputHas) {
  const std::string text(1 << 20, 'Q');
  std::string out = "prefix";
  // The spare 16384 bytes cover the two quotes, but not a worst-case reservation of six bytes per
  // character.
  out.reserve(out.size() + text.size() + text.size() / 64);
  const char* before = out.data();
  write_json_string(out, text);
  EXPECT_EQ(out.data(), before);
  EXPECT_EQ(out, "prefix\"" + text + "\"");
}

TEST(IntegerText, WritesPlainDecimals) {
  std::string out;
  // The magnitude of INT64_MIN does not fit in int64_t, so plain negation would overflow.
  write_signed(out, INT64_MIN);
  out += ' ';
  write_unsigned(out, UINT64_MAX);
  out += ' ';
  write_signed(out, 0);
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 0");
}

TEST(HexText, AppendsLowerCasePairs) {
  std::string out = "x";
  // The explicit length keeps the zero byte from ending the input early.
  append_hex(out, std::string_view("\x0a\xff\x00\x9b", 4));
  EXPECT_EQ(out, "x0aff009b");
  const std::uint8_t bytes[] = {0xde, 0xad};
  append_hex(out, bytes);
  EXPECT_EQ(out, "x0aff009bdead");
}

}  // namespace
}  // namespace zelto::json
