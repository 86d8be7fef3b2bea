/*
 * Replaces unwanted characters with "_", so different inputs can give the same name: "a-b" and
 * "a.b" both become the identifier "a_b".
 */
#include "runner/src/state/files/safe_names.hpp"

#include "base/src/text/utf8.hpp"

namespace zelto::files {

std::string safe_file_name(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (c == '\0' || c == '/' || c == '\\') c = '_';
  }
  return safe;
}

std::string ascii_identifier(std::string_view text) {
  std::string identifier;
  identifier.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      identifier += c;
      ++at;
      continue;
    }
    identifier += '_';
    // Stepping by the decoded length gives one "_" per character, so "é-1", four bytes long,
    // becomes "__1".
    at += text::decode_utf8_at(text, at).length;
  }
  return identifier;
}

}  // namespace zelto::files
