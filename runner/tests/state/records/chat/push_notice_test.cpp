// The plaintext of push notices.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "runner/src/state/records/chat/push_notice.hpp"
#include "runner/tests/support/chat_state_printers.hpp"
#include "runner/tests/support/record_modes.hpp"

namespace zelto::chat {
namespace {

using testing::expect_reads;
using testing::ReadCase;
using testing::text_only;

// Fields go in the order title, subtitle, body, chat_id. An empty subtitle is left out of the
// written text altogether, not written as null.
const PushNotice direct{"Ada", std::nullopt, "hello there", "chat-1"};
const PushNotice group{"Ada", "Team", "hello there", "chat-1"};

// Pins member order and the optional subtitle to exact bytes, so a reordered or renamed member
// fails here even if the reader would still accept it.
TEST(PushNoticeRecord, GoldenBytes) {
  EXPECT_EQ(push_notice_json(direct), R"({"title":"Ada","body":"hello there","chat_id":"chat-1"})");
  EXPECT_EQ(push_notice_json(group), R"({"title":"Ada","subtitle":"Team","body":"hello there","chat_id":"chat-1"})");
  // The string starts with "x" to show that the writer appends: clearing or overwriting its target
  // would lose that first byte.
  std::string appended = "x";
  write_push_notice_json(appended, group);
  std::string expected = "x";
  expected += push_notice_json(group);
  EXPECT_EQ(appended, expected);
}

// Whatever reads is written back and compared with one of the two texts below, so a null subtitle
// and a missing one must give the same bytes.
TEST(PushNoticeRecord, Reader) {
  constexpr std::string_view direct_text = R"({"title":"Ada","body":"hello there","chat_id":"chat-1"})";
  constexpr std::string_view group_text = R"({"title":"Ada","subtitle":"Team","body":"hello there","chat_id":"chat-1"})";
  // The positional form needs exactly four elements, with null holding the place of an absent
  // subtitle. Three fail as a short length, and a fifth fails as trailing characters. A repeated
  // title is refused even when both values are equal.
  const ReadCase cases[] = {
      {"without subtitle", direct_text, direct_text, "", text_only},
      {"subtitle null, members in any order, an unknown one",
       R"({"chat_id":"chat-1","subtitle":null,"x":{},"body":"hello there","title":"Ada"})", direct_text, "", text_only},
      {"with subtitle", group_text, group_text, "", text_only},
      {"an array of four", R"(["Ada",null,"hello there","chat-1"])", direct_text, "", text_only},
      {"an array of four with subtitle", R"(["Ada","Team","hello there","chat-1"])", group_text, "", text_only},
      {"an array of three", R"(["Ada",null,"hi"])", "", "invalid length 3, expected struct Notice with 4 elements",
       text_only},
      {"an array of five", R"(["Ada",null,"hi","c","x"])", "", "trailing characters", text_only},
      {"no chat_id", R"({"title":"Ada","body":"hi"})", "", "missing field `chat_id`", text_only},
      {"title twice", R"({"title":"Ada","title":"Ada","body":"hi","chat_id":"c"})", "", "duplicate field `title`",
       text_only},
      {"body null", R"({"title":"Ada","body":null,"chat_id":"c"})", "", "invalid type: null, expected a string",
       text_only},
      {"a string", R"("Ada")", "", R"(invalid type: string "Ada", expected struct Notice)", text_only},
  };
  // Only the text reader exists in this set, so each row is marked text_only.
  expect_reads<PushNotice>({&read_push_notice_json, nullptr, nullptr}, &write_push_notice_json, cases);
}

}  // namespace
}  // namespace zelto::chat
