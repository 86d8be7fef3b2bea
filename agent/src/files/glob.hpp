// Glob patterns over "/"-separated relative paths: the find tool's patterns,
// the lines of ignore files and grep's file filter.
//
// `*` matches any run of characters other than "/", `?` one character other
// than "/", `[...]` one character of a class (never "/"; `[!...]` and `[^...]`
// negate, `a-z` ranges, `[:alpha:]` and the other POSIX names), and `**` as
// a whole path component any number of whole components, none included
// ("**/a", "a/**/b", "a/**"); a `**` inside a component acts as `*`. With
// alternation, `{a,b}` matches either side; braces nest and alternatives may
// be empty. Matching is case-sensitive and covers the whole path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto {
class Regex;
}

namespace zelto::tools {

struct GlobSyntax {
  // "\x" stands for the character x itself (ignore-file lines); otherwise a
  // backslash is an ordinary character (the find tool's patterns).
  bool backslash_escapes = false;
  // `{a,b}` alternation; otherwise braces and commas are ordinary.
  bool alternation = true;
};

// The most alternatives the braces of one pattern may expand to.
inline constexpr std::size_t kMaxGlobAlternatives = 4096;

class Glob {
 public:
  // Fails for an unclosed class or alternation, a reversed range, an unknown
  // class name and too many alternatives; the error names the pattern:
  // "error parsing glob '[a': unclosed character class; missing ']'".
  static Result<Glob> compile(std::string_view pattern, GlobSyntax syntax = {});

  // Whether the whole of `path` matches. Safe to call from several threads.
  bool matches(std::string_view path) const;

 private:
  // Shapes that cover most real patterns, answered without the regex.
  enum class Shape : std::uint8_t {
    exact,               // literal
    exact_at_any_depth,  // **/literal
    component_suffix,    // *literal, literal without "/"
    suffix_at_any_depth, // **/*literal, literal without "/"
    component_prefix,    // literal*
    inside_folder,       // literal/**
    everything,          // **
    regex,
  };
  Shape shape_ = Shape::exact;  // a default Glob matches only ""
  std::string literal_;
  std::shared_ptr<const Regex> regex_;
};

}  // namespace zelto::tools
