// Writes randomly built chat messages for an outside oracle script: for
// each, its stored text form and its value form printed compact, each
// framed as "{byte count}\n{bytes}".
//
//   chat_check_driver SEED COUNT
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "base/src/json/write.hpp"
#include "base/tests/support/oracle_frames.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/tests/support/random_chat_messages.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: chat_check_driver SEED COUNT\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  zelto::testing::RandomChatMessages random(std::stoull(argv[1]), /*ordinary_numbers=*/true);
  const std::uint64_t count = std::stoull(argv[2]);
  for (std::uint64_t i = 0; i < count; ++i) {
    const zelto::chat::Message message = random.message(i);
    zelto::testing::write_oracle_frame(zelto::chat::message_json(message));
    zelto::testing::write_oracle_frame(zelto::json::write_compact(zelto::chat::write_message_value(message)));
  }
  return 0;
}
