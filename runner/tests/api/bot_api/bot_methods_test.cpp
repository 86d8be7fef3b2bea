/*
 * Drives bots.create, bots.update and bots.delete and compares the answers with the stored roster,
 * the events, the files folder and the dispatched jobs. Most tests use BotApiFixture, whose fakes
 * for templates, routines and attachments are set before a call and record what they were asked.
 * Templates add a second stage to a create: routines, a greeting message and a first turn. The
 * last test uses the standard methods instead, with real images and the real outbox. Events pile
 * up in the fixture, so tests drain them before the step they count.
 */
#include "runner/src/api/bot_api/bot_methods.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/regex.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::bot_api {
namespace {

using testing::BotApiFixture;
using testing::member_json;

// Quotes and escapes a plain string as JSON, for comparing with member_json and for putting file
// paths into params.
std::string json_text(std::string_view text) { return json::write_compact(json::Value(std::string(text))); }

struct BotMethods : ::testing::Test {
  BotApiFixture f;
  testing::TempFolder files;

  // Drops the events caused by building the fixture, so the first check sees only those of the
  // call under test.
  void SetUp() override { f.app_fixture.take_events(); }

  // The params with this Device's id in place of "HERE".
  std::string with_runner(std::string params) {
    // Searches from the start after each replacement, so it relies on the device id not containing
    // "HERE" itself.
    for (std::size_t at = params.find("HERE"); at != std::string::npos; at = params.find("HERE")) {
      params.replace(at, 4, f.device_id);
    }
    return params;
  }
  // Finds the chat of kind "dm" whose only member is this bot, or gives an empty string. The whole
  // list is compared, so a chat with this bot and another one does not match. The state is read
  // under its lock and the id is returned as a copy.
  std::string direct_chat_of(std::string_view bot_id) {
    return f.app().roster.state.with_lock([&](const roster::RosterState& s) {
      for (const auto& chat : s.chats) {
        if (chat.meta.kind == "dm" && chat.meta.bot_ids == std::vector<std::string>{std::string(bot_id)}) {
          return chat.meta.id;
        }
      }
      return std::string();
    });
  }
  std::size_t bot_count() {
    return f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.bots.size(); });
  }
  std::vector<std::string> stored_files() {
    std::vector<std::string> names;
    const auto folder = data_folder::files_folder_path(f.app().home);
    // The folder may not exist before the first import, and directory_iterator would throw on a
    // missing one.
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted to make exact comparisons possible.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(BotMethods, CreateWithOnlyRunnerAndNameTakesTheDefaults) {
  const json::Value answer = f.result("bots.create", with_runner(R"({"runner_id":"HERE","name":"Ann"})"));
  const json::Value& bot = *answer.find("bot");
  EXPECT_EQ(member_json(bot, "name"), R"("Ann")");
  EXPECT_EQ(member_json(bot, "symbol_name"), R"("sparkles")");
  EXPECT_EQ(member_json(bot, "accent"), R"("indigo")");
  EXPECT_EQ(member_json(bot, "provider"), R"("deepseek")");
  EXPECT_EQ(member_json(bot, "description"), R"("")");
  EXPECT_EQ(member_json(bot, "instructions"), R"("")");
  EXPECT_EQ(member_json(bot, "runner_id"), json_text(f.device_id));
  // An unset optional member may be left out or written as null; both are accepted.
  for (const char* key : {"model", "thinking", "workdir", "avatar"}) {
    EXPECT_TRUE(member_json(bot, key) == "absent" || member_json(bot, key) == "null") << key << " " << member_json(bot, key);
  }
  const std::string id = bot.find("id")->as_string();
  // With no id given, one is made: "bot-" and eight lowercase hex digits.
  EXPECT_TRUE(Regex::compile("^bot-[0-9a-f]{8}$")->search(id)) << id;
  // The exact comparison needs the fixture's clock to stand still between the create and this
  // line.
  EXPECT_EQ(member_json(bot, "created_at"), json::write_compact(json::Value(f.app().clock.wall_seconds())));
  EXPECT_EQ(member_json(answer, "chat_id"), json_text(direct_chat_of(id)));
  EXPECT_EQ(f.app_fixture.take_event_names(), std::vector<std::string>{"roster.changed"});
  EXPECT_TRUE(roster::find_bot(f.app(), id).has_value());
}

// Each row is one create against the same roster, so rows build on each other: "bot-a_1" is first
// created and then refused as a duplicate in the next row. The refusals also fix the order of
// checks: an unknown template is reported before a missing name or runner_id, and a bad id before
// a missing name.
TEST_F(BotMethods, CreateReadsItsParamsInOrderAndAppliesThem) {
  struct Case {
    std::string params;
    // The stored bot's member values (compact JSON), or the error text.
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  };
  // One character over the limit. A later row shows that an id of 64 characters is still accepted.
  const std::string long_id(65, 'a');
  const std::vector<Case> cases = {
      {R"({"template_id":"nope"})", {}, "No bot nope in the marketplace"},
      {R"({"template_id":"nope","name":"Ann","runner_id":"HERE"})", {}, "No bot nope in the marketplace"},
      {R"({"runner_id":"HERE"})", {}, "missing name"},
      {R"({"runner_id":"HERE","name":""})", {}, "missing name"},
      {R"({"name":"Ann"})", {}, "missing runner_id"},
      {R"({"name":"Ann","runner_id":""})", {}, "missing runner_id"},
      {R"({"name":"Ann","runner_id":"nobody"})", {}, "Unknown Runner"},
      {R"({"name":"Ann","runner_id":"dev-ios"})", {}, "Phone runs ios and cannot run bots"},
      {R"({"id":"../x","name":"Ann","runner_id":"HERE"})", {}, std::string(bot_id_rule_text)},
      {R"({"id":"a/b","name":"Ann","runner_id":"HERE"})", {}, std::string(bot_id_rule_text)},
      {R"({"id":"","name":"Ann","runner_id":"HERE"})", {}, std::string(bot_id_rule_text)},
      {R"({"id":")" + long_id + R"(","name":"Ann","runner_id":"HERE"})", {}, std::string(bot_id_rule_text)},
      {R"({"id":"b\u00f6t","name":"Ann","runner_id":"HERE"})", {}, std::string(bot_id_rule_text)},
      // The id rule comes before the name.
      {R"({"id":"a b"})", {}, std::string(bot_id_rule_text)},
      {R"({"id":"bot-a_1","name":"Ann","runner_id":"HERE"})", {{"id", R"("bot-a_1")"}}, ""},
      {R"({"id":"bot-a_1","name":"Bea","runner_id":"HERE"})", {}, "Bot id already exists"},
      {R"({"id":")" + std::string(64, 'Z') + R"(","name":"Ann","runner_id":"HERE"})",
       {{"id", json_text(std::string(64, 'Z'))}}, ""},
      {R"({"name":"Ann","runner_id":"HERE","description":"  Helps with mail. ","instructions":" Be brief. "})",
       {{"description", R"("Helps with mail.\n\nBe brief.")"}, {"instructions", R"("")"}}, ""},
      {R"({"name":"Ann","runner_id":"HERE","instructions":" Be brief. "})",
       {{"description", R"("Be brief.")"}, {"instructions", R"("")"}}, ""},
      {R"({"name":"Ann","runner_id":"HERE","symbol_name":"leaf","accent":"green","provider":"anthropic",)"
       R"("model":"m-1","thinking":"high","workdir":" /tmp/w "})",
       {{"symbol_name", R"("leaf")"}, {"accent", R"("green")"}, {"provider", R"("anthropic")"},
        {"model", R"("m-1")"}, {"thinking", R"("high")"}, {"workdir", R"(" /tmp/w ")"}},
       ""},
      {R"({"name":"Ann","runner_id":"HERE","symbol_name":"","accent":5,"provider":""})",
       {{"symbol_name", R"("sparkles")"}, {"accent", R"("indigo")"}, {"provider", R"("deepseek")"}}, ""},
      // A greeting without a template is not read.
      {R"({"name":"Ann","runner_id":"HERE","greeting":"Hello"})", {{"name", R"("Ann")"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Counted for each row, because earlier rows have already added bots. A refused create must
    // leave the number unchanged.
    const std::size_t bots_before = bot_count();
    const std::string got = f.call("bots.create", with_runner(c.params));
    if (!c.error.empty()) {
      EXPECT_EQ(got, "error: " + c.error);
      EXPECT_EQ(bot_count(), bots_before);
      continue;
    }
    const auto answer = json::parse(got);
    ASSERT_TRUE(answer.ok()) << got;
    for (const auto& [key, value] : c.members) EXPECT_EQ(member_json(*answer->find("bot"), key), value) << key;
    const auto stored = roster::find_bot(f.app(), answer->find("bot")->find("id")->as_string());
    ASSERT_TRUE(stored.has_value());
    // Answer and roster are compared as whole objects, which also covers members that the row does
    // not list.
    EXPECT_EQ(json::write_compact(roster::write_bot_value(*stored)), json::write_compact(*answer->find("bot")));
  }
  // Without a template there is no first turn, even in the row that passes a greeting.
  EXPECT_TRUE(f.app_fixture.turns().jobs().empty());
  // Only the two rows that name a template may ask for one, so a plain create never looks one up.
  EXPECT_TRUE(f.templates->asked == std::vector<std::string>({"nope", "nope"}));
}

// The given id must be both in the answer and on the stored direct chat, since a client may
// already refer to the chat by it.
TEST_F(BotMethods, CreateUsesTheGivenDirectChatId) {
  const json::Value answer =
      f.result("bots.create", with_runner(R"({"name":"Ann","runner_id":"HERE","chat_id":"chat-mine"})"));
  EXPECT_EQ(member_json(answer, "chat_id"), R"("chat-mine")");
  EXPECT_EQ(direct_chat_of(answer.find("bot")->find("id")->as_string()), "chat-mine");
}

// A template with gaps on purpose. Its plugin "missing" is not in the index, and the index offers
// "calendar", which the template does not list. The index order also differs from the template's,
// so a test can tell which of the two is kept.
marketplace::TemplateChoice scout_template() {
  marketplace::TemplateChoice choice;
  marketplace::BotTemplate& t = choice.bot_template;
  t.id = "scout";
  t.name = "Scout";
  t.description = "Finds things.";
  t.symbol_name = "binoculars";
  t.accent = "teal";
  t.plugins = {"web", "missing", "mail"};
  t.routines = {{"Morning look", "every 1d", "Look around."},
                {"Broken", "every 2h", "Never made."},
                {"Hourly", "every 1h", "Check."}};
  t.memory = {"Likes maps."};
  choice.index_plugins = {roster::SetupPlugin{"mail", "Mail", "Sends."}, roster::SetupPlugin{"calendar", "Cal", ""},
                          roster::SetupPlugin{"web", "Web", "Browses."}};
  return choice;
}

// Follows a template bot from the create call to its first job: values from the template,
// routines, the greeting message and then the turn triggered by it. One of three routines is
// refused, which must not stop the rest.
TEST_F(BotMethods, TemplateSetUpCreatesRoutinesOffGreetsAndDispatchesTheFirstTurn) {
  f.templates->held = scout_template();
  // Makes the fake refuse the routine with this name. The text stands for any reason a routine may
  // be rejected.
  f.routines->refused["Broken"] = "Keep the name under 60 characters.";
  // Must exist before the call, as it collects the log lines written while it is alive.
  testing::LogCapture log("warn");
  // The empty name and the blank greeting count as not given. The name falls back to the
  // template's "Scout", and the greeting to a sentence built from that name.
  const json::Value answer =
      f.result("bots.create", with_runner(R"({"template_id":"scout","name":"","runner_id":"HERE","greeting":"   "})"));
  const json::Value& bot = *answer.find("bot");
  EXPECT_EQ(member_json(bot, "name"), R"("Scout")");
  EXPECT_EQ(member_json(bot, "description"), R"("Finds things.")");
  EXPECT_EQ(member_json(bot, "symbol_name"), R"("binoculars")");
  EXPECT_EQ(member_json(bot, "accent"), R"("teal")");
  const std::string bot_id = bot.find("id")->as_string();
  const std::string chat_id = answer.find("chat_id")->as_string();

  const auto routines = roster::routines_for_bot(f.app(), bot_id);
  // Two of three remain, in the template's order, with the refused one left out.
  ASSERT_EQ(routines.size(), 2u);
  EXPECT_EQ(routines[0].name, "Morning look");
  EXPECT_EQ(routines[1].name, "Hourly");
  for (const auto& routine : routines) {
    // Routines from a template start switched off, so nothing runs on a schedule until somebody
    // enables it.
    EXPECT_FALSE(routine.is_enabled);
    EXPECT_FALSE(routine.check.has_value());
  }
  // The fake records the refused attempt too, hence three here against two stored. The third entry
  // shows that the set-up went on after the failure.
  ASSERT_EQ(f.routines->created.size(), 3u);
  EXPECT_EQ(f.routines->created[0].prompt, "Look around.");
  EXPECT_EQ(f.routines->created[0].schedule, "every 1d");
  // The refusal is reported once, as a warning in the log, and not in the answer.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN adding a template's routine"), std::string::npos) << log.lines()[0];

  const roster::MessagesPage page = roster::page_messages(f.app(), chat_id, std::nullopt, 10);
  ASSERT_EQ(page.messages.size(), 1u);
  const chat::Message& greeting = page.messages[0];
  // The greeting is stored as the user's message, so the bot's first turn has something to reply
  // to.
  EXPECT_TRUE(std::holds_alternative<chat::YouAuthor>(greeting.author));
  ASSERT_TRUE(std::holds_alternative<chat::TextBody>(greeting.body));
  EXPECT_EQ(std::get<chat::TextBody>(greeting.body).text, "Hi Scout, introduce yourself.");

  const std::vector<roster::Job> dispatched = f.app_fixture.turns().jobs();
  ASSERT_EQ(dispatched.size(), 1u);
  const roster::Job& job = dispatched[0];
  EXPECT_EQ(job.kind, "turn");
  EXPECT_EQ(job.bot_id, bot_id);
  EXPECT_EQ(job.chat_id, chat_id);
  // The job points at the greeting, which must therefore be stored before the turn is dispatched.
  EXPECT_EQ(job.trigger_message_id, greeting.id);
  EXPECT_EQ(job.requested_by, f.device_id);
  EXPECT_EQ(job.id.size(), 40u);
  roster::TemplateSetup expected;
  expected.template_name = "Scout";
  // Keeps the template's order, web before mail, and takes names and descriptions from the index.
  // "missing" is dropped because the index has no entry for it, and "calendar" because the
  // template does not ask for it.
  expected.plugins = {roster::SetupPlugin{"web", "Web", "Browses."}, roster::SetupPlugin{"mail", "Mail", "Sends."}};
  // Lists the routines that were really made, so the bot is not told about "Broken".
  expected.routines = {"Morning look", "Hourly"};
  expected.memory = {"Likes maps."};
  EXPECT_EQ(job.setup, expected);

  const std::vector<std::string> events = f.app_fixture.take_event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "roster.changed"), 3);  // the bot, two routines
  EXPECT_EQ(std::count(events.begin(), events.end(), "message.added"), 1);
}

// Each value is chosen on its own: name and accent come from the params, while symbol_name, which
// is not given, still comes from the template.
TEST_F(BotMethods, TemplateGreetingIsTrimmedAndGivenValuesWinOverTheTemplate) {
  f.templates->held = scout_template();
  // With no routines the set-up is still sent with the job, only with an empty list.
  f.templates->held->bot_template.routines.clear();
  const json::Value answer = f.result(
      "bots.create", with_runner(R"({"template_id":"scout","name":"Rex","accent":"red","runner_id":"HERE",)"
                                 R"("greeting":"  Hello there \n"})"));
  EXPECT_EQ(member_json(*answer.find("bot"), "name"), R"("Rex")");
  EXPECT_EQ(member_json(*answer.find("bot"), "accent"), R"("red")");
  EXPECT_EQ(member_json(*answer.find("bot"), "symbol_name"), R"("binoculars")");
  const auto page = roster::page_messages(f.app(), answer.find("chat_id")->as_string(), std::nullopt, 10);
  ASSERT_EQ(page.messages.size(), 1u);
  EXPECT_EQ(std::get<chat::TextBody>(page.messages[0].body).text, "Hello there");
  ASSERT_EQ(f.app_fixture.turns().jobs().size(), 1u);
  EXPECT_TRUE(f.app_fixture.turns().jobs()[0].setup->routines.empty());
}

// Takes one avatar through create, keep, replace, refuse and remove, and checks the files folder
// at each step. The steps share one bot, so each expected file list follows from the step before.
TEST_F(BotMethods, AvatarParamImportsImagesAndRefusesOtherFiles) {
  const std::string png = files.write("face.png", "png bytes").string();
  const std::string pdf = files.write("doc.pdf", "%PDF").string();
  // An unfinished JSON object: each call below adds the avatar's value and the closing braces.
  const std::string create = with_runner(R"({"name":"Ann","runner_id":"HERE","avatar":)");

  EXPECT_EQ(f.call("bots.create", create + R"({"path":)" + json_text(pdf) + "}}"), "error: doc.pdf is not an image");
  // A refused avatar must leave neither a copied file nor a bot behind.
  EXPECT_TRUE(stored_files().empty());
  EXPECT_EQ(bot_count(), 0u);
  EXPECT_TRUE(f.call("bots.create", create + "5}").starts_with("error: ")) << "a value that is no file";
  // Two creates were refused, but only one import is on record.
  EXPECT_EQ(f.attachments->imported.size(), 1u);

  // An explicit null means no avatar and is not an error.
  const json::Value none = f.result("bots.create", create + "null}");
  EXPECT_TRUE(member_json(*none.find("bot"), "avatar") == "absent" || member_json(*none.find("bot"), "avatar") == "null");

  const json::Value made =
      f.result("bots.create", create + R"({"path":)" + json_text(png) + R"(,"id":"att-face"}})");
  EXPECT_EQ(made.find("bot")->find("avatar")->find("id")->as_string(), "att-face");
  EXPECT_EQ(made.find("bot")->find("avatar")->find("mime")->as_string(), "image/png");
  // The file is stored under the attachment's id, not under its original name "face.png".
  EXPECT_EQ(stored_files(), std::vector<std::string>{"att-face"});
  const std::string id = made.find("bot")->find("id")->as_string();

  // Missing keeps it; another id replaces it and drops the old file.
  EXPECT_EQ(member_json(*f.result("bots.update", R"({"id":")" + id + R"(","name":"Bo"})").find("bot"), "avatar"),
            member_json(*made.find("bot"), "avatar"));
  const json::Value replaced =
      f.result("bots.update", R"({"id":")" + id + R"(","avatar":{"path":)" + json_text(png) + R"(,"id":"att-new"}})");
  EXPECT_EQ(replaced.find("bot")->find("avatar")->find("id")->as_string(), "att-new");
  EXPECT_EQ(stored_files(), std::vector<std::string>{"att-new"});
  // A PDF for an update fails before the bot changes.
  EXPECT_EQ(f.call("bots.update", R"({"id":")" + id + R"(","avatar":{"path":)" + json_text(pdf) + R"(,"id":"att-doc"}})"),
            "error: doc.pdf is not an image");
  // The refused PDF leaves neither its own file nor a gap: the current avatar's file is still
  // there.
  EXPECT_EQ(stored_files(), std::vector<std::string>{"att-new"});
  // null removes it and drops its file.
  const json::Value removed = f.result("bots.update", R"({"id":")" + id + R"(","avatar":null})");
  EXPECT_TRUE(member_json(*removed.find("bot"), "avatar") == "absent" || member_json(*removed.find("bot"), "avatar") == "null");
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(BotMethods, UpdateChangesOnlyWhatItsParamsGive) {
  // Sets the optional members as well, so the rows below can show that a value left out is kept
  // and not reset to a default.
  const json::Value made = f.result(
      "bots.create", with_runner(R"({"id":"b1","name":"Ann","runner_id":"HERE","description":"Old.","model":"m-1",)"
                                 R"("thinking":"low","workdir":"/w"})"));
  struct Case {
    std::string params;
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  };
  // The rows run in order on the same bot, so each one starts from what the earlier rows left.
  // Empty or wrongly typed values, such as name "" or model 5, leave the old value alone.
  // Instructions are used as the description only when none is given, unlike in a create, where
  // the two are joined. Model and thinking are trimmed, but workdir keeps its spaces.
  const std::vector<Case> cases = {
      {R"({})", {}, "missing id"},
      {R"({"id":""})", {}, "missing id"},
      {R"({"id":"nobody","name":"X"})", {}, "Unknown bot"},
      {R"({"id":"b1"})", {{"name", R"("Ann")"}, {"description", R"("Old.")"}, {"model", R"("m-1")"}}, ""},
      {R"({"id":"b1","name":"","symbol_name":7,"accent":"red","provider":"anthropic","runner_id":"elsewhere"})",
       {{"name", R"("Ann")"}, {"symbol_name", R"("sparkles")"}, {"accent", R"("red")"},
        {"provider", R"("anthropic")"}, {"runner_id", R"("elsewhere")"}},
       ""},
      {R"({"id":"b1","model":5,"thinking":null})", {{"model", R"("m-1")"}, {"thinking", R"("low")"}}, ""},
      {R"({"id":"b1","model":"  m-2 ","thinking":" high"})", {{"model", R"("m-2")"}, {"thinking", R"("high")"}}, ""},
      {R"({"id":"b1","description":"  New. ","instructions":"ignored"})",
       {{"description", R"("New.")"}, {"instructions", R"("")"}}, ""},
      {R"({"id":"b1","instructions":"  Be kind. "})", {{"description", R"("Be kind.")"}}, ""},
      {R"({"id":"b1","description":""})", {{"description", R"("")"}}, ""},
      {R"({"id":"b1","workdir":" /x "})", {{"workdir", R"(" /x ")"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string got = f.call("bots.update", c.params);
    if (!c.error.empty()) {
      EXPECT_EQ(got, "error: " + c.error);
      continue;
    }
    const auto answer = json::parse(got);
    ASSERT_TRUE(answer.ok()) << got;
    // An update answers with the bot alone; chat_id belongs to the answer of a create.
    EXPECT_EQ(answer->as_object().size(), 1u);
    for (const auto& [key, value] : c.members) EXPECT_EQ(member_json(*answer->find("bot"), key), value) << key;
    EXPECT_EQ(json::write_compact(roster::write_bot_value(*roster::find_bot(f.app(), "b1"))),
              json::write_compact(*answer->find("bot")));
  }
  // Blank model and workdir clear them.
  const json::Value cleared = f.result("bots.update", R"({"id":"b1","model":"","workdir":"  "})");
  for (const char* key : {"model", "workdir"}) {
    EXPECT_TRUE(member_json(*cleared.find("bot"), key) == "absent" || member_json(*cleared.find("bot"), key) == "null") << key;
  }
  // After all these updates the bot must still carry the time of its creation.
  EXPECT_EQ(member_json(*cleared.find("bot"), "created_at"), member_json(*made.find("bot"), "created_at"));
  // Drops the events of the updates above, so that only the next one is counted.
  f.app_fixture.take_events();
  // An update that changes nothing still announces the roster once.
  f.result("bots.update", R"({"id":"b1"})");
  EXPECT_EQ(f.app_fixture.take_event_names(), std::vector<std::string>{"roster.changed"});
}

// The provider is checked against this Device's list only while the bot stays here. The same
// unknown provider is refused at first and accepted once the update also moves the bot away.
TEST_F(BotMethods, UpdateRefusesAProviderThisRunnerDoesNotHave) {
  f.result("bots.create", with_runner(R"({"id":"b1","name":"Ann","runner_id":"HERE","provider":"deepseek"})"));
  const std::string refused = f.call("bots.update", R"({"id":"b1","provider":"custom:nosuch"})");
  EXPECT_TRUE(refused.starts_with("error: Unknown provider custom:nosuch. Use one of: ")) << refused;
  // The refusal must come before anything is stored, so the old provider is still in place.
  EXPECT_EQ(roster::find_bot(f.app(), "b1")->provider, "deepseek");
  // Moved to another Runner in the same update: that Runner's providers are not known here.
  const json::Value moved =
      f.result("bots.update", R"({"id":"b1","provider":"custom:nosuch","runner_id":"elsewhere"})");
  EXPECT_EQ(member_json(*moved.find("bot"), "provider"), R"("custom:nosuch")");
}

TEST_F(BotMethods, DeleteAnswersNullAndAnnouncesRemovedChats) {
  f.result("bots.create", with_runner(R"({"id":"b1","name":"Ann","runner_id":"HERE","chat_id":"chat-b1"})"));
  // The create announced its own changes; without this they would be counted with those of the
  // delete.
  f.app_fixture.take_events();
  EXPECT_EQ(f.call("bots.delete", R"({})"), "error: missing id");
  EXPECT_EQ(f.call("bots.delete", R"({"id":"nobody"})"), "error: Unknown bot");
  // Failed deletes must not announce anything.
  EXPECT_TRUE(f.app_fixture.take_events().empty());
  EXPECT_EQ(f.call("bots.delete", R"({"id":"b1"})"), "null");
  const std::vector<std::string> events = f.app_fixture.take_events();
  // The order is part of the check: clients hear that the chat is gone before they are told that
  // the roster changed.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].find(R"("event":"chat.removed")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("chat-b1")"), std::string::npos) << events[0];
  EXPECT_NE(events[1].find(R"("event":"roster.changed")"), std::string::npos) << events[1];
  EXPECT_FALSE(roster::find_bot(f.app(), "b1").has_value());
}

// Sends the request through dispatch_api_request with a registry built from bot_methods, so the
// lookup by method name is covered too. No name is given; the template supplies it.
TEST_F(BotMethods, TheFirstTurnOfATemplateBotRunsThroughTheJobMachinery) {
  f.templates->held = scout_template();
  f.templates->held->bot_template.routines.clear();
  const local_api::MethodRegistry methods(bot_methods(f.services()));
  local_api::MethodCall request{f.app_fixture.shared_app(),
                                *json::parse(with_runner(R"({"template_id":"scout","runner_id":"HERE"})")), "bots.create"};
  const auto outcome = f.loop.run(local_api::dispatch_api_request(methods, std::move(request)));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  // Lets work that is still queued on the loop finish before the jobs are counted.
  f.loop.run_until_idle();
  const std::vector<roster::Job> ran = f.app_fixture.turns().jobs();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].kind, "turn");
  EXPECT_EQ(ran[0].chat_id, outcome->find("chat_id")->as_string());
  ASSERT_TRUE(ran[0].setup.has_value());
  EXPECT_EQ(ran[0].setup->template_name, "Scout");
}

// The bindings of this build: the marketplace's templates, the files
// folder's import.
TEST(BotMethodsBuilt, AnUnknownTemplateIsRefusedAndAvatarsAreImported) {
  testing::AppFixture fixture;
  fixture.give_machine_record();
  fixture.add_device(testing::AppFixture::sample_device(fixture.device_id(), "zulu"));
  testing::TestLoop loop;
  testing::TempFolder disk;
  // Only the start of a PNG, with the width 64 and height 32 that the avatar must report below.
  const std::string png = disk.write("face.png", testing::png_header_only(64, 32, 6)).string();
  const std::string pdf = disk.write("doc.pdf", "%PDF-1.7").string();
  const local_api::MethodRegistry methods = local_api::standard_methods();
  // Calls the registered method and flattens the outcome to text: compact JSON on success, the
  // bare message on failure, without the "error: " prefix used by the fixture's own call.
  const auto call = [&](std::string params) {
    local_api::MethodCall request{fixture.shared_app(), *json::parse(params), "bots.create"};
    auto outcome = loop.run(local_api::dispatch_api_request(methods, std::move(request)));
    return outcome ? json::write_compact(*outcome) : outcome.error().message();
  };
  const auto files = [&] {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overload yields an empty listing when the folder does not exist yet, where
    // the other one would throw.
    for (const auto& entry : std::filesystem::directory_iterator(data_folder::files_folder_path(fixture.home()), error)) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string create = R"({"name":"Ann","runner_id":")" + fixture.device_id() + R"(","avatar":{"path":)";
  // No runner_id is given, yet the template is what gets reported, since it is looked up first.
  EXPECT_EQ(call(R"({"template_id":"writer","name":"Ann"})"), "No bot writer in the marketplace");

  EXPECT_EQ(call(create + json_text(pdf) + "}}"), "doc.pdf is not an image");
  EXPECT_TRUE(files().empty());
  // A failing upload fails the call; the imported copy stays.
  fixture.sealer().fail_next(1);
  EXPECT_EQ(call(create + json_text(png) + R"(,"id":"att-first"}})"), "encryption failed");
  EXPECT_EQ(files(), std::vector<std::string>{"att-first"});
  // The failure came after the import but before the bot was kept, so the roster is still empty.
  EXPECT_TRUE(fixture.app().roster.state.with_lock([](const roster::RosterState& s) { return s.bots.empty(); }));

  // Only one failure was armed, so the same image under a new id now goes through.
  const json::Value made = *json::parse(call(create + json_text(png) + R"(,"id":"att-face"}})"));
  const json::Value* avatar = made.find("bot")->find("avatar");
  ASSERT_NE(avatar, nullptr);
  // The size of 33 bytes is the 8-byte PNG signature plus the 25-byte IHDR chunk. Width, height
  // and type are therefore known from the header alone, without any pixel data.
  EXPECT_EQ(json::write_compact(*avatar),
            R"({"height":32,"id":"att-face","mime":"image/png","name":"face.png",)"
            R"("sha256":"6853080077a4e4a465a0c48b61e3b0377b756dbe62cbc3a6d460c9495f7f918a","size":33,"width":64})");
  // "att-first" is left over from the failed call; the successful one adds its own file beside it.
  EXPECT_EQ(files(), (std::vector<std::string>{"att-face", "att-first"}));
  // Only the file of the successful create is queued for upload. The failed attempt left a copy on
  // disk but no row in the outbox.
  EXPECT_EQ(testing::query_text(fixture.app().store, "SELECT group_concat(kind || ':' || id, ' ') FROM outbox WHERE kind = 'file'"),
            "'file:att-face'");
}

}  // namespace
}  // namespace zelto::bot_api
