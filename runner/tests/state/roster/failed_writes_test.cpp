// Writes that do not reach the store or a state file: the caller gets the
// error, no event goes out, memory is as before the call, and a new App on
// the folder finds nothing of the change.
#include <gtest/gtest.h>

#include <functional>

#include "base/tests/support/file_size_limit.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/jobs/send_message.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::roster {
namespace {

using testing::AppFixture;

// Drops the value of a Result and keeps its error, so that edits returning a Result and edits
// returning a Status fit the one signature in the case table.
template <class T>
Status status_of(const Result<T>& result) {
  return result.ok() ? ok_status() : Status(fail(result.error()));
}

constexpr std::string_view disk_full = "database or disk is full";

// Starts each test from a stored roster of two bots on this Device, a direct chat, a group chat
// and a routine. The tests make writes fail and compare against that state.
struct FailedWritesTest : ::testing::Test {
  FailedWritesTest() {
    f.give_machine_record();
    if (auto device = identity::this_device(f.app())) f.add_device(*device);
    roster::Bot bot = AppFixture::sample_bot("b1", "Nova");
    bot.runner_id = f.device_id();
    f.add_bot(bot);
    roster::Bot other = AppFixture::sample_bot("b2", "Vega");
    other.runner_id = f.device_id();
    f.add_bot(other);
    f.add_chat(AppFixture::sample_chat("c-dm", {"b1"}));
    chat::Chat group = AppFixture::sample_chat("c-group", {"b1", "b2"});
    // Gives mark_chat_read something to change, and the message test a number that must stay put.
    group.unread_count = 2;
    f.add_chat(group);
    roster::Routine routine;
    routine.id = "rt-1";
    routine.bot_id = "b1";
    routine.name = "Daily";
    f.app().roster.state.with_lock([&](RosterState& s) { s.routines.push_back(routine); });
    // The set-up above changes memory only. Saving it here gives a reopened App the same roster to
    // load, and taking the events afterwards leaves the tests an empty stream.
    EXPECT_TRUE(save_state(f.app()).ok());
    f.take_events();
  }

  // The store puts its own path in front of the reason, so the expected error is the path, a colon
  // and the text.
  std::string full_text() { return f.app().store.path().string() + ": " + std::string(disk_full); }

  AppFixture f;
  // Declared after f and therefore destroyed before it.
  testing::TestLoop loop;
};

TEST_F(FailedWritesTest, ARosterEditWhoseSaveFailsIsReturnedAndTakenBack) {
  struct Case {
    std::string name;
    std::function<Status(app::App&)> edit;
  };
  // Each edit would go through if the store took the write, so the failure comes from the save.
  // The cases share one App and rely on each other being undone: mark_chat_read needs the c-group
  // that delete_chat tried to remove just before.
  const std::vector<Case> cases = {
      {"create_chat", [&](app::App& app) {
         chat::ChatMeta meta;
         meta.kind = "group";
         meta.bot_ids = {"b1", "b2"};
         return status_of(create_chat(app, meta));
       }},
      {"rename_chat", [](app::App& app) { return rename_chat(app, "c-group", std::string("Renamed")); }},
      {"pin_chat", [](app::App& app) { return pin_chat(app, "c-dm", true); }},
      {"remove_chat_bot", [](app::App& app) { return remove_chat_bot(app, "c-group", "b1"); }},
      {"delete_chat", [](app::App& app) { return delete_chat(app, "c-group"); }},
      {"mark_chat_read", [](app::App& app) { return mark_chat_read(app, "c-group", true); }},
      {"add_bot", [&](app::App& app) {
         roster::Bot bot = AppFixture::sample_bot("b3", "Lyra");
         bot.runner_id = f.device_id();
         return status_of(add_bot(app, bot, std::nullopt));
       }},
      {"delete_bot", [](app::App& app) { return delete_bot(app, "b2"); }},
      {"add_routine", [](app::App& app) {
         roster::Routine routine;
         routine.bot_id = "b1";
         routine.name = "Weekly";
         return status_of(add_routine(app, routine));
       }},
      {"set_routine_enabled", [](app::App& app) { return status_of(set_routine_enabled(app, "rt-1", true, {})); }},
      {"delete_routine", [](app::App& app) { return delete_routine(app, "rt-1"); }},
      {"set_auto_review", [](app::App& app) {
         roster::AutoReview settings;
         settings.is_enabled = true;
         return set_auto_review(app, settings);
       }},
  };
  const store::RosterState stored = f.app().roster.state.copy();
  for (const Case& c : cases) {
    f.app().store.fail_writes(std::string(disk_full));
    const Status edited = c.edit(f.app());
    // Lifts the failure before the checks, so it covers the edit alone.
    f.app().store.fail_writes(std::nullopt);
    ASSERT_FALSE(edited.ok()) << c.name;
    EXPECT_EQ(edited.error().message(), full_text()) << c.name;
    // Compares the whole state, not just the part the edit touched, so a side effect left behind
    // also fails the test.
    EXPECT_EQ(store::RosterState(f.app().roster.state.copy()), stored) << c.name;
    EXPECT_TRUE(f.take_event_names().empty()) << c.name;
  }
  // Nothing of any of them reached the store.
  f.open();
  // These values now come from the store through a newly opened App; the loop above looked at
  // memory alone.
  EXPECT_EQ(store::RosterState(f.app().roster.state.copy()).chats, stored.chats);
  EXPECT_EQ(f.app().roster.state.copy().bots, stored.bots);
  EXPECT_EQ(f.app().roster.state.copy().routines, stored.routines);
}

TEST_F(FailedWritesTest, AMessageThatIsNotStoredIsNeitherAnnouncedNorAnswered) {
  const chat::Message reply = testing::bot_text("m1", "c-group", "b1", "Hello", 10);
  // Stays in force for both the stored reply and the sent message, and is lifted before the App is
  // opened again.
  f.app().store.fail_writes(std::string(disk_full));
  const Status stored = store_message(f.app(), reply, true);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message(), full_text());
  // The unread count is still the 2 of the set-up: a message that was not stored must not be
  // counted.
  EXPECT_EQ(find_chat(f.app(), "c-group")->unread_count, 2u);
  EXPECT_TRUE(f.take_event_names().empty());

  const Result<chat::Message> sent = loop.run(jobs::send_user_message(f.shared_app(), {"c-dm", "hi", std::nullopt, {}, {}}));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message(), full_text());
  EXPECT_TRUE(f.take_event_names().empty());
  // The message is stored before a turn is started or steered, so a failed write leaves the bots
  // with nothing to answer.
  EXPECT_TRUE(f.turns().jobs().empty());
  EXPECT_TRUE(f.turns().steered().empty());
  f.app().store.fail_writes(std::nullopt);

  f.open();
  EXPECT_FALSE(read_transcript_message(f.app(), "c-group", "m1"));
  EXPECT_TRUE(page_messages(f.app(), "c-dm", std::nullopt, 10).messages.empty());
}

TEST_F(FailedWritesTest, ACredentialsWriteThatFailsLeavesTheKeysAsTheFileHasThem) {
  const credentials::Credentials before = f.app().credentials.record.copy();
  // Carries the result out of the inner block. The size limit ends with that block, before the
  // checks run.
  std::optional<Status> limited;
  {
    // Too small for the credentials file, so the write fails partway with the system's own error
    // text.
    const testing::FileSizeLimit full(16);
    ASSERT_TRUE(full.set());
    limited = credentials::store_api_key_credential(f.app(), "deepseek", {"sk-0123456789abcdef", std::nullopt, 1});
  }
  const Status stored = std::move(*limited);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().message(), "File too large");
  EXPECT_EQ(f.app().credentials.record.copy(), before);
  EXPECT_TRUE(f.take_event_names().empty());
  // No name starting with credentials. may be left in the home folder, which covers a half-written
  // temporary file as well as the file itself.
  for (const auto& entry : std::filesystem::directory_iterator(f.home())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("credentials.")) << entry.path();
  }
}

}  // namespace
}  // namespace zelto::roster
