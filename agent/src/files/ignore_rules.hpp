// The rules of one ignore file (".gitignore", ".ignore", a repository's
// "info/exclude", the user's global Git ignore file), read as Git reads them.
//
// Blank lines and lines starting with "#" say nothing; trailing spaces are
// dropped unless escaped with "\"; "\" makes the next character ordinary
// ("\#", "\!", "\ "); a leading "!" re-includes what an earlier line
// excluded; a trailing "/" makes the line match folders only; a line with a
// "/" at its start or in its middle matches paths relative to the file's
// folder, any other line matches the last component at any depth. Of the
// lines that match, the last one decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "agent/src/files/glob.hpp"

namespace zelto::tools {

enum class IgnoreMatch : std::uint8_t {
  none,       // no line matches
  ignore,     // the deciding line excludes
  whitelist,  // the deciding line is a "!" line
};

class IgnoreRules {
 public:
  IgnoreRules() = default;

  // The lines of a file's text (LF or CRLF ends, an optional UTF-8 byte
  // order mark). A line that does not compile as a glob never matches, as
  // in Git, and is dropped.
  static IgnoreRules parse(std::string_view text, GlobSyntax syntax = {.backslash_escapes = true, .alternation = false});

  // Adds one line; gives whether it holds a rule (false for a blank line or
  // a comment), or the glob's error.
  Result<bool> add_line(std::string_view line, GlobSyntax syntax);

  // `path` is relative to the file's folder, "/"-separated, without a
  // trailing "/"; `is_folder` tells whether it names a folder.
  IgnoreMatch match(std::string_view path, bool is_folder) const;

  bool empty() const { return rules_.empty(); }
  std::size_t size() const { return rules_.size(); }
  // How many "!" lines there are.
  std::size_t whitelist_count() const { return whitelists_; }

 private:
  struct Rule {
    Glob glob;
    bool negated = false;      // "!" line
    bool folders_only = false; // trailing "/"
    bool basename_only = false; // no "/" left in the pattern
  };
  std::vector<Rule> rules_;
  std::size_t whitelists_ = 0;
};

}  // namespace zelto::tools
