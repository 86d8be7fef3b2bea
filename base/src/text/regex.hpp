// Regular expressions over UTF-8 text, on PCRE2.
//
// Patterns are compiled with UTF and UCP (so \d, \s and \w are Unicode-aware
// and "(?i)" folds Unicode case), JIT-compiled where the platform allows, and
// match text that is not valid UTF-8 without failing. Every match runs under
// a match limit and a depth limit, and hitting either counts as no match: a
// pathological pattern or text can cost a bounded amount of work, never hang
// the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto {

struct RegexOptions {
  // Unicode simple case folding for the whole pattern.
  bool caseless = false;
  std::uint32_t match_limit = 1'000'000;
  std::uint32_t depth_limit = 10'000;
};

class Regex {
 public:
  // Compiles `pattern`; the error names PCRE2's complaint and its offset:
  // "missing closing parenthesis at offset 3".
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  // Whether the pattern matches anywhere in `text`. Safe to call from several
  // threads at once; allocates nothing after a thread's first search.
  bool search(std::string_view text) const;

  // Bytes one of which every match holds, when PCRE2 knows such a code unit
  // for the pattern: a text with neither cannot match. They are one byte
  // twice, unless case may fold (the caseless option, or any "(?" in the
  // pattern), where they are the two cases of an ASCII letter; a unit whose
  // folding could reach bytes outside ASCII ("k" and "s" have such partners,
  // U+212A and U+017F) is not used then. Of two units the rarer in text wins.
  struct RequiredByte {
    unsigned char byte = 0;
    unsigned char other_case = 0;
    friend bool operator==(const RequiredByte&, const RequiredByte&) = default;
  };
  std::optional<RequiredByte> required_byte() const;

  // The groups of the first match (group 0 is the whole match); a group
  // that took no part is absent. None when nothing matches.
  std::optional<std::vector<std::optional<std::string_view>>> captures(std::string_view text) const;

  // A match as byte offsets into the searched text: [begin, end) of each
  // group, group 0 the whole match; a group that took no part is none.
  struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };
  using Groups = std::vector<std::optional<Span>>;

  // The first match that starts at or after `start` (a boundary or
  // lookbehind still sees the bytes before it), so that a caller walks every
  // match of a text by searching again from the end of the last one. None
  // when nothing matches or a limit is hit.
  std::optional<Groups> find(std::string_view text, std::size_t start = 0) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// `text` with every ASCII character that is not a letter, a digit or "_"
// escaped by a backslash, so that as a pattern it matches exactly itself.
std::string regex_escape(std::string_view text);

}  // namespace zelto
