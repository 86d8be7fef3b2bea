// Regular expressions over UTF-8 text, on PCRE2.
//
// Patterns are compiled with UTF and UCP (so \d, \s and \w are Unicode-aware
// and "(?i)" folds Unicode case) and match text that is not valid UTF-8
// without failing. Every match runs under a match limit and a depth limit,
// and hitting either counts as no match: a pathological pattern or text can
// cost a bounded amount of work, never hang the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "agent/src/base/result.hpp"

namespace zelto {

struct RegexLimits {
  std::uint32_t match_limit = 1'000'000;
  std::uint32_t depth_limit = 10'000;
};

class Regex {
 public:
  // Compiles `pattern`; the error names PCRE2's complaint and its offset:
  // "missing closing parenthesis at offset 3".
  static Result<Regex> compile(std::string_view pattern, RegexLimits limits = {});

  // Whether the pattern matches anywhere in `text`. Safe to call from several
  // threads at once.
  bool search(std::string_view text) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace zelto
