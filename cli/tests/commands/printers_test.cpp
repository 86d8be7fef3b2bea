/*
 * Pins the plain-text provider and chat lists character by character, together with two helpers:
 * column padding and the choice of a group's default bot. The provider tests feed JSON straight to
 * the printer, while the chat tests first fill an app fixture with bots and chats and then print
 * the whole app. Padding shows up in both lists as runs of spaces, so a change to a column's width
 * breaks their golden texts too. The default bot rule shows up in the chat list as the "(owner)"
 * mark.
 */
#include <gtest/gtest.h>

#include "base/tests/support/json_text.hpp"
#include "base/src/text/columns.hpp"
#include "runner/src/state/jobs/group_default_bot.hpp"
#include "cli/src/commands/chat_list.hpp"
#include "cli/src/commands/provider_list.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::commands {
namespace {

using testing::AppFixture;

using testing::json_value;

TEST(ProviderListText, LinesOfBuiltInAndCustomProviders) {
  struct Case {
    const char* name;
    const char* providers;
    const char* expected;
  };
  // The kind column is at least ten characters wide plus one space, so "deepseek" gets three
  // spaces; "custom:local-fake" has 17 characters and moves every detail to column 18. Five model
  // ids are shown and the rest are counted, so eight models end in "and 3 more" and exactly five
  // have no tail. Missing fields keep their separators. An array element that is no object still
  // gives a blank line, but a value that is no array gives no text at all.
  const Case cases[] = {
      {"built-in", R"([{"kind":"deepseek","is_connected":true,"detail":"Connected"}])", "deepseek   Connected\n"},
      {"long kind is not cut", R"([{"kind":"opencode-go","detail":"x"}])", "opencode-go x\n"},
      {"custom with eight models",
       R"([{"kind":"custom:local","name":"Local","api":"chat-completions","detail":"Connected",
            "models":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"},{"id":"f"},{"id":"g"},{"id":"h"}]}])",
       "custom:local Local · chat-completions · Connected · a, b, c, d, e, and 3 more\n"},
      {"custom with five models has no tail",
       R"([{"kind":"custom:x","name":"X","api":"responses","detail":"D",
            "models":[{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"}]}])",
       "custom:x   X · responses · D · a, b, c, d, e\n"},
      {"custom without models", R"([{"kind":"custom:y","name":"Y","api":"messages","detail":"D"}])",
       "custom:y   Y · messages · D · \n"},
      {"models without ids are skipped", R"([{"kind":"custom:z","name":"Z","models":[{"name":"n"},{"id":"m"},5]}])",
       "custom:z   Z ·  ·  · m\n"},
      {"odd fields read as empty", R"([{"kind":7,"detail":null}, 3])", "           \n           \n"},
      {"two lines in order", R"([{"kind":"grok","detail":"G"},{"kind":"chatgpt","detail":"C"}])",
       "grok       G\nchatgpt    C\n"},
      {"a long custom kind widens the column for every line",
       R"([{"kind":"deepseek","detail":"A"},{"kind":"custom:local-fake","name":"L","api":"messages","detail":"B"}])",
       "deepseek          A\ncustom:local-fake L · messages · B · \n"},
      {"null", "null", ""},
      {"an object", R"({"kind":"deepseek","detail":"x"})", ""},
      {"empty list", "[]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(provider_list_text(json_value(c.providers)), c.expected) << c.name;
}

TEST(TextColumns, PadsByCharactersAndNeverCuts) {
  EXPECT_EQ(text::char_count("Grüße"), 5u);
  // "Grüße" has five characters but seven bytes in UTF-8, so padding by bytes would add nothing
  // here instead of two spaces.
  EXPECT_EQ(text::pad_right("Grüße", 7), "Grüße  ");
  EXPECT_EQ(text::pad_right("longer", 3), "longer");
  // A byte that is not valid UTF-8 counts as one character. The literal is split because "\xffa"
  // would be read as one longer hex escape.
  EXPECT_EQ(text::char_count("\xff" "a"), 2u);
}

TEST(GroupChatDefaultBot, OwnerWhileAMemberElseTheFirstBot) {
  struct Case {
    const char* name;
    std::string kind;
    std::vector<std::string> bots;
    std::optional<std::string> owner;
    std::optional<std::string> expected;
  };
  // The owner counts only while still among the group's bots: "c" is not in {a, b}, so "a" takes
  // over. A direct chat has no default bot, even when its owner is a member.
  const Case cases[] = {
      {"chosen owner", "group", {"a", "b"}, "b", "b"},
      {"no owner", "group", {"a", "b"}, std::nullopt, "a"},
      {"owner who left", "group", {"a", "b"}, "c", "a"},
      {"no bots", "group", {}, "c", std::nullopt},
      {"direct chat", "dm", {"a"}, "a", std::nullopt},
  };
  for (const Case& c : cases) {
    chat::ChatMeta meta;
    meta.kind = c.kind;
    meta.bot_ids = c.bots;
    meta.owner_bot_id = c.owner;
    EXPECT_EQ(jobs::group_chat_default_bot(meta), c.expected) << c.name;
  }
}

// Builds a group on top of the sample chat. Left without an owner, it lets a test see the first
// bot stand in as "(owner)".
chat::Chat group(std::string id, std::optional<std::string> title, std::vector<std::string> bots,
                 std::optional<std::string> owner = std::nullopt) {
  chat::Chat chat = AppFixture::sample_chat(id, std::move(bots));
  chat.meta.kind = "group";
  chat.meta.title = std::move(title);
  chat.meta.owner_bot_id = std::move(owner);
  return chat;
}

TEST(ChatListText, NoChats) {
  AppFixture f;
  EXPECT_EQ(chat_list_text(f.app()), "No chats yet.\n");
}

TEST(ChatListText, GroupsFirstThenByLowerCasedTitleKeepingTies) {
  AppFixture f;
  f.add_bot(AppFixture::sample_bot("b1", "Ada"));
  f.add_bot(AppFixture::sample_bot("b2", "Bea"));
  f.add_chat(AppFixture::sample_chat("dm-1", {"b1"}));
  f.add_chat(group("g-zed", "  zed  ", {"b1", "b2"}, "b2"));
  // No bot "gone" is ever added, so the list has no name for it and shows the id.
  f.add_chat(group("g-Alpha", "Alpha", {"b1", "gone"}));
  f.add_chat(group("g-alpha", "alpha", {"b2"}));
  f.add_chat(group("g-blank", "   ", {"b2", "b1"}));
  // Titles are trimmed and compared in lower case, so "Alpha" and "alpha" tie and g-Alpha stays in
  // front. A blank title is replaced by the bots' names, and g-blank sorts as "bea, ada", between
  // alpha and zed. The direct chat comes last although its title "Ada" would sort first.
  EXPECT_EQ(chat_list_text(f.app()),
            "  g-Alpha  Alpha     Ada (owner), gone\n"
            "  g-alpha  alpha     Bea (owner)\n"
            "  g-blank  Bea, Ada  Bea (owner), Ada\n"
            "  g-zed    zed       Ada, Bea (owner)\n"
            "  dm-1     Ada       direct chat\n");
}

TEST(ChatListText, TitleColumnIsCappedAndALongTitlePushesItsDetail) {
  AppFixture f;
  f.add_bot(AppFixture::sample_bot("b1", "Ada"));
  const std::string long_title(40, 'x');
  f.add_chat(group("g1", long_title, {"b1"}));
  f.add_chat(group("g2", "Short", {"b1"}));
  // The title column stops growing at 32 characters: "Short" is 5 and gets 27 spaces. The
  // 40-character title is printed whole and moves only its own detail.
  const std::string padded_short = "Short" + std::string(27, ' ');
  EXPECT_EQ(chat_list_text(f.app()), "  g2  " + padded_short + "  Ada (owner)\n" + "  g1  " + long_title +
                                         "  Ada (owner)\n");
}

TEST(ChatListText, NamesABotSetReachTheTerminalEscaped) {
  AppFixture f;
  // OSC 52 (sets the clipboard), then clear-screen and a window title.
  f.add_bot(AppFixture::sample_bot("b1", "Ada\x1b]52;c;ZWNobyBoaQ==\x07"));
  f.add_bot(AppFixture::sample_bot("b2", "Bea\x1b[2J\x1b]0;owned\x07\n"));
  f.add_chat(AppFixture::sample_chat("dm-1", {"b1"}));
  f.add_chat(group("g1", "Team\x9b", {"b1", "b2"}, "b1"));
  const std::string text = chat_list_text(f.app());
  // The raw bytes must be missing from the whole text, because Ada's name is printed twice: as the
  // direct chat's title and as a member of the group. 0x9b matters by itself, since some terminals
  // read it as the start of a control sequence, like ESC followed by "[".
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x9b'), std::string::npos) << text;
  // Control characters become visible escapes and the printable rest of the sequence stays as
  // plain text. The line feed turns into a backslash and an n, so a name cannot start a new row.
  EXPECT_NE(text.find("Ada\\u{1b}]52;c;ZWNobyBoaQ==\\u{7} (owner), Bea\\u{1b}[2J\\u{1b}]0;owned\\u{7}\\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Team\\x{9b}"), std::string::npos) << text;
}

}  // namespace
}  // namespace zelto::commands
