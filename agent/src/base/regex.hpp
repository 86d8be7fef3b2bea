// Regular expressions on PCRE2, with UTF and UCP (Unicode-aware \w, \d, \b)
// and match limits, so a pathological pattern ends as "no match" instead of
// running away. Subjects may hold invalid UTF-8; it never matches where a
// match would need it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/src/base/result.hpp"

struct pcre2_real_code_8;

namespace zelto {

struct RegexOptions {
  bool caseless = false;
  std::uint32_t match_limit = 1'000'000;
  std::uint32_t depth_limit = 10'000;
};

class Regex {
 public:
  // Fails with PCRE2's message and the offset of the fault:
  // "missing closing parenthesis at offset 3".
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  // Whether the pattern matches somewhere in the subject.
  bool search(std::string_view subject) const;

  // The groups of the first match (group 0 is the whole match); a group
  // that took no part is absent. None when nothing matches.
  std::optional<std::vector<std::optional<std::string_view>>> captures(std::string_view subject) const;

 private:
  struct Free {
    void operator()(pcre2_real_code_8* code) const;
  };
  std::shared_ptr<pcre2_real_code_8> code_;
  RegexOptions options_;
};

}  // namespace zelto
