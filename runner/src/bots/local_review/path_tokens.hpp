// The paths a command word names, cut and read as paths; both checks use
// this reading.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// The URL pattern, compiled once, on first use
// (a thread-safe static): an ASCII letter, then any run of ASCII letters,
// digits, "+", "." and "-", then "://", then the longest run of characters
// that are neither White_Space nor one of , ; ' " < > ( ).
// Gives the word with every match replaced by one space (leftmost matches,
// not overlapping); none when a match's scheme is "file" in any case, which
// names a local path.
std::optional<std::string> blank_urls(std::string_view word);

// The tokens of a word: blank_urls, then cut at White_Space and at each of
// " & ' ( ) , : ; < = > @ |, empty tokens skipped; then, for a word without
// URLs, the whole word (as bash passes it), the rest of a one-dash option
// after its letter ("-f../x" gives "../x") and the part after the first "="
// (each once). None as blank_urls.
std::optional<std::vector<std::string>> path_tokens(std::string_view word);

struct TokenBases {
  std::optional<std::string> home;
  // `$ZELTO_HOME` and `${ZELTO_HOME}` are read as this folder when
  // `read_zelto_home` is set (the read-only check; command sessions export
  // it), and fail when it is set and the folder is unknown.
  bool read_zelto_home = false;
  std::optional<std::string> zelto_home;
  // A token holding any other "$" fails (the folder check); otherwise it is
  // read as text (the read-only check, which looks at expansions itself).
  bool other_dollar_fails = true;
};

struct TokenPath {
  enum class Kind {
    not_a_path,  // an option with no "/" or "~" in it
    based,       // `base` joined with `rest`: an absolute, "~", $HOME or $ZELTO_HOME path
    relative,    // `rest` below the folder the command runs in
    unreadable,  // another user's home, an unknown home or variable
  };
  Kind kind = Kind::not_a_path;
  std::string base;  // absolute: "/", or the home or data folder
  std::string rest;  // relative to `base`, or to the working folder
};

// An option is read from its first "/" or "~"
// after the "-" ("-o/tmp/x" as "/tmp/x"); "~" and "~/…" are home-based
// (their leading "~" and then "/" characters stripped); "${HOME}" and
// "$HOME" as text prefixes too (so "$HOMEBREW" is home joined with
// "BREW"); any other "~…" is unreadable; then "$" (see TokenBases); "/…"
// is absolute; anything else is relative.
TokenPath read_token_path(std::string_view token, const TokenBases& bases);

}  // namespace zelto::local_review
