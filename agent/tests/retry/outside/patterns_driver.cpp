// The C++ side of the retry patterns' pcre2test check: prints, as one JSON
// object, every pattern of the retry classification tables as the program
// compiles it (each alone, and the joined tables as the program joins them),
// the texts to try them on (each pattern's own text first, then a few more),
// and whether our Regex finds each pattern in each text.
//
//   retry_patterns_driver
#include <iostream>
#include <string>
#include <vector>

#include "agent/src/retry/error_classification.hpp"
#include "agent/tests/support/retry_pattern_texts.hpp"
#include "base/src/json/write.hpp"

namespace {

using namespace zelto;
using namespace zelto::agent;

// Texts no pattern was written for: Unicode digits and spaces (UCP),
// case folding beyond ASCII, and texts that must match nothing. (No empty
// text: pcre2test cannot be given one.)
constexpr std::string_view extra_texts[] = {
    "maximum prompt length is \u0663\u0664",
    "413\u2003(no body)",
    "maximum prompt length is many",
    "\u0130nternal error",
    "TIMEOUT after 30 s",
    "401 Unauthorized: invalid x-api-key",
    "Request aborted",
};

}  // namespace

int main() {
  struct Compiled {
    std::string name;
    std::string pattern;
    Regex regex;
  };
  std::vector<Compiled> compiled;
  json::Array own;
  json::Array texts;
  for (const testing::PatternCase& c : testing::pattern_cases()) {
    const std::string pattern(c.table[c.index]);
    own.emplace_back(static_cast<std::int64_t>(texts.size()));
    texts.emplace_back(std::string(c.text));
    compiled.push_back({std::string(c.table_name) + " " + std::to_string(c.index), "(?i)" + pattern,
                        compile_pattern_list(std::span(&c.table[c.index], 1)).front()});
  }
  for (std::string_view text : extra_texts) texts.emplace_back(std::string(text));
  const auto joined = [](std::span<const std::string_view> table) {
    std::string text = "(?i)";
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (i > 0) text += '|';
      text += table[i];
    }
    return text;
  };
  compiled.push_back({"retryable joined", joined(RETRYABLE_PATTERNS), retryable_patterns()});
  compiled.push_back({"usage limit joined", joined(USAGE_LIMIT_PATTERNS), usage_limit_patterns()});

  json::Array patterns;
  for (const Compiled& entry : compiled) {
    json::Array found;
    for (const json::Value& text : texts) found.emplace_back(entry.regex.search(text.as_string()));
    patterns.emplace_back(json::Object{{"name", entry.name}, {"pattern", entry.pattern}, {"found", found}});
  }
  std::cout << json::write_compact(json::Object{{"patterns", patterns}, {"texts", texts}, {"own", own}}) << "\n";
  return 0;
}
