// Randomly built messages of every body kind come back equal through every
// reader, and their stored text comes back byte for byte.
#include <gtest/gtest.h>

#include "base/src/json/document.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/tests/support/chat_printers.hpp"
#include "runner/tests/support/message_readers.hpp"
#include "runner/tests/support/random_chat_messages.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using namespace zelto::testing;

using testing::message_readers;

TEST(ChatRoundTrip, RandomMessagesOfEveryKind) {
  RandomChatMessages random(20240611);
  for (std::size_t i = 0; i < 2500; ++i) {
    const Message message = random.message(i);
    const std::string text = message_json(message);
    SCOPED_TRACE(text);
    for (ReadMode mode : all_read_modes) {
      const Result<Message> back = read_in_mode(mode, message_readers, text);
      ASSERT_TRUE(back.ok()) << read_mode_name(mode) << ": " << back.error().message();
      ASSERT_EQ(*back, message) << read_mode_name(mode);
      ASSERT_EQ(message_json(*back), text) << read_mode_name(mode);
    }
    const json::Value value = write_message_value(message);
    const Result<Message> from_value = read_message_value(value);
    ASSERT_TRUE(from_value.ok()) << from_value.error().message();
    ASSERT_EQ(*from_value, message);
    // The value tree is the parsed text with its members ordered by name.
    ASSERT_EQ(value, json::parse(text).value());
  }
}

}  // namespace
}  // namespace zelto::chat
