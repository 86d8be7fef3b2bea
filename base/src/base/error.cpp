/*
 * Builds the cause chain of an error and turns it into text. Wrapping with context puts the old
 * message at the front of the chain, while caused_by appends at its end, so the order stays
 * outermost to root. The report functions walk that chain in order, and exit_with_error prints
 * before it ends the process.
 */
#include "base/src/base/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace zelto {

std::string_view Error::code() const {
  const auto colon = message_.find(": ");
  if (colon == std::string::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = message_[i];
    // A digit counts only after the first character: "e2_x: y" gives "e2_x", "2x: y" gives
    // nothing.
    const bool word = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!word) return {};
  }
  // The view points into message_, so it must not outlive this Error.
  return std::string_view(message_).substr(0, colon);
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

Error Error::context(std::string outer) && {
  Error wrapped(std::move(outer));
  wrapped.causes_.reserve(causes_.size() + 1);
  // The old message goes in ahead of its own causes: "b" caused by "c", wrapped in "a", gives
  // causes "b", "c".
  wrapped.causes_.push_back(std::move(message_));
  for (auto& cause : causes_) wrapped.causes_.push_back(std::move(cause));
  return wrapped;
}

Error& Error::caused_by(std::string cause) {
  causes_.push_back(std::move(cause));
  return *this;
}

std::string Error::full_text() const {
  std::string text = message_;
  for (const auto& cause : causes_) {
    text += ": ";
    text += cause;
  }
  return text;
}

namespace {

// Writes one cause after its lead ("    " alone, or "    0: " when numbered);
// its further lines are indented to line up with the first.
void append_cause(std::string& out, std::string_view cause, std::string_view lead, std::size_t indent) {
  out += lead;
  std::size_t start = 0;
  while (true) {
    const auto end = cause.find('\n', start);
    // On the last line `end` is npos, and substr cuts the oversized count to what remains.
    out.append(cause.substr(start, end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    out.append(indent, ' ');
    start = end + 1;
  }
  out += '\n';
}

}  // namespace

std::string error_report(const Error& error) {
  std::string text = "Error: " + error.message() + "\n";
  const auto& causes = error.causes();
  if (causes.empty()) return text;
  text += "\nCaused by:\n";
  if (causes.size() == 1) {
    append_cause(text, causes.front(), "    ", 4);
    return text;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    std::string lead = std::to_string(i);
    // Index 10 gets three spaces; five columns plus ": " make the indent of 7. The size test keeps
    // the unsigned subtraction from wrapping.
    lead.insert(0, lead.size() < 5 ? 5 - lead.size() : 0, ' ');
    append_cause(text, causes[i], lead + ": ", 7);
  }
  return text;
}

void print_error(const Error& error) {
  const std::string text = error_report(error);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void exit_with_error(const Error& error) {
  print_error(error);
  std::exit(1);
}

}  // namespace zelto
