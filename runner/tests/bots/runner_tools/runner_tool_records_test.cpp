/*
 * Pins the text and JSON that the runner tools use to describe chats, teammates, routines and
 * plugins. The tests build their own records, some around an AppFixture and some as plain values,
 * and share only a helper that makes a plugin status. JSON is compared as one compact string, so a
 * renamed, added or dropped key fails as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::runner_tools {
namespace {

using testing::AppFixture;

// A group goes by its trimmed title, or by its members when the title is missing or blank. Only
// bot-ada is in the roster, so bot-gone is listed by its id. Both "dm" and "room" get the wording
// for a direct chat, whatever their title.
TEST(RunnerToolRecords, ChatPlaces) {
  AppFixture f;
  f.add_bot(AppFixture::sample_bot("bot-ada", "Ada"));
  struct Case {
    std::string kind;
    std::optional<std::string> title;
    std::string expected;
  };
  const Case cases[] = {
      {"group", "  ", "group \"Ada, bot-gone\""},
      {"group", std::nullopt, "group \"Ada, bot-gone\""},
      {"group", " Launch ", "group \"Launch\""},
      {"dm", "ignored", "your chat with the user"},
      {"room", std::nullopt, "your chat with the user"},
  };
  for (const auto& c : cases) {
    chat::Chat chat = AppFixture::sample_chat("chat-1", {"bot-ada", "bot-gone"});
    chat.meta.kind = c.kind;
    chat.meta.title = c.title;
    EXPECT_EQ(describe_chat_place(f.app(), chat), c.expected) << c.kind;
  }
}

// The bots go straight to teammate_record without joining the roster. Their runner ids cover three
// outcomes: this Device gives its name and online, another known Device its name and offline, and
// an unknown id "unassigned".
TEST(RunnerToolRecords, TeammateRecords) {
  AppFixture f;
  f.give_machine_record("zulu");
  f.add_device(AppFixture::sample_device("dev-far", "Far"));
  roster::Bot here = AppFixture::sample_bot("bot-1", "Ada");
  here.runner_id = f.device_id();
  roster::Bot far = AppFixture::sample_bot("bot-2", "Bo");
  far.runner_id = "dev-far";
  far.provider = "anthropic";
  far.model = "claude-x";
  far.thinking = "high";
  roster::Bot lost = AppFixture::sample_bot("bot-3", "Cy");
  lost.runner_id = "dev-unknown";
  lost.provider = "grok";  // no models in the catalog
  f.add_device(AppFixture::sample_device(f.device_id(), "zulu"));
  const chat::Chat chat = AppFixture::sample_chat("chat-1", {"bot-1", "bot-3"});

  EXPECT_EQ(json::write_compact(teammate_record(f.app(), chat, here)),
            R"({"description":"A bot for tests.","id":"bot-1","in_this_chat":true,"model":"deepseek-test",)"
            R"("name":"Ada","online":true,"provider":"deepseek","runner":"zulu","thinking":"default"})");
  EXPECT_EQ(json::write_compact(teammate_record(f.app(), chat, far)),
            R"({"description":"A bot for tests.","id":"bot-2","in_this_chat":false,"model":"claude-x",)"
            R"("name":"Bo","online":false,"provider":"anthropic","runner":"Far","thinking":"high"})");
  // bot-3 is a member of chat-1, but with no chat passed in the answer is false.
  EXPECT_EQ(json::write_compact(teammate_record(f.app(), std::nullopt, lost)),
            R"({"description":"A bot for tests.","id":"bot-3","in_this_chat":false,"model":null,)"
            R"("name":"Cy","online":false,"provider":"grok","runner":"unassigned","thinking":"default"})");
}

TEST(RunnerToolRecords, RoutineLines) {
  AppFixture f;
  const std::int64_t now = 1'700'000'000;
  // routine_next_run is given no time, so the app's clock must agree with the now passed to
  // describe_routines.
  f.clock().set_since_epoch(std::chrono::seconds(now));
  roster::Routine on;
  on.id = "rt-1";
  on.name = "Digest";
  on.prompt = "  Sum up the inbox.\n";
  on.schedule = "every 2h";
  on.is_enabled = true;
  on.enabled_at = static_cast<double>(now);
  roster::Routine paused = on;
  paused.id = "rt-2";
  paused.name = "Watch";
  paused.is_enabled = false;
  paused.schedule = "0 9 * * 1-5";
  paused.check = "const a = 1;\r\nreturn a;";

  const auto lines = describe_routines(f.app(), {on, paused}, now);
  ASSERT_EQ(lines.size(), 2u);
  const auto next = roster::routine_next_run(f.app(), on);
  ASSERT_TRUE(next.has_value());
  // Only the two ends of this line are compared, which leaves the wording of the run time open.
  EXPECT_TRUE(lines[0].starts_with("- Digest · Every 2 hours · next run ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\n  Task: Sum up the inbox.")) << lines[0];
  // "paused" stands where the next run would be. The check's CRLF becomes a plain line break, and
  // its lines are indented by four spaces.
  EXPECT_EQ(lines[1], "- Watch · Weekdays at 9:00 AM · paused\n  Task: Sum up the inbox.\n  Check:\n    const a = 1;\n    return a;");
}

roster::PluginStatus plugin(std::string id, std::string name, std::string state = "ready",
                            std::optional<std::string> source = std::nullopt) {
  roster::PluginStatus status;
  status.id = std::move(id);
  status.name = std::move(name);
  status.state = std::move(state);
  status.source = std::move(source);
  return status;
}

TEST(RunnerToolRecords, PluginLookups) {
  const std::vector<roster::PluginStatus> installed = {
      plugin("notes", "GitHub"), plugin("github", "Code host"), plugin("straße", "Street"),
      plugin("local", "Local", "ready", "mcp.json")};
  struct Case {
    std::string query;
    std::optional<std::string> found_id;
  };
  // The query is tried against ids before names, without regard to letter case. "GitHub" lowers to
  // "github" and finds the second entry by its id, although the first entry carries that very
  // name; "CODE HOST" finds the same entry by name.
  const Case cases[] = {
      {"GitHub", "github"},  // the id wins over an earlier plugin's name
      {"CODE HOST", "github"},
      {"STRASSE", std::nullopt},  // lower-casing, not case folding
      {"Straße", "straße"},
      {"nothing", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_installed_plugin(installed, c.query);
    EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.found_id) << c.query;
  }

  EXPECT_EQ(json::write_compact(marketplace_plugin_record(installed, {"github", "GitHub", "Code", true})),
            R"({"description":"Code","id":"github","installed_here":true,"name":"GitHub","signs_in":true,"status":"ready"})");
  // local is in the installed list, but its source keeps it from counting, so it gets the same
  // false and null as the unknown plugin that follows.
  EXPECT_EQ(json::write_compact(marketplace_plugin_record(installed, {"local", "Local", "L", false})),
            R"({"description":"L","id":"local","installed_here":false,"name":"Local","signs_in":false,"status":null})");
  EXPECT_EQ(json::write_compact(marketplace_plugin_record(installed, {"other", "Other", "O", false})),
            R"({"description":"O","id":"other","installed_here":false,"name":"Other","signs_in":false,"status":null})");

  const std::vector<roster::SetupPlugin> wanted = {{"slack", "Slack", ""}, {"github", "GitHub", ""},
                                                   {"drive", "Drive", ""}, {"notes", "Notes", ""}};
  // Both halves follow the order of the wanted list, so github comes before notes although notes
  // is installed first.
  const auto split = split_template_plugins(installed, wanted);
  ASSERT_EQ(split.installed_here.size(), 2u);
  EXPECT_EQ(split.installed_here[0].id, "github");
  EXPECT_EQ(split.installed_here[1].id, "notes");
  ASSERT_EQ(split.missing.size(), 2u);
  EXPECT_EQ(split.missing[0].id, "slack");
  EXPECT_EQ(split.missing[1].id, "drive");
}

// Text parts come back in message order, with thinking, tool calls and images passed over. They
// are string views, so the message has to outlive the result.
TEST(RunnerToolRecords, TextPartsAndNameStatusEntries) {
  agent::AssistantMessage reply;
  reply.content = {agent::TextPart{"one"}, agent::ThinkingPart{"hmm", std::nullopt},
                   agent::ToolCall{"c1", "read", json::Object{}}, agent::TextPart{"two"}};
  EXPECT_EQ(collect_text_parts(reply), (std::vector<std::string_view>{"one", "two"}));
  agent::UserMessage user;
  user.content = {agent::ImagePart{"AAAA", "image/png"}, agent::TextPart{"look"}};
  EXPECT_EQ(collect_text_parts(user), (std::vector<std::string_view>{"look"}));

  using Pair = std::optional<std::pair<std::string, std::string>>;
  // A string name is required, and without one there is no pair at all. A status that is missing
  // or of another type, such as the number 3, becomes an empty string.
  EXPECT_EQ(read_name_status(json::Object{{"name", "a"}, {"status", "ready"}}), Pair({"a", "ready"}));
  EXPECT_EQ(read_name_status(json::Object{{"name", "a"}, {"status", 3}}), Pair({"a", ""}));
  EXPECT_EQ(read_name_status(json::Object{{"name", "a"}}), Pair({"a", ""}));
  EXPECT_EQ(read_name_status(json::Object{{"name", 1}}), std::nullopt);
  EXPECT_EQ(read_name_status(json::Value("a")), std::nullopt);
}

}  // namespace
}  // namespace zelto::runner_tools
