// Error values: expected failures travel as values, never as exceptions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// A user-facing failure: a whole-sentence message, optionally led by a
// machine-readable code ("bad_request: Missing id"), and a chain of causes
// from the outermost context down to the root failure.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The outermost message, as shown after "Error: ".
  const std::string& message() const { return message_; }

  // The code before the first colon when the message starts with a
  // snake_case word followed by ": ", else empty.
  std::string_view code() const;

  // The messages of the causes, outermost first (not including message()).
  const std::vector<std::string>& causes() const { return causes_; }

  // Wraps this error: `outer` becomes the message and the current message
  // (with its causes) moves into the chain below it.
  Error context(std::string outer) const&;
  Error context(std::string outer) &&;

  // Adds a root cause below the current chain.
  Error& caused_by(std::string cause);

  // The message followed by the causes, joined with ": ".
  std::string full_text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// A command's failure as it is reported: "Error: {message}", then, when there
// are causes, a blank line, "Caused by:" and the causes, one per line after
// four spaces, or numbered from 0 in a field of five ("    0: ") when there
// are several; a cause's further lines are indented to line up. Ends with a
// line break.
std::string error_report(const Error& error);

// Writes error_report(error) to standard error.
void print_error(const Error& error);

// print_error, then exit with code 1.
[[noreturn]] void exit_with_error(const Error& error);

}  // namespace zelto
