#include "agent/src/text/regex.hpp"

#include <pcre2.h>

#include <string>

namespace zelto {

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* match_context = nullptr;

  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    pcre2_match_context_free(match_context);
    pcre2_code_free(code);
  }
};

Result<Regex> Regex::compile(std::string_view pattern, RegexLimits limits) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  if (!context) return fail("out of memory compiling a pattern");
  // Only LF ends a line, so "." stops at a line feed and nowhere else.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  auto compiled = std::make_shared<Compiled>();
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error_code,
                                 &error_offset, context.get());
  if (!compiled->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return fail(std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
                std::to_string(error_offset));
  }
  compiled->match_context = pcre2_match_context_create(nullptr);
  if (!compiled->match_context) return fail("out of memory compiling a pattern");
  pcre2_set_match_limit(compiled->match_context, limits.match_limit);
  pcre2_set_depth_limit(compiled->match_context, limits.depth_limit);
  return Regex(std::move(compiled));
}

bool Regex::search(std::string_view text) const {
  // Match data is per call: the compiled code and the match context are only
  // read, so concurrent searches share them safely.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
  if (!data) return false;
  // An empty view may carry no pointer at all; PCRE2 wants one.
  const char* subject = text.data() ? text.data() : "";
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(),
                             0, 0, data.get(), compiled_->match_context);
  // Negative codes are "no match" and the limit errors alike.
  return rc >= 0;
}

}  // namespace zelto
