/*
 * Lays out an error as plain text, the message first and then its causes, indenting the further
 * lines of each cause.
 */
#include "cli/src/entry/error_report.hpp"

namespace zelto::cli {
namespace {

void append_indented(std::string& out, std::string_view first_prefix, std::size_t indent, std::string_view text) {
  out += first_prefix;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  out += '\n';
}

}  // namespace

std::string error_report_text(const Error& error) {
  std::string out;
  append_indented(out, "Error: ", 0, error.message());
  const auto& causes = error.causes();
  if (causes.empty()) return out;
  out += "\nCaused by:\n";
  if (causes.size() == 1) {
    append_indented(out, "    ", 4, causes.front());
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    std::string prefix = "    " + std::to_string(i) + ": ";
    // Seven is the width of "    0: ", so with a one-digit index a second line starts right under
    // the first.
    append_indented(out, prefix, 7, causes[i]);
  }
  return out;
}

}  // namespace zelto::cli
