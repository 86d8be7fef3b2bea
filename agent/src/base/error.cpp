/*
 * Holds an error as its outermost message followed by its causes, going inwards, and prints that
 * chain on one line or as a block on stderr.
 */
#include "agent/src/base/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace zelto {

// "not_found: x" gives "not_found", while "Not found: x" and ": x" give an empty view. The view
// points into message_, so it must not outlive the error.
std::string_view Error::code() const {
  const auto colon = message_.find(": ");
  if (colon == std::string::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = message_[i];
    const bool word = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!word) return {};
  }
  return std::string_view(message_).substr(0, colon);
}

Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

// Wrapping "b", caused by "c", in "a" makes "a" the message and "b", "c" the causes; full_text()
// then reads "a: b: c".
Error Error::context(std::string outer) && {
  Error wrapped(std::move(outer));
  wrapped.causes_.reserve(causes_.size() + 1);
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

void print_error(const Error& error) {
  std::string text = "Error: " + error.message() + "\n";
  if (!error.causes().empty()) {
    text += "\nCaused by:\n";
    for (const auto& cause : error.causes()) text += "    " + cause + "\n";
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void exit_with_error(const Error& error) {
  print_error(error);
  std::exit(1);
}

}  // namespace zelto
