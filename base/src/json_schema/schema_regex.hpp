// The regular expressions of `pattern` and `patternProperties`, on PCRE2.
#pragma once

#include <memory>
#include <string_view>

#include "base/src/base/result.hpp"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;

namespace zelto::json_schema {

// Per-validation match state, made on the first match and reused after.
class MatchScratch {
 public:
  MatchScratch() = default;
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;
  ~MatchScratch();

 private:
  friend class SchemaRegex;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
};

class SchemaRegex {
 public:
  // Compiles with UTF and UCP, and the options that bring PCRE2 closest to
  // the ECMAScript dialect that JSON Schema names: `$` only at the very end,
  // `[^]` as any character, `\uhhhh` and `\u{h…}` escapes. The error names
  // PCRE2's reason and offset.
  static Result<SchemaRegex> compile(std::string_view pattern);

  // Whether the pattern matches somewhere in `subject` (a search, not
  // anchored). Hitting the match, depth or heap limit counts as no match, and
  // so does invalid UTF-8 where a match would need it.
  bool search(std::string_view subject, MatchScratch& scratch) const;

 private:
  struct Free {
    void operator()(pcre2_real_code_8* code) const;
  };
  std::unique_ptr<pcre2_real_code_8, Free> code_;
};

}  // namespace zelto::json_schema
