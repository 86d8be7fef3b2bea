/*
 * Compiles schema patterns with PCRE2, set up to behave close to ECMAScript, and searches strings
 * with them. A compiled pattern owns its code, while the working memory of a match lives in a
 * scratch object that the caller passes in and can reuse across patterns. That memory is created
 * on first use, together with limits that bound each match.
 */
#include "base/src/json_schema/schema_regex.hpp"

#include <pcre2.h>

#include <fmt/format.h>

namespace zelto::json_schema {
namespace {

// Enough for any reasonable pattern over a tool argument; a pathological
// one stops here instead of holding the turn.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// Reaching this or the heap limit ends the match with a negative code, which search reports as no
// match.
constexpr std::uint32_t kDepthLimit = 100'000;
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;

}  // namespace

MatchScratch::~MatchScratch() {
  pcre2_match_data_free(data_);
  pcre2_match_context_free(context_);
}

void SchemaRegex::Free::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

Result<SchemaRegex> SchemaRegex::compile(std::string_view pattern) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // Running out of memory ends the process, whereas a bad pattern is returned as an error.
  if (context == nullptr) std::abort();
  pcre2_set_compile_extra_options(context, PCRE2_EXTRA_ALT_BSUX);
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // The options make `$` match only at the very end, not before a final newline, and let `[]`
  // stand for a class that matches nothing.
  pcre2_code* code = pcre2_compile(
      reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY |
          PCRE2_ALLOW_EMPTY_CLASS | PCRE2_ALT_BSUX,
      &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    PCRE2_UCHAR reason[256];
    pcre2_get_error_message(error_code, reason, sizeof reason);
    return fail(fmt::format("{} at offset {}", reinterpret_cast<const char*>(reason), error_offset));
  }
  SchemaRegex regex;
  regex.code_.reset(code);
  return regex;
}

bool SchemaRegex::search(std::string_view subject, MatchScratch& scratch) const {
  if (scratch.data_ == nullptr) {
    // One pair of offsets is enough, because only the fact of a match is used.
    scratch.data_ = pcre2_match_data_create(1, nullptr);
    scratch.context_ = pcre2_match_context_create(nullptr);
    if (scratch.data_ == nullptr || scratch.context_ == nullptr) std::abort();
    pcre2_set_match_limit(scratch.context_, kMatchLimit);
    pcre2_set_depth_limit(scratch.context_, kDepthLimit);
    pcre2_set_heap_limit(scratch.context_, kHeapLimitKiB);
  }
  int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       scratch.data_, scratch.context_);
  // Negative codes are no match, a limit hit or a UTF fault: all no match.
  return rc >= 0;
}

}  // namespace zelto::json_schema
