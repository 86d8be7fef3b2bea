// The local methods that change what the store holds, each called while the
// store takes no writes: none answers success, each answers the store's
// error, and called again once writes land, each succeeds (so its params
// were right and the error was the store's).
#include <gtest/gtest.h>

#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/tests/support/api_dispatch.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::local_api {
namespace {

// The text the store is made to fail with. The test finds it again, behind the store's path, in
// every method's answer.
constexpr std::string_view disk_full = "database or disk is full";

// Builds the records the calls refer to while writes still land, so a refusal later on can come
// only from the write.
struct WritesFailing : ::testing::Test, testing::ApiDispatch {
  WritesFailing() {
    fixture.give_machine_record();
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"a", "Ann"}, {"b", "Bo"}, {"c", "Cy"}}) {
      roster::Bot bot = testing::AppFixture::sample_bot(id, name);
      bot.runner_id = fixture.device_id();
      fixture.add_bot(bot);
    }
    fixture.add_chat(testing::AppFixture::sample_chat("dm-a", {"a"}));
    chat::Chat group = testing::AppFixture::sample_chat("g1", {"a", "b"});
    // An owner is set so that chats.set_owner has one to change, from a to b.
    group.meta.owner_bot_id = "a";
    // Gives chats.mark_read a count to clear, and so something to store.
    group.unread_count = 3;
    fixture.add_chat(group);
    fixture.add_chat(testing::AppFixture::sample_chat("gone", {"a", "b"}));
    roster::Routine routine;
    routine.id = "rt-1";
    routine.bot_id = "a";
    routine.name = "Daily";
    routine.prompt = "Go.";
    // The routine goes straight into the state in memory; the save_state call after it is what
    // stores it, and that takes place outside the lock.
    fixture.app().roster.state.with_lock([&](roster::RosterState& s) { s.routines.push_back(routine); });
    EXPECT_TRUE(roster::save_state(fixture.app()).ok());
    fixture.take_events();
  }
};

TEST_F(WritesFailing, NoMethodThatWritesAnswersSuccessWhileWritesFail) {
  struct Case {
    const char* method;
    const char* params;
  };
  // The rows share one fixture and run in order, and the second call of each takes effect.
  // chats.remove_bot can take c out of g1 only because chats.add_bot put it there, rt-1 is deleted
  // after its update and run, and chats.delete uses a chat no other row names.
  const Case cases[] = {
      {"chats.create", R"({"bot_ids":["a","b"],"title":"New"})"},
      {"chats.dm", R"({"bot_id":"b"})"},
      {"chats.rename", R"({"chat_id":"g1","title":"Renamed"})"},
      {"chats.pin", R"({"chat_id":"g1","pinned":true})"},
      {"chats.add_bot", R"({"chat_id":"g1","bot_id":"c"})"},
      {"chats.set_owner", R"({"chat_id":"g1","bot_id":"b"})"},
      {"chats.remove_bot", R"({"chat_id":"g1","bot_id":"c"})"},
      {"chats.mark_read", R"({"chat_id":"g1"})"},
      {"chats.send", R"({"chat_id":"dm-a","text":"hello"})"},
      {"chats.delete", R"({"chat_id":"gone"})"},
      {"routines.create", R"({"bot_id":"a","name":"Weekly","schedule":"every 2h","prompt":"Go."})"},
      {"routines.update", R"({"id":"rt-1","name":"Nightly"})"},
      {"routines.run", R"({"id":"rt-1"})"},
      {"routines.delete", R"({"id":"rt-1"})"},
      {"auto_review.set", R"({"is_enabled":true,"rules":null})"},
      {"bots.update", R"({"id":"b","name":"Bea"})"},
      {"bots.delete", R"({"id":"c"})"},
  };
  const std::string store_error = "error: " + fixture.app().store.path().string() + ": " + std::string(disk_full);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    fixture.app().store.fail_writes(std::string(disk_full));
    EXPECT_EQ(call(c.method, c.params), store_error);
    // Work the refused call left on the loop runs here, while writes still fail, so it can't slip
    // through once they land again.
    loop.run_until_idle();
    fixture.app().store.fail_writes(std::nullopt);
    const std::string again = call(c.method, c.params);
    EXPECT_FALSE(again.starts_with("error:")) << again;
    loop.run_until_idle();
  }
}

}  // namespace
}  // namespace zelto::local_api
