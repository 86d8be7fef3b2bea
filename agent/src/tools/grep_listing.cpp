/*
 * Cuts lines to the shown length and adds them to the listing until its text is past the byte
 * limit.
 */
#include "agent/src/tools/grep_listing.hpp"

#include "base/src/text/utf8.hpp"

namespace zelto::tools {

ShownLine shown_line(std::string_view line) {
  auto [text, cut] = truncate_line(line, kGrepLineChars);
  return {std::move(text), cut};
}

bool line_is_cut(std::string_view line) {
  // A line has no more characters than bytes, so the size test settles short ones; 400 two-byte
  // characters are not cut.
  return line.size() > kGrepLineChars && text::utf8_prefix_length(line, kGrepLineChars) < line.size();
}

void GrepListing::add(std::string_view path, std::uint64_t k, bool is_match, const ShownLine& line) {
  note(line.cut);
  if (!wants_text()) return;
  if (!text_.empty()) text_ += '\n';
  text_ += path;
  text_ += is_match ? ':' : '-';
  text_ += std::to_string(k);
  text_ += is_match ? ": " : "- ";
  text_ += line.text;
}

}  // namespace zelto::tools
