/*
 * Checks how bots are created and edited through tool calls, and how a requested provider, model
 * and thinking level turn into the stored choice. Arguments go in as JSON text, run against the
 * fixture's app and context, and come back as one string holding either the failure or the answer
 * with its details. The roster is then read under its lock to confirm what was really stored. The
 * model tests call the resolver directly with a starting choice, since its result depends on what
 * the bot had before. Table cases share one app, so earlier rows can shape what later rows see.
 */
#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "runner/src/bots/runner_tools/bot_model_choice.hpp"
#include "runner/src/bots/runner_tools/bot_profile_tools.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/tests/bots/runner_tools/runner_tool_fixture.hpp"

namespace zelto::runner_tools {
namespace {

// Adds to the shared fixture what these tests need: custom providers, one-string outcomes and
// roster lookups. The calls run with the fixture's context, so a test changes the caller's
// surroundings by setting fields such as context.chat_id before the call.
class BotProfileTools : public RunnerToolFixture {
 protected:
  // A custom provider "custom:many" with models m0 … m{count-1}, none of
  // which the catalog knows (so none has levels).
  void add_custom_provider(std::string id, std::string name, std::vector<std::string> model_ids) {
    // The edit happens inside the lock callback because the credentials are shared app state.
    // emplace keeps an entry that is already there, so adding the same id twice in one test would
    // leave the first provider in place.
    app().credentials.record.with_lock([&](credentials::Credentials& stored) {
      credentials::CustomProvider provider;
      provider.name = name;
      provider.base_url = "http://127.0.0.1:1";
      for (auto& model : model_ids) provider.models.push_back(roster::CustomModel{model, std::nullopt});
      stored.custom.emplace(std::move(id), std::move(provider));
    });
  }

  // Folds both results into one comparable string. A success reads as the text, " | " and the
  // compact JSON details, so a single comparison covers what the bot reads as well as the
  // structured part. The details are dereferenced only after the failure branch has returned.
  std::string outcome(agent::ToolOutput out) {
    if (!out.ok()) return "failed: " + out.error().full_text();
    return text_of(*out) + " | " + json::write_compact(out->details.get());
  }

  std::string create(std::string_view args) { return outcome(create_bot(arguments(args), context)); }
  std::string edit(std::string_view args) { return outcome(edit_bot(arguments(args), context)); }

  // Compares names exactly, case included, and returns a copy, so the caller can use it after the
  // lock is released. When no bot matches it returns a default Bot, which is why a test should
  // check that the id is not empty before relying on the other fields.
  roster::Bot bot_named(std::string_view name) {
    return app().roster.state.with_lock([&](const roster::RosterState& s) {
      for (const auto& bot : s.bots) {
        if (bot.name == name) return bot;
      }
      return roster::Bot{};
    });
  }
};

// Pins the index to fixed values, since a change in hashing or lower-casing would give bots
// another look for the same name. Worked for "Bo": the bytes of "bo" are 98 and 111, so 7 * 31 +
// 98 = 315, then 315 * 31 + 111 = 9876, and 9876 % 8 = 4. The non-ASCII names need full Unicode
// lower-casing before the UTF-8 bytes are hashed; "İ", for one, becomes two code points.
TEST_F(BotProfileTools, LookIndexMatchesPython) {
  // Made with python3: h = 7; h = (h * 31 + byte) & 0xffffffff over
  // name.lower().encode(); h % 8.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"Ada", 7},      {"ADA", 7},      {"Zed", 2},     {"Reviewer", 4}, {"İstanbul", 6},
      {"Straße", 2},   {"ΣΊΣΥΦΟΣ", 1}, {"Ünïcode", 7}, {"Bo", 4},       {"Writer", 2},
      {"ǅemal", 1},    {"ẞig", 1},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(bot_look_index(name), index) << name;
}

TEST_F(BotProfileTools, CreateBotRefusals) {
  // The order matters, as the refusal lists the providers in exactly this order. No custom
  // provider is added in this test, so none follows grok.
  const std::string ids = "deepseek, anthropic, opencode, opencode-go, chatgpt, grok";
  struct Case {
    std::string arguments;
    std::string failure;
  };
  // The name is reduced before it is checked: "@@" and two blanks both count as missing.
  // Duplicates are found without regard to case, so BO collides with Bo, and the message repeats
  // the spelling that was passed. The provider id is not trimmed, hence the double space before
  // deepseek in the expected text.
  const Case cases[] = {
      {R"({"name":"Zed"})", "name and description are required"},
      {R"({"name":"@@","description":"d"})", "name and description are required"},
      {R"({"name":"  ","description":"d"})", "name and description are required"},
      {R"({"name":")" + std::string(25, 'a') + R"(","description":"d"})", "Keep the name under 24 characters"},
      {R"({"name":"BO","description":"d"})", "A bot named BO already exists. Pick another name or use message_bot."},
      {R"({"name":"Zed","description":"d","provider":" deepseek"})",
       "Unknown provider  deepseek. Use one of: " + ids + "."},
      {R"({"name":"Zed","description":"d","model":"nope","provider":"anthropic"})",
       "Anthropic has no model nope. Use one of: claude-test (Claude Test); or default, which is Claude Test."},
      {R"({"name":"Zed","description":"d","thinking":"hot"})", "Unknown thinking level: hot"},
  };
  for (const auto& c : cases) EXPECT_EQ(create(c.arguments), "failed: " + c.failure) << c.arguments;
  // Only the two bots of the fixture may remain, which shows that the refusals happen before
  // anything is added to the roster.
  const std::size_t bots = app().roster.state.with_lock([](const roster::RosterState& s) { return s.bots.size(); });
  EXPECT_EQ(bots, 2u);
}

TEST_F(BotProfileTools, CreateBotInADirectChat) {
  // This is the longest accepted name, as 25 characters are refused above. The "é" takes two
  // bytes, so a limit counted in bytes would turn this name away.
  const std::string name24 = "Zé" + std::string(22, 'd');  // 24 characters, 25 bytes
  // The "@" before the name and the blanks around the description and workdir must be gone from
  // the stored bot.
  const std::string answer = create(R"({"name":"@)" + name24 + R"(","description":" Reviews code. ","workdir":" /srv/x "})");
  const roster::Bot made = bot_named(name24);
  // The id is made during the call, so the expected answer can only be built from the stored bot.
  // Stopping here on an empty id avoids a row of misleading failures below.
  ASSERT_FALSE(made.id.empty()) << answer;
  EXPECT_EQ(answer, "Created " + name24 + " (id " + made.id + ") on zulu with their own direct chat. To work with them "
                    "together, the user can add them to a group chat. | " +
                        R"({"bot_id":")" + made.id + R"(","summary":"Created )" + name24 + R"("})");
  // Symbol and accent come from the same table entry, picked by the name alone, so the look can be
  // worked out again from the name.
  const BotLook look = bot_looks[bot_look_index(name24)];
  EXPECT_EQ(made.symbol_name, look.symbol_name);
  EXPECT_EQ(made.accent, look.accent);
  EXPECT_EQ(made.description, "Reviews code.");
  EXPECT_EQ(made.workdir, std::optional<std::string>("/srv/x"));
  EXPECT_EQ(made.provider, "deepseek");  // the caller's
  EXPECT_EQ(made.model, std::nullopt);
  EXPECT_EQ(made.runner_id, f.device_id());
  EXPECT_TRUE(made.id.starts_with("bot-"));

  // Model and thinking match without regard to case, but the stored values are the known spellings
  // "deepseek-test" and "high". Naming them also adds a sentence to the answer saying what the new
  // bot runs.
  const std::string with_model = create(R"({"name":"Mo","description":"d","model":"DEEPSEEK-TEST","thinking":"High"})");
  const roster::Bot mo = bot_named("Mo");
  EXPECT_EQ(mo.model, std::optional<std::string>("deepseek-test"));
  EXPECT_EQ(mo.thinking, std::optional<std::string>("high"));
  EXPECT_TRUE(with_model.find("group chat. They run DeepSeek Test on DeepSeek, thinking high. |") != std::string::npos)
      << with_model;
}

TEST_F(BotProfileTools, CreateBotJoinsASmallGroup) {
  for (const char* id : {"bot-c", "bot-d", "bot-e"}) add_teammate(id, id);
  // Five bots leave room for a sixth, while a group of six is full. bot-x is not added as a
  // teammate here, yet it takes up a place, so the limit goes by the ids listed in the chat.
  f.add_chat(testing::AppFixture::sample_chat("group-5", {"bot-ada", "bot-bo", "bot-c", "bot-d", "bot-e"}));
  f.add_chat(testing::AppFixture::sample_chat("group-6", {"bot-ada", "bot-bo", "bot-c", "bot-d", "bot-e", "bot-x"}));

  // The chat of the call decides where the new bot lands; there is no argument for it.
  context.chat_id = "group-5";
  const std::string joined = create(R"({"name":"Sol","description":"d"})");
  const roster::Bot sol = bot_named("Sol");
  EXPECT_TRUE(joined.starts_with("Created Sol (id " + sol.id + ") on zulu. They are in this chat now and take turns "
                                 "after you. |"))
      << joined;
  // The new id must come last, which fits the promise that the bot takes turns after its creator.
  EXPECT_EQ(roster::find_chat(app(), "group-5")->meta.bot_ids.back(), sol.id);
  // Joining leaves one notice, written by the system rather than by Ada. The size is asserted
  // first because front() on an empty list is undefined.
  const auto notices = messages_of("group-5");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.front().body, chat::Body(chat::NoticeBody{"Ada created Sol and added them to the chat.", {}}));
  EXPECT_EQ(notices.front().author, chat::Author(chat::SystemAuthor{}));

  // With six members the bot is still created, but the group keeps its members and gets no notice.
  context.chat_id = "group-6";
  const std::string alone = create(R"({"name":"Lun","description":"d"})");
  EXPECT_NE(alone.find("with their own direct chat"), std::string::npos) << alone;
  EXPECT_EQ(roster::find_chat(app(), "group-6")->meta.bot_ids.size(), 6u);
  EXPECT_TRUE(messages_of("group-6").empty());
}

TEST_F(BotProfileTools, EditBotTexts) {
  struct Case {
    std::string arguments;
    std::string expected;
  };
  // The rows run in order on one roster, with Ada as the caller. Bot ids match by exact case,
  // whereas names collide in any case. "@Bo" is accepted because a bot does not collide with its
  // own name, and it still counts as a change. The changed fields follow a fixed order, whatever
  // the order of the arguments, and "DEFAULT" clears the thinking level. An edit of the caller's
  // own profile is worded as "your" and tells it to finish the turn unchanged.
  const Case cases[] = {
      {R"({"name":"Bob"})", "failed: bot_id is required"},
      {R"({"bot_id":"BOT-BO"})", "failed: No bot with id BOT-BO. Bots: Ada (bot-ada), Bo (bot-bo)"},
      {R"({"bot_id":"bot-bo","name":"  "})",
       "failed: Pass at least one field to change: name, description, provider, model, thinking, or workdir"},
      {R"({"bot_id":"bot-bo","name":"ADA"})", "failed: A bot named ADA already exists. Pick another name."},
      {R"({"bot_id":"bot-bo","name":")" + std::string(25, 'x') + R"("})", "failed: Keep the name under 24 characters"},
      {R"({"bot_id":"bot-bo","name":"@Bo"})",
       R"(Updated Bo (name). The new profile applies from their next turn. | {"bot_id":"bot-bo","changed":["name"],"summary":"Updated Bo"})"},
      {R"({"bot_id":"bot-bo","workdir":"/w","thinking":"low","model":"deepseek-test","provider":"deepseek"})",
       R"(Updated Bo (provider, model, thinking, working directory). From their next turn they run DeepSeek Test on DeepSeek, thinking low. | {"bot_id":"bot-bo","changed":["provider","model","thinking","working directory"],"summary":"Updated Bo"})"},
      {R"({"bot_id":"bot-ada","description":"Leads."})",
       R"(Updated your own profile (description). The new profile applies from your next turn; finish this one as you are. | {"bot_id":"bot-ada","changed":["description"],"summary":"Updated Ada"})"},
      {R"({"bot_id":"bot-ada","thinking":"DEFAULT"})",
       R"(Updated your own profile (thinking). From your next turn you run DeepSeek Test (the default) on DeepSeek, thinking at its default; finish this one as you are. | {"bot_id":"bot-ada","changed":["thinking"],"summary":"Updated Ada"})"},
      {R"({"bot_id":"bot-bo","thinking":"medium"})",
       "failed: DeepSeek Test does not think at medium. Use one of: off, low, high; or default."},
  };
  for (const auto& c : cases) EXPECT_EQ(edit(c.arguments), c.expected) << c.arguments;
  // The last row was refused after an earlier one had set "low", so finding "low" here shows that
  // a refused edit leaves the stored values alone.
  const roster::Bot bo = bot_named("Bo");
  EXPECT_EQ(bo.workdir, std::optional<std::string>("/w"));
  EXPECT_EQ(bo.thinking, std::optional<std::string>("low"));
}

TEST_F(BotProfileTools, ModelChoice) {
  std::vector<std::string> many;
  // Forty-five models exceed the forty that a refusal spells out. The "org/" prefix lets the short
  // form "M7" be tried against the part after the slash.
  for (int i = 0; i < 45; ++i) many.push_back("org/m" + std::to_string(i));
  add_custom_provider("custom:many", "Many", many);
  // Sharing deepseek-test with the deepseek provider makes the hint at the end of the refusals
  // name two providers.
  add_custom_provider("custom:few", "Few", {"deepseek-test", "solo"});
  const BotModel current{"deepseek", "deepseek-test", "high"};
  using Passed = std::optional<std::string_view>;
  // Writes the choice as provider|model|thinking, with "-" for a value that is not set. An empty
  // optional argument means the caller did not pass that field.
  auto resolve = [&](const BotModel& from, Passed provider, Passed model, Passed thinking) -> std::string {
    auto out = resolve_bot_model(from, app(), provider, model, thinking);
    if (!out.ok()) return "failed: " + out.error().full_text();
    return out->provider + "|" + out->model.value_or("-") + "|" + out->thinking.value_or("-");
  };

  // Passing nothing, or the provider already in use, keeps the whole choice. Moving to another
  // provider drops the old model, and here the old level too.
  EXPECT_EQ(resolve(current, {}, {}, {}), "deepseek|deepseek-test|high");
  EXPECT_EQ(resolve(current, "deepseek", {}, {}), "deepseek|deepseek-test|high");
  EXPECT_EQ(resolve(current, "anthropic", {}, {}), "anthropic|-|-");
  EXPECT_EQ(resolve(current, "custom:many", "M7", {}), "custom:many|org/m7|-");
  EXPECT_EQ(resolve(current, "custom:many", "org/M7", {}), "custom:many|org/m7|-");
  EXPECT_EQ(resolve(current, {}, "deepseek test", {}), "deepseek|deepseek-test|high");
  // A level carried over from before survives only if the newly named model has it: "high" stays,
  // while "medium" is quietly dropped because DeepSeek Test offers off, low and high. A level
  // passed in the call is refused instead, as further down.
  EXPECT_EQ(resolve({"deepseek", std::nullopt, "high"}, {}, "deepseek-test", {}), "deepseek|deepseek-test|high");
  EXPECT_EQ(resolve({"deepseek", std::nullopt, "medium"}, {}, "deepseek-test", {}), "deepseek|deepseek-test|-");
  // "Default" in any case clears the model but leaves the level.
  EXPECT_EQ(resolve(current, {}, "Default", {}), "deepseek|-|high");
  // Provider ids are compared with case, unlike model names. The custom ids come after the
  // built-in ones, with few before many although many was added first.
  EXPECT_EQ(resolve(current, "Custom:many", {}, {}),
            "failed: Unknown provider Custom:many. Use one of: deepseek, anthropic, opencode, opencode-go, chatgpt, "
            "grok, custom:few, custom:many.");
  EXPECT_EQ(resolve(current, "opencode", "x", {}), "failed: OpenCode Zen lists no models.");
  // Models outside the catalog still accept low, medium and high, but not off. With no model
  // named, the check is made against the provider's first one, org/m0.
  EXPECT_EQ(resolve(current, "custom:many", {}, "LOW"), "custom:many|-|low");
  EXPECT_EQ(resolve(current, "custom:many", {}, "off"),
            "failed: org/m0 does not think at off. Use one of: low, medium, high; or default.");
  EXPECT_EQ(resolve(current, "anthropic", {}, "low"),
            "failed: Claude Test has no thinking levels to pick from. Leave thinking out, or pass default.");

  // Builds the first forty ids, m0 to m39; the remaining 45 - 40 = 5 appear only as a count.
  std::string listed;
  for (int i = 0; i < 40; ++i) listed += "org/m" + std::to_string(i) + ", ";
  EXPECT_EQ(resolve(current, "custom:many", "nope", {}),
            "failed: Many has no model nope. Use one of: " + listed + "and 5 more; or default, which is org/m0.");
  EXPECT_EQ(resolve(current, "anthropic", "deepseek-test", {}),
            "failed: Anthropic has no model deepseek-test. Use one of: claude-test (Claude Test); or default, which "
            "is Claude Test. deepseek-test runs on another provider: pass provider deepseek or custom:few with it.");

  // Without a stored model the text names the provider's default, or says "the default model" when
  // none is known, as for Grok. The thinking part is left out for Claude Test, which has no
  // levels. An id that is no longer listed, such as "gone", is shown as it is.
  EXPECT_EQ(describe_bot_model({"deepseek", std::nullopt, std::nullopt}, app()),
            "DeepSeek Test (the default) on DeepSeek, thinking at its default");
  EXPECT_EQ(describe_bot_model({"deepseek", "deepseek-test", "low"}, app()), "DeepSeek Test on DeepSeek, thinking low");
  EXPECT_EQ(describe_bot_model({"custom:few", "solo", std::nullopt}, app()), "solo on Few, thinking at its default");
  EXPECT_EQ(describe_bot_model({"anthropic", std::nullopt, std::nullopt}, app()), "Claude Test (the default) on Anthropic");
  EXPECT_EQ(describe_bot_model({"grok", std::nullopt, std::nullopt}, app()), "the default model on Grok, thinking at its default");
  EXPECT_EQ(describe_bot_model({"deepseek", "gone", std::nullopt}, app()), "gone on DeepSeek, thinking at its default");
}

}  // namespace
}  // namespace zelto::runner_tools
