#include "base/src/text/regex.hpp"

#include <pcre2.h>

#include <string>

namespace zelto {

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  pcre2_match_context* match_context = nullptr;
  std::optional<Regex::RequiredByte> required_byte;

  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() {
    pcre2_match_context_free(match_context);
    pcre2_code_free(code);
  }
};

namespace {

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

// One pair of offsets is all search() reads, and a match data of one pair
// serves every pattern (a match with more groups just reports 0), so each
// thread keeps one for all its searches.
pcre2_match_data* thread_match_data() {
  thread_local MatchData data(pcre2_match_data_create(1, nullptr), &pcre2_match_data_free);
  return data.get();
}

// Bytes from common to rare in source and prose; any byte not listed is
// rarer than all of them.
constexpr std::string_view kCommonBytes =
    " etaoinsrhldcumfpgwybvkxjqz\n\t_.,;:()=\"'/-0123456789ETAOINSRHLDCUMFPGWYBVKXJQZ";

std::size_t rarity(unsigned char byte) {
  const std::size_t at = kCommonBytes.find(static_cast<char>(byte));
  return at == std::string_view::npos ? kCommonBytes.size() : at;
}

char flip_ascii_case(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

// The unit as bytes to look for, or none when folding could take it
// outside ASCII.
std::optional<Regex::RequiredByte> as_required(unsigned char unit, bool may_fold) {
  if (!may_fold) return Regex::RequiredByte{unit, unit};
  const char c = static_cast<char>(unit);
  if (unit >= 0x80 || c == 'k' || c == 'K' || c == 's' || c == 'S') return std::nullopt;
  return Regex::RequiredByte{unit, static_cast<unsigned char>(flip_ascii_case(c))};
}

// The first or the last code unit every match holds, the rarer one.
std::optional<Regex::RequiredByte> find_required_byte(const pcre2_code* code, bool may_fold) {
  std::optional<Regex::RequiredByte> best;
  auto consider = [&](std::uint32_t type_info, std::uint32_t unit_info) {
    std::uint32_t type = 0;
    std::uint32_t unit = 0;
    if (pcre2_pattern_info(code, type_info, &type) != 0 || type != 1) return;
    if (pcre2_pattern_info(code, unit_info, &unit) != 0) return;
    const auto candidate = as_required(static_cast<unsigned char>(unit), may_fold);
    if (candidate && (!best || rarity(candidate->byte) > rarity(best->byte))) best = candidate;
  };
  consider(PCRE2_INFO_FIRSTCODETYPE, PCRE2_INFO_FIRSTCODEUNIT);
  consider(PCRE2_INFO_LASTCODETYPE, PCRE2_INFO_LASTCODEUNIT);
  return best;
}

int run_match(const pcre2_code* code, pcre2_match_context* context, std::string_view text,
              pcre2_match_data* data, std::size_t start = 0) {
  // An empty view may carry no pointer at all; PCRE2 wants one.
  const char* subject = text.data() ? text.data() : "";
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), start, 0, data, context);
}

// Groups a thread's shared match data holds; a pattern with more takes a
// match data of its own.
constexpr std::uint32_t kSharedGroupPairs = 10;

pcre2_match_data* thread_group_match_data() {
  thread_local MatchData data(pcre2_match_data_create(kSharedGroupPairs, nullptr), &pcre2_match_data_free);
  return data.get();
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  if (!context) return fail("out of memory compiling a pattern");
  // Only LF ends a line, so "." stops at a line feed and nowhere else.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);

  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  auto compiled = std::make_shared<Compiled>();
  // An empty view may carry no pointer at all; PCRE2 wants one.
  const char* text = pattern.data() ? pattern.data() : "";
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), pattern.size(), flags, &error_code,
                                 &error_offset, context.get());
  if (!compiled->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error_code, buffer, sizeof buffer);
    return fail(std::string(reinterpret_cast<const char*>(buffer)) + " at offset " +
                std::to_string(error_offset));
  }
  // Without JIT support (or memory for it) the interpreter runs the same
  // pattern, so a failure here only costs speed.
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
  // PCRE2 reports these units without saying whether they fold case, so
  // any way folding could be on counts: the option, or a "(?" that could
  // switch it on inside the pattern.
  const bool may_fold = options.caseless || pattern.find("(?") != std::string_view::npos;
  compiled->required_byte = find_required_byte(compiled->code, may_fold);
  compiled->match_context = pcre2_match_context_create(nullptr);
  if (!compiled->match_context) return fail("out of memory compiling a pattern");
  pcre2_set_match_limit(compiled->match_context, options.match_limit);
  pcre2_set_depth_limit(compiled->match_context, options.depth_limit);
  return Regex(std::move(compiled));
}

bool Regex::search(std::string_view text) const {
  pcre2_match_data* data = thread_match_data();
  if (!data) return false;
  // Negative codes are "no match" and the limit errors alike.
  return run_match(compiled_->code, compiled_->match_context, text, data) >= 0;
}

std::optional<Regex::RequiredByte> Regex::required_byte() const { return compiled_->required_byte; }

std::optional<std::vector<std::optional<std::string_view>>> Regex::captures(std::string_view text) const {
  MatchData data(pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
  if (!data) return std::nullopt;
  if (run_match(compiled_->code, compiled_->match_context, text, data.get()) < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
  std::uint32_t groups_in_pattern = 0;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &groups_in_pattern);
  std::vector<std::optional<std::string_view>> groups;
  for (std::uint32_t i = 0; i <= groups_in_pattern && i < pairs; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) {
      groups.emplace_back();
    } else {
      groups.emplace_back(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
  }
  return groups;
}

std::optional<Regex::Groups> Regex::find(std::string_view text, std::size_t start) const {
  if (start > text.size()) return std::nullopt;
  std::uint32_t groups_in_pattern = 0;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &groups_in_pattern);
  MatchData own(nullptr, &pcre2_match_data_free);
  pcre2_match_data* data = nullptr;
  if (groups_in_pattern < kSharedGroupPairs) {
    data = thread_group_match_data();
  } else {
    own.reset(pcre2_match_data_create_from_pattern(compiled_->code, nullptr));
    data = own.get();
  }
  if (!data) return std::nullopt;
  if (run_match(compiled_->code, compiled_->match_context, text, data, start) < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Groups groups;
  groups.reserve(groups_in_pattern + 1);
  for (std::uint32_t i = 0; i <= groups_in_pattern; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) {
      groups.emplace_back();
    } else {
      groups.emplace_back(Span{ovector[2 * i], ovector[2 * i + 1]});
    }
  }
  return groups;
}

std::string regex_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '_';
    // A backslash before an ASCII non-alphanumeric always means the
    // character itself; control characters stay raw (PCRE2 takes them so).
    if (!plain && byte >= 0x20 && byte != 0x7F) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace zelto
