/*
 * Reads Markdown text with an optional block of fields at its top, and offers lookups on the
 * result. Line ends are normalised before anything else, so the later steps search for "\n" alone.
 * The text is then cut into block and body, and the block is read line by line into a sorted map.
 * Reading the file is a separate step that can fail; parsing cannot.
 */
#include "agent/src/harness/front_matter.hpp"

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/files/regular_file.hpp"

namespace zelto::agent {
namespace {

std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// Builds the result in a second string, so replaced text is not searched again: '''' becomes ''
// and not '. The searched text must not be empty, or the search would match at the same place
// forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(text, at, found - at);
    out += to;
  }
  out.append(text, at);
  text = std::move(out);
}

std::string unquote(std::string_view raw) {
  // The size check keeps a lone quote from serving as both the opening and the closing one.
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    std::string value(raw.substr(1, raw.size() - 2));
    replace_all(value, "''", "'");
    return value;
  }
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string value(raw.substr(1, raw.size() - 2));
    replace_all(value, "\\\"", "\"");
    replace_all(value, "\\n", "\n");
    replace_all(value, "\\\\", "\\");
    return value;
  }
  return std::string(raw);
}

void read_block(std::string_view block, FrontMatter& out) {
  // The value that indented lines extend. Map entries do not move when others are inserted, so the
  // pointer stays valid through the loop.
  std::string* current = nullptr;
  std::size_t at = 0;
  while (at <= block.size()) {
    std::size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    const std::string_view line = block.substr(at, end - at);
    at = end + 1;
    const std::string_view trimmed = text::trim_unicode(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (current == nullptr) continue;
      // Plain values grow too: "a: x" followed by an indented y gives "x\ny". An empty value takes
      // its first line without a break before it.
      if (!current->empty()) *current += '\n';
      *current += trimmed;
      continue;
    }
    const std::size_t colon = line.find(':');
    // A line without a colon leaves the current key in place, so indented lines after it still
    // extend that key.
    if (colon == std::string_view::npos) continue;
    const std::string_view key = text::trim_unicode(line.substr(0, colon));
    std::string value = unquote(text::trim_unicode(line.substr(colon + 1)));
    if (value == ">" || value == "|") value.clear();
    auto [entry, inserted] = out.fields.insert_or_assign(std::string(key), std::move(value));
    current = &entry->second;
  }
}

}  // namespace

FrontMatter parse_front_matter(std::string_view text) {
  std::string normalised = normalise_line_ends(text);
  FrontMatter out;
  if (normalised.size() <= 2 || !normalised.starts_with("---")) {
    out.body = std::move(normalised);
    return out;
  }
  // The search starts right after the opening dashes, so "---\n---" closes at 3 with an empty
  // block. In "---\na: b\n---\ntext" it closes at 8, the block is the 5 bytes from 3, and the body
  // starts at 12 before trimming.
  const std::size_t close = normalised.find("\n---", 3);
  if (close == std::string::npos) {
    out.body = std::move(normalised);
    return out;
  }
  std::size_t rest = close + 4;
  while (rest < normalised.size() && normalised[rest] == '-') ++rest;
  read_block(std::string_view(normalised).substr(3, close - 3), out);
  out.body = std::string(text::trim_unicode(std::string_view(normalised).substr(rest)));
  return out;
}

bool front_matter_flag(const FrontMatter& front_matter, std::string_view key) {
  const std::string_view value = trimmed_field(front_matter, key);
  return value == "true" || value == "yes";
}

// The view points into the front matter's own field, so it must not outlive that object or a
// change to the field.
std::string_view trimmed_field(const FrontMatter& front_matter, std::string_view key) {
  const auto found = front_matter.fields.find(key);
  if (found == front_matter.fields.end()) return {};
  return text::trim_unicode(found->second);
}

Result<std::string> read_markdown_file(const std::filesystem::path& path) {
  std::string text = ZELTO_TRY(tools::read_regular_file(path));
  if (!json::is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  return text;
}

LoadDiagnostic cannot_read(const std::filesystem::path& path, const Error& error) {
  return {path, std::string(kCannotRead) + error.message()};
}

}  // namespace zelto::agent
