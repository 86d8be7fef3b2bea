/*
 * Names the read modes for test traces and cuts the position off parse faults, so that one
 * expected text fits every mode.
 */
#include "runner/tests/support/record_modes.hpp"

namespace zelto::testing {

std::string_view read_mode_name(ReadMode mode) {
  switch (mode) {
    case ReadMode::text:
      return "text";
    case ReadMode::content:
      return "content";
    case ReadMode::value:
      return "value";
  }
  return "?";
}

std::string fault_without_position(const Error& error) {
  const std::string& message = error.message();
  const auto at = message.rfind(" at line ");
  if (at == std::string::npos || message.find(" column ", at) == std::string::npos) return message;
  return message.substr(0, at);
}

}  // namespace zelto::testing
