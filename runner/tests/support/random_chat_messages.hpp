// Randomly built chat messages for round-trip tests and outside checks:
// every body kind, optional members present and absent, texts with
// non-ASCII and control characters. The same seed gives the same messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "base/src/json/value.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::testing {

class RandomChatMessages {
 public:
  // With `ordinary_numbers`, every float is 0 or has a decimal exponent in
  // [-4, 15] (timestamps of these decades), whose shortest form other JSON
  // writers lay out the same way; otherwise any finite double.
  explicit RandomChatMessages(std::uint64_t seed, bool ordinary_numbers = false);

  // A message whose body is of kind `body_kind` (0 text … 4 permission).
  chat::Message message(std::size_t body_kind);

  std::string text();
  chat::Attachment attachment();
  chat::CommandRun command_run();
  json::Value any_value(int depth = 0);

 private:
  bool coin() { return (engine_() & 1) != 0; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(engine_() % n); }
  std::optional<std::string> maybe_text();
  double number();
  chat::Body body(std::size_t kind);

  std::mt19937_64 engine_;
  bool ordinary_numbers_;
};

}  // namespace zelto::testing
