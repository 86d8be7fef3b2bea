/*
 * Checks adding, changing and deleting bots by comparing the roster in memory, the store's rows,
 * the avatar files and the announced events after each call. BotsTest supplies two devices, one
 * able to run bots and one not, and DeleteBotTest adds bots, chats, a routine and messages on top.
 * Events pile up in the fixture until they are taken, so a test that checks the events of one call
 * relies on the list being empty before it. Failures are provoked with triggers in the database,
 * which refuse chosen deletions.
 */
#include "runner/src/state/roster/bots.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/src/json/parse.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/jobs/chat_turns.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/chat_rows_check.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

// Places the bot on dev-1, the laptop that BotsTest adds, so add_bot accepts it unless a test
// changes the runner.
roster::Bot runner_bot(std::string_view id) {
  roster::Bot bot = AppFixture::sample_bot(id);
  bot.runner_id = "dev-1";
  return bot;
}

// The text must be a JSON object; there is no handling here for a text that does not parse.
json::Object params(std::string_view text) { return json::parse(text).value().as_object(); }

chat::Attachment avatar(std::string_view id) {
  chat::Attachment attachment;
  attachment.id = std::string(id);
  attachment.name = "face.png";
  attachment.mime = "image/png";
  return attachment;
}

struct BotsTest : ::testing::Test {
  BotsTest() {
    f.add_device(AppFixture::sample_device("dev-1", "Laptop"));
    roster::Device phone = AppFixture::sample_device("dev-2", "Phone");
    // The operating system is what makes this device unfit to run bots, and the refusal names it
    // together with the device's name.
    phone.os = "ios";
    f.add_device(phone);
  }
  AppFixture f;
};

TEST_F(BotsTest, AddBotGivesAnIdAndADirectChatAndRefusesBadRunners) {
  auto added = add_bot(f.app(), runner_bot(""));
  ASSERT_TRUE(added.ok()) << added.error().message();
  // These names refer into `added`, which has to stay alive while they are used.
  const auto& [bot, chat] = *added;
  EXPECT_TRUE(bot.id.starts_with("bot-")) << bot.id;
  // Four characters of "bot-" and eight more.
  EXPECT_EQ(bot.id.size(), 12u);
  EXPECT_EQ(chat.meta.kind, "dm");
  EXPECT_EQ(chat.meta.bot_ids, std::vector<std::string>{bot.id});
  // The bot and its chat are announced by a single event. Taking it here also empties the list, so
  // the check at the end sees only what the refused calls sent.
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});

  roster::Bot unknown = runner_bot("b2");
  unknown.runner_id = "nowhere";
  EXPECT_EQ(add_bot(f.app(), unknown).error().message(), "Unknown Runner");
  roster::Bot phone = runner_bot("b2");
  phone.runner_id = "dev-2";
  EXPECT_EQ(add_bot(f.app(), phone).error().message(), "Phone runs ios and cannot run bots");
  roster::Bot twin = runner_bot(bot.id);
  EXPECT_EQ(add_bot(f.app(), twin).error().message(), "Bot id already exists");
  EXPECT_TRUE(f.take_event_names().empty());
}

TEST_F(BotsTest, AddBotWhoseDirectChatExistsIsStillSavedAndAnnounced) {
  f.add_chat(AppFixture::sample_chat("chat-old", {"b1"}));
  auto added = add_bot(f.app(), runner_bot("b1"));
  ASSERT_TRUE(added.ok());
  // The chat that b1 already has is returned instead of a second one being made, and the bot is
  // still stored.
  EXPECT_EQ(added->second.meta.id, "chat-old");
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"roster.changed"});
  EXPECT_EQ(testing::query_integer(f.app().store, "SELECT count(*) FROM bots"), 1);
}

TEST_F(BotsTest, UpdateBotReadsEachParameterByItsRule) {
  struct Case {
    std::string request;
    std::function<void(const roster::Bot&)> check;
  };
  // The name and a workdir that is not blank keep their spaces, while description and model are
  // trimmed. A blank description becomes empty text, but a blank model, thinking or workdir
  // becomes unset. Instructions only stand in when description is not a text: with description 5,
  // "  Be brief. " becomes the description, and with " kept " the instructions are dropped.
  const Case cases[] = {
      {R"({"name":"  Ada ","accent":"","provider":7})",
       [](const roster::Bot& b) {
         EXPECT_EQ(b.name, "  Ada ");
         EXPECT_EQ(b.accent, "");
         EXPECT_EQ(b.provider, "deepseek");
       }},
      {R"({"description":"   "})", [](const roster::Bot& b) { EXPECT_EQ(b.description, ""); }},
      {R"({"description":5,"instructions":"  Be brief. "})",
       [](const roster::Bot& b) { EXPECT_EQ(b.description, "Be brief."); }},
      {R"({"description":" kept ","instructions":"dropped"})", [](const roster::Bot& b) {
         EXPECT_EQ(b.description, "kept");
         EXPECT_EQ(b.instructions, "");
       }},
      {R"({"model":" m1 ","thinking":"high"})", [](const roster::Bot& b) {
         EXPECT_EQ(b.model, "m1");
         EXPECT_EQ(b.thinking, "high");
       }},
      {R"({"model":"  ","thinking":""})", [](const roster::Bot& b) {
         EXPECT_EQ(b.model, std::nullopt);
         EXPECT_EQ(b.thinking, std::nullopt);
       }},
      {R"({"workdir":" /srv "})", [](const roster::Bot& b) { EXPECT_EQ(b.workdir, " /srv "); }},
      {R"({"workdir":" "})", [](const roster::Bot& b) { EXPECT_EQ(b.workdir, std::nullopt); }},
  };
  for (const auto& c : cases) {
    // Every row starts from the same bot, with a workdir and a model already set, so that clearing
    // them is visible.
    f.app().roster.state.with_lock([](RosterState& s) { s.bots = {runner_bot("b1")}; s.bots[0].workdir = "/old"; s.bots[0].model = "m0"; });
    auto updated = update_bot(f.app(), "b1", KeepAvatar{}, params(c.request));
    ASSERT_TRUE(updated.ok()) << c.request;
    SCOPED_TRACE(c.request);
    c.check(*updated);
    // The returned bot must equal the one held in the roster, not just carry the new values
    // itself.
    EXPECT_EQ(find_bot(f.app(), "b1"), *updated);
  }
  EXPECT_EQ(update_bot(f.app(), "nobody", KeepAvatar{}, {}).error().message(), "Unknown bot");
}

TEST_F(BotsTest, AReplacedAvatarLosesItsFileAndJoinsThePendingDeletions) {
  const auto files = data_folder::files_folder_path(f.home());
  std::filesystem::create_directories(files);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // bot is changed.
  std::ofstream(files / "av-1") << "png";
  roster::Bot bot = runner_bot("b1");
  bot.avatar = avatar("av-1");
  f.add_bot(bot);
  // Giving the same avatar id again is not a replacement: the file stays, and the list below holds
  // av-1 only once.
  ASSERT_TRUE(update_bot(f.app(), "b1", avatar("av-1"), {}).ok());
  EXPECT_TRUE(std::filesystem::exists(files / "av-1"));
  ASSERT_TRUE(update_bot(f.app(), "b1", avatar("av-2"), {}).ok());
  EXPECT_FALSE(std::filesystem::exists(files / "av-1"));
  // No file was ever made for av-2, yet its id must still join the pending deletions, after av-1.
  ASSERT_TRUE(update_bot(f.app(), "b1", RemoveAvatar{}, {}).ok());
  const auto pending = f.app().roster.state.with_lock([](const RosterState& s) { return s.blob_deletes; });
  EXPECT_EQ(pending, (std::vector<std::string>{"av-1", "av-2"}));
}

TEST_F(BotsTest, ApplyBotPatchSetsTheModelChoiceTogether) {
  roster::Bot bot = runner_bot("b1");
  bot.model = "old";
  bot.thinking = "high";
  f.add_bot(bot);
  BotPatch patch;
  // The choice carries no thinking value, and that clears the old "high" instead of keeping it:
  // provider, model and thinking are replaced as one.
  patch.model = ModelChoice{"anthropic", "claude-test", std::nullopt};
  auto patched = apply_bot_patch(f.app(), "b1", patch);
  ASSERT_TRUE(patched.ok());
  EXPECT_EQ(patched->provider, "anthropic");
  EXPECT_EQ(patched->model, "claude-test");
  EXPECT_EQ(patched->thinking, std::nullopt);
  EXPECT_EQ(apply_bot_patch(f.app(), "b9", patch).error().message(), "Unknown bot");
}

// Gives b1 one chat for each outcome of its deletion: dm-1 and group-solo have no other bot and
// go, while group-shared also has b2 and stays.
struct DeleteBotTest : BotsTest {
  DeleteBotTest() {
    f.add_bot(runner_bot("b1"));
    f.add_bot(runner_bot("b2"));
    f.add_chat(AppFixture::sample_chat("dm-1", {"b1"}));
    chat::Chat shared = AppFixture::sample_chat("group-shared", {"b1", "b2"});
    // b1 owns the shared chat, so deleting it has to pass the ownership on to b2.
    shared.meta.owner_bot_id = "b1";
    shared.compactions = {chat::Compaction{}, chat::Compaction{}};
    shared.compactions[0].bot_id = "b1";
    shared.compactions[1].bot_id = "b2";
    f.add_chat(shared);
    chat::Chat solo = AppFixture::sample_chat("group-solo", {"b1"});
    solo.meta.kind = "group";
    f.add_chat(solo);
    roster::Routine routine;
    routine.id = "rt-1";
    routine.bot_id = "b1";
    f.app().roster.state.with_lock([&](RosterState& s) { s.routines.push_back(routine); });
    // The routine was only added in memory, so the state is saved before the tests start. An
    // EXPECT is used because ASSERT macros return, which a constructor does not allow.
    EXPECT_TRUE(save_state(f.app()).ok());
    for (const char* chat : {"dm-1", "group-solo", "group-shared"}) {
      chat::TextBody body;
      body.text = "hello";
      testing::put_message(f.app().store, new_message(chat, chat::YouAuthor{}, body, f.clock()));
    }
  }
};

TEST_F(DeleteBotTest, TakesItsChatsRoutinesAndTurnsAlong) {
  CancellationToken turn;
  // The turn runs in the chat that survives, so it must be cancelled for its bot and not because
  // its chat goes. The test keeps its own copy of the token to see the cancellation.
  f.app().jobs.running_turns.with_lock([&](auto& turns) { turns["job-1"] = jobs::RunningTurn{"group-shared", "b1", {}, {}, {}, turn}; });
  ASSERT_TRUE(delete_bot(f.app(), "b1").ok());
  // One chat.removed each for dm-1 and group-solo, then a single roster.changed; the shared chat
  // gets no event of its own.
  EXPECT_EQ(f.take_event_names(), (std::vector<std::string>{"chat.removed", "chat.removed", "roster.changed"}));
  const auto state = f.app().roster.state.copy();
  ASSERT_EQ(state.chats.size(), 1u);
  EXPECT_EQ(state.chats[0].meta.id, "group-shared");
  EXPECT_EQ(state.chats[0].meta.owner_bot_id, "b2");
  ASSERT_EQ(state.chats[0].compactions.size(), 1u);
  EXPECT_EQ(state.chats[0].compactions[0].bot_id, "b2");
  EXPECT_TRUE(state.routines.empty());
  EXPECT_EQ(state.group_deletes, (std::vector<std::string>{store::chat_group_name("dm-1"), store::chat_group_name("group-solo")}));
  EXPECT_TRUE(turn.is_cancelled());
  // The fixture put one message in each of the three chats, so a single name is left.
  EXPECT_EQ(testing::query_text(f.app().store, "SELECT group_concat(chat_id) FROM messages"), "'group-shared'");
  EXPECT_EQ(delete_bot(f.app(), "b1").error().message(), "Unknown bot");
}

TEST_F(DeleteBotTest, LeavesNoRowsOfItsDeletedChatsAsTheShellSees) {
  for (const char* chat : {"dm-1", "group-solo", "group-shared"}) testing::put_chat_side_rows(f.app().store, chat);
  ASSERT_TRUE(delete_bot(f.app(), "b1").ok());
  // Reads the database through its path instead of the app's open store, so it counts what was
  // really written.
  EXPECT_EQ(testing::shell_chat_row_counts(f.app().store.path(), "dm-1"), "0 0 0 0");
  EXPECT_EQ(testing::shell_chat_row_counts(f.app().store.path(), "group-solo"), "0 0 0 0");
  // The shared chat keeps its messages, mark and queued rows; only b1's
  // script values go.
  EXPECT_EQ(testing::shell_chat_row_counts(f.app().store.path(), "group-shared"), "1 1 0 1");
}

TEST_F(DeleteBotTest, AFailureToForgetScriptValuesIsLoggedAndTheDeletionGoesOn) {
  // The trigger refuses only the script values of group-shared, so those of dm-1 can still be
  // deleted. Both rows are inserted first, since a row trigger acts only where there is a row to
  // delete.
  testing::execute_sql(f.app().store,
                       "INSERT INTO codemode_store VALUES ('group-shared', 'b1', 'k', '1'), ('dm-1', 'b1', 'k', '1');"
                       "CREATE TRIGGER keep BEFORE DELETE ON codemode_store WHEN old.chat_id = 'group-shared' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  f.take_events();
  // Must exist before the deletion, so that the warning is captured.
  testing::LogCapture log("warn");
  ASSERT_TRUE(delete_bot(f.app(), "b1").ok());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN forgetting a deleted bot's script values"), std::string::npos) << log.lines()[0];
  EXPECT_EQ(f.take_event_names().back(), "roster.changed");
  // The refused row remains and the one of dm-1 is gone, so one failure does not hold back the
  // rest.
  EXPECT_EQ(testing::query_text(f.app().store, "SELECT group_concat(chat_id) FROM codemode_store"), "'group-shared'");
}

TEST_F(DeleteBotTest, AFailedSaveStopsBeforeAnythingElse) {
  // The messages put in by the fixture are what sets this trigger off: deleting those of b1's own
  // chats fails, and the whole call must then report an error and announce nothing.
  testing::execute_sql(f.app().store, "CREATE TRIGGER no_delete BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  f.take_events();
  EXPECT_FALSE(delete_bot(f.app(), "b1").ok());
  EXPECT_TRUE(f.take_event_names().empty());
}

}  // namespace
}  // namespace zelto::roster
