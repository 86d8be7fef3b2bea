// The plaintext of push notices.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "cli/src/records/push_notice.hpp"
#include "cli/tests/support/chat_state_printers.hpp"
#include "cli/tests/support/read_outcome.hpp"

namespace zelto::chat {
namespace {

using testing::read_as_expected;

// The two notices differ only in the subtitle, so a difference in their text or reading comes from
// that member.
const PushNotice direct{"Ada", std::nullopt, "hello there", "chat-1"};
const PushNotice group{"Ada", "Team", "hello there", "chat-1"};

TEST(PushNoticeRecord, GoldenBytes) {
  // An absent subtitle is left out of the text, unlike the note of an Inline, which is written as
  // null. The reader below takes both forms.
  EXPECT_EQ(push_notice_json(direct), R"({"title":"Ada","body":"hello there","chat_id":"chat-1"})");
  EXPECT_EQ(push_notice_json(group), R"({"title":"Ada","subtitle":"Team","body":"hello there","chat_id":"chat-1"})");
  // The writer appends: the "x" already in the string must survive, so a caller who wants the
  // notice alone has to pass an empty string.
  std::string appended = "x";
  write_push_notice_json(appended, group);
  std::string expected = "x";
  expected += push_notice_json(group);
  EXPECT_EQ(appended, expected);
}

// The array form needs all four places, with null standing for no subtitle; three elements fail by
// their count and a fifth as trailing characters. The faults call the record "Notice", and that
// spelling is part of the expected text.
TEST(PushNoticeRecord, Reader) {
  struct Case {
    std::string_view name;
    std::string_view input;
    std::optional<PushNotice> notice;  // nullopt: fails with `fault`
    std::string_view fault;
  } cases[] = {
      {"without subtitle", R"({"title":"Ada","body":"hello there","chat_id":"chat-1"})", direct, ""},
      {"subtitle null, members in any order, an unknown one",
       R"({"chat_id":"chat-1","subtitle":null,"x":{},"body":"hello there","title":"Ada"})", direct, ""},
      {"with subtitle", R"({"title":"Ada","subtitle":"Team","body":"hello there","chat_id":"chat-1"})", group, ""},
      {"an array of four", R"(["Ada",null,"hello there","chat-1"])", direct, ""},
      {"an array of four with subtitle", R"(["Ada","Team","hello there","chat-1"])", group, ""},
      {"an array of three", R"(["Ada",null,"hi"])", std::nullopt,
       "invalid length 3, expected struct Notice with 4 elements"},
      {"an array of five", R"(["Ada",null,"hi","c","x"])", std::nullopt, "trailing characters"},
      {"no chat_id", R"({"title":"Ada","body":"hi"})", std::nullopt, "missing field `chat_id`"},
      {"title twice", R"({"title":"Ada","title":"Ada","body":"hi","chat_id":"c"})", std::nullopt,
       "duplicate field `title`"},
      {"body null", R"({"title":"Ada","body":null,"chat_id":"c"})", std::nullopt,
       "invalid type: null, expected a string"},
      {"a string", R"("Ada")", std::nullopt, R"(invalid type: string "Ada", expected struct Notice)"},
  };
  // In the rows that succeed the unused fault is empty; in the others the missing notice selects
  // the failure check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(read_as_expected(read_push_notice_json(c.input), c.notice, c.fault));
  }
}

}  // namespace
}  // namespace zelto::chat
