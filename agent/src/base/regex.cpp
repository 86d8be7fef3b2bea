/*
 * Compiles patterns with PCRE2 and matches them against text. compile() turns a bad pattern into
 * an error with its offset; a Regex shares its compiled code with its copies. search() and
 * captures() both go through run() with a MatchState of their own, so no state of a match is kept
 * in the Regex.
 */
#include "agent/src/base/regex.hpp"

#include <pcre2.h>

#include <string>

namespace zelto {
namespace {

// Frees both parts on every way out. The PCRE2 free functions accept null, so a half-made state
// needs no special case.
struct MatchState {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  ~MatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
  }
};

// Runs one match; the return code of pcre2_match (limits and no match are
// negative).
int run(pcre2_code* code, const RegexOptions& options, std::string_view subject, MatchState& state) {
  state.data = pcre2_match_data_create_from_pattern(code, nullptr);
  state.context = pcre2_match_context_create(nullptr);
  if (state.data == nullptr || state.context == nullptr) return PCRE2_ERROR_NOMEMORY;
  pcre2_set_match_limit(state.context, options.match_limit);
  pcre2_set_depth_limit(state.context, options.depth_limit);
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, state.data,
                     state.context);
}

}  // namespace

void Regex::Free::operator()(pcre2_real_code_8* code) const { pcre2_code_free(code); }

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  // PCRE2_MATCH_INVALID_UTF lets a subject with broken UTF-8 be searched instead of failing the
  // match.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error, &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return fail(std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(offset));
  }
  Regex regex;
  regex.code_ = std::shared_ptr<pcre2_real_code_8>(code, Free{});
  regex.options_ = options;
  return regex;
}

bool Regex::search(std::string_view subject) const {
  MatchState state;
  // A reached limit or a lack of memory is also negative and so reads as no match.
  return run(code_.get(), options_, subject, state) >= 0;
}

std::optional<std::vector<std::optional<std::string_view>>> Regex::captures(std::string_view subject) const {
  MatchState state;
  const int rc = run(code_.get(), options_, subject, state);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
  const std::uint32_t pairs = pcre2_get_ovector_count(state.data);
  std::vector<std::optional<std::string_view>> groups;
  std::uint32_t groups_in_pattern = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups_in_pattern);
  // Pair 0 is the whole match. For (a)|(b) on "b" the result is "b", nullopt, "b": an unset group
  // keeps its place, so indexes match the pattern's group numbers.
  for (std::uint32_t i = 0; i <= groups_in_pattern && i < pairs; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) {
      groups.emplace_back();
    } else {
      // The views point into the caller's subject, which has to outlive them.
      groups.emplace_back(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
  }
  return groups;
}

}  // namespace zelto
