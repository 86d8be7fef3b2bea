#include "base/src/text/lower_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"

namespace zelto::text {
namespace {

struct LowerCase {
  std::string input;
  std::string lower;
};

// Valid UTF-8 only, so python's str.lower() can judge every row.
const std::vector<LowerCase> kLowerCases = {
    {"", ""},
    {"README.md", "readme.md"},
    {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},             // U+0130 gives i + U+0307
    {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final ς
    {"\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1\xCF\x82 \xCF\x83\xCE\xB1"},  // ΣΑΣ ΣΑ
    {"\xCE\xA3", "\xCF\x83"},                              // a lone Σ ends no word: σ
    {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},            // ΑΣ. : final before punctuation
    {"\xE1\xBA\x9E", "\xC3\x9F"},                          // ẞ gives ß
    {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ
    {"\xC7\x84", "\xC7\x86"},                              // Ǆ gives ǆ
    {"K\xE2\x84\xAA", "kk"},                               // the Kelvin sign gives k
    {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},              // Deseret, outside the BMP
    {"Mixed \xE6\x97\xA5\xE6\x9C\xAC CASE", "mixed \xE6\x97\xA5\xE6\x9C\xAC case"},
};

TEST(LowerFull, GivesTheFullRootLocaleMapping) {
  for (const LowerCase& c : kLowerCases) EXPECT_EQ(lower_full(c.input), c.lower) << c.input;
}

TEST(LowerFull, KeepsBytesThatAreNotUtf8) {
  EXPECT_EQ(lower_full("A\xFF" "B\xC3"), "a\xFF" "b\xC3");
  EXPECT_EQ(lower_full("\xC3\x89\x80\xC3\x89"), "\xC3\xA9\x80\xC3\xA9");
}

// What python3's str.lower() or str.upper() (`method`) makes of each input.
std::vector<std::string> python_case_map(std::string_view method, const std::vector<std::string>& inputs) {
  json::Array array;
  for (const std::string& input : inputs) array.push_back(json::Value(input));
  auto output = testing::run_python_oracle(
      "import json, sys\n"
      "print(json.dumps([s." + std::string(method) +
          "() for s in json.load(open(sys.argv[1], encoding='utf-8'))], ensure_ascii=False))\n",
      json::write_compact(json::Value(array)));
  EXPECT_TRUE(output.ok()) << output.error().message();
  std::vector<std::string> mapped;
  if (!output.ok()) return mapped;
  auto parsed = json::parse(*output);
  EXPECT_TRUE(parsed.ok()) << *output;
  if (parsed.ok()) {
    for (const json::Value& value : parsed->as_array()) mapped.push_back(value.as_string());
  }
  return mapped;
}

TEST(LowerFull, AgreesWithPythonsStrLower) {
  std::vector<std::string> inputs;
  for (const LowerCase& c : kLowerCases) inputs.push_back(c.input);
  auto lowered = python_case_map("lower", inputs);
  ASSERT_EQ(lowered.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(lower_full(inputs[i]), lowered[i]) << inputs[i];
}

TEST(UpperFull, GivesTheFullRootLocaleMappingAsPythonDoes) {
  struct Case {
    std::string input;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" en ", " EN "},
      {"De", "DE"},
      {"\xC3\x9F", "SS"},                          // ß
      {"\xC5\x89", "\xCA\xBCN"},                   // ŉ gives ʼN
      {"\xEF\xAC\x81", "FI"},                      // the ﬁ ligature
      {"i\xC4\xB1", "I"  "I"},                       // i and dotless ı, no Turkish rule
      {"\xCF\x82\xCF\x83", "\xCE\xA3\xCE\xA3"},      // ς σ
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80"},      // Deseret, outside the BMP
  };
  std::vector<std::string> inputs;
  for (const Case& c : cases) {
    EXPECT_EQ(upper_full(c.input), c.upper) << c.input;
    inputs.push_back(c.input);
  }
  auto uppered = python_case_map("upper", inputs);
  ASSERT_EQ(uppered.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(upper_full(inputs[i]), uppered[i]) << inputs[i];
  EXPECT_EQ(upper_full("a\xFF\xC3\x9F"), "A\xFFSS");  // invalid bytes kept
}

TEST(NameLessIgnoringCase, OrdersByLowerCaseForm) {
  struct Case {
    std::string a, b;
    bool a_first, b_first;
  } cases[] = {
      {"alpha", "Beta", true, false},
      {"README", "readme", false, false},
      {"a", "a_", true, false},
      {"a_", "ab", true, false},
      {"Z", "_", false, true},  // "z" is above "_"
      {"\xC4\xB0", "i", false, true},  // "i̇" is longer than "i"
      {"\xC4\xB0", "i\xCC\x87", false, false},
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82", false, false},  // ΟΣ and ος
      {"\xC3\xA9", "f", false, true},  // é sorts by code point, after ASCII
      {"", "a", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_less_ignoring_case(c.a, c.b), c.a_first) << c.a << " < " << c.b;
    EXPECT_EQ(name_less_ignoring_case(c.b, c.a), c.b_first) << c.b << " < " << c.a;
  }
}

}  // namespace
}  // namespace zelto::text
