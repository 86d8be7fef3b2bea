// Front matter: the block of simple "key: value" lines that may open a
// Markdown file between two "---" lines, read the forgiving way (nothing in
// the block is an error; lines that do not fit are ignored).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::agent {

struct FrontMatter {
  // The text after the block, trimmed; the whole text (line ends
  // normalised, not trimmed) when there is no block.
  std::string body;
  // Ordered by key, byte for byte; a later line of a key replaces an
  // earlier one.
  std::map<std::string, std::string, std::less<>> fields;
  friend bool operator==(const FrontMatter&, const FrontMatter&) = default;
};

// One problem met while loading templates or skills.
struct LoadDiagnostic {
  std::filesystem::path path;
  std::string message;  // lower case
  friend bool operator==(const LoadDiagnostic&, const LoadDiagnostic&) = default;
};

// Line ends become "\n" first. The block opens only with "---" at the very
// first byte of a text longer than two bytes, and closes at the next "\n---"
// (further dashes on that line are skipped). Values in single quotes take
// '' as ', values in double quotes take \" then \n then \\; a value of ">"
// or "|" starts a block value filled by the indented lines that follow,
// joined with "\n". "#" lines are comments.
FrontMatter parse_front_matter(std::string_view text);

// Whether the key's value, trimmed, is exactly "true" or "yes".
bool front_matter_flag(const FrontMatter& front_matter, std::string_view key);

// The field trimmed, or the empty text when it is missing.
std::string_view trimmed_field(const FrontMatter& front_matter, std::string_view key);

inline constexpr std::string_view kCannotRead = "cannot read: ";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// A template or skill file read whole as UTF-8 text; fails with the
// system's error text, or kNotUtf8.
Result<std::string> read_markdown_file(const std::filesystem::path& path);

// The diagnostic of a file read_markdown_file refused.
LoadDiagnostic cannot_read(const std::filesystem::path& path, const Error& error);

}  // namespace zelto::agent
