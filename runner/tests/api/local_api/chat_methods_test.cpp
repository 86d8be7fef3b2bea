/*
 * Covers the chat calls of the local API: create, dm, rename, pin, add and remove a bot, set the
 * owner, mark as read and delete. The tests send JSON parameters, compare the answer as text, then
 * read the roster and take the events that were announced. Many tables run against one app without
 * a reset, so a row's expected state depends on the rows before it and their order matters. Taking
 * events also empties the list, which is what lets a test tie an event to the call just made.
 */
#include "runner/src/api/local_api/chat_methods.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/tests/support/api_dispatch.hpp"

namespace zelto::local_api {
namespace {

using Ids = std::vector<std::string>;

struct ChatMethods : ::testing::Test, testing::ApiDispatch {
  // Eight bots are more than a group holds, so the limit of six can be reached. "dm-a" and "g1"
  // are the chats the tests start from, in that order. The events of this setup are taken at the
  // end so that they don't show up in the first check of a test.
  ChatMethods() {
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"a", "Ann"}, {"b", "Bo"}, {"c", "Cy"}, {"d", "Di"}, {"e", "Ed"}, {"f", "Flo"}, {"g", "Gus"},
             {"h", "Hal"}}) {
      fixture.add_bot(testing::AppFixture::sample_bot(id, name));
    }
    fixture.add_chat(testing::AppFixture::sample_chat("dm-a", {"a"}));
    chat::Chat group = testing::AppFixture::sample_chat("g1", {"a", "b", "c"});
    group.meta.owner_bot_id = "a";
    fixture.add_chat(group);
    fixture.take_events();
  }

  chat::Chat chat(std::string_view id) {
    auto found = roster::find_chat(fixture.app(), id);
    // EXPECT is used because ASSERT needs a function returning void. An unknown id marks the test
    // as failed and goes on with an empty chat instead of reading a missing value.
    EXPECT_TRUE(found) << id;
    return found.value_or(chat::Chat{});
  }
  // Gives the ids in stored order, so comparing two results also detects chats that moved.
  std::vector<std::string> chat_ids() {
    return fixture.app().roster.state.with_lock([](const auto& s) {
      std::vector<std::string> ids;
      for (const auto& c : s.chats) ids.push_back(c.meta.id);
      return ids;
    });
  }
  // The answer must be a success holding a chat: the parse result and both find results are used
  // unchecked, and an "error: ..." text is not JSON.
  std::string answered_chat_id(const std::string& answer) {
    const json::Value value = json::parse(answer).value();
    return value.find("chat")->find("id")->as_string();
  }
};

TEST_F(ChatMethods, CreateChoosesKindBotsAndOwner) {
  struct Case {
    const char* params;
    const char* kind;
    Ids bots;
    const char* owner;
  };
  // A kind other than the exact "dm" gives a group, so "DM" and "team" do too. An owner who is not
  // among the chat's bots is replaced by the first bot. In the row with eight bots the list is cut
  // to six first, which drops "g", so the owner becomes "a".
  const std::vector<Case> cases = {
      {R"({"bot_ids":["a","b"]})", "group", {"a", "b"}, "a"},
      {R"({"bot_ids":["b","a"],"kind":"DM"})", "group", {"b", "a"}, "b"},
      {R"({"bot_ids":["c"],"kind":"team","title":"T","owner_bot_id":"zz"})", "group", {"c"}, "c"},
      {R"({"bot_ids":["a","b","c","d","e","f","g","h"],"owner_bot_id":"g"})", "group", {"a", "b", "c", "d", "e", "f"},
       "a"},
      {R"({"bot_ids":["a","b","c"],"owner_bot_id":"c"})", "group", {"a", "b", "c"}, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string answer = call("chats.create", std::string_view(c.params));
    // rfind from position 0 can match only at the start, so this is a prefix test. It has to be an
    // ASSERT, because the next line parses the answer as JSON.
    ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
    const chat::Chat created = chat(answered_chat_id(answer));
    EXPECT_EQ(created.meta.kind, c.kind);
    EXPECT_EQ(created.meta.bot_ids, c.bots);
    EXPECT_EQ(created.meta.owner_bot_id.value_or(""), c.owner);
    // New chats go to the front of the list, ahead of those made by earlier rows.
    EXPECT_EQ(chat_ids().front(), created.meta.id);
    EXPECT_EQ(fixture.take_event_names(), (Ids{"roster.changed"}));
  }
}

TEST_F(ChatMethods, CreateReturnsExistingChatsUnchangedAndRefusesBadBots) {
  struct Case {
    const char* params;
    const char* outcome;  // the chat id answered or the failure
  };
  // A dm is found by its first bot, so ["a","b"] answers "dm-a" and ignores the id, title and
  // owner sent along. For a group an existing id wins, even with other bots. One entry that is not
  // a string spoils the whole list: ["a",1] counts as no bots, not as "a".
  const std::vector<Case> cases = {
      {R"({"kind":"dm","bot_ids":["a","b"],"id":"new","title":"T","owner_bot_id":"b"})", "dm-a"},
      {R"({"bot_ids":["d"],"id":"g1","title":"Other"})", "g1"},
      {R"({})", "error: A chat needs at least one bot"},
      {R"({"bot_ids":"a"})", "error: A chat needs at least one bot"},
      {R"({"bot_ids":["a",1]})", "error: A chat needs at least one bot"},
      {R"({"kind":"dm"})", "error: missing bot_ids"},
      {R"({"kind":"dm","bot_ids":[]})", "error: missing bot_ids"},
      {R"({"bot_ids":["a","zz"]})", "error: Unknown bot zz"},
      {R"({"kind":"dm","bot_ids":["zz"]})", "error: Unknown bot zz"},
  };
  const Ids before = chat_ids();
  const chat::Chat group = chat("g1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string answer = call("chats.create", std::string_view(c.params));
    // Failures are compared as the whole text, successes by chat id alone, so one column can hold
    // both.
    EXPECT_EQ(answer.starts_with("error") ? answer : answered_chat_id(answer), c.outcome);
    EXPECT_EQ(chat_ids(), before);
    EXPECT_TRUE(fixture.take_event_names().empty());
  }
  // Compares the whole chat, so a title or bot list taken over from the "g1" request would show.
  EXPECT_EQ(chat("g1"), group);
}

TEST_F(ChatMethods, DmFindsOrMakesTheDirectChat) {
  EXPECT_EQ(call("chats.dm", R"({})"), "error: missing bot_id");
  EXPECT_EQ(call("chats.dm", R"({"bot_id":"zz"})"), "error: Unknown bot zz");
  EXPECT_EQ(answered_chat_id(call("chats.dm", R"({"bot_id":"a","id":"x"})")), "dm-a");
  // When a direct chat has to be made, the id sent along is used. For "a" above it was ignored, as
  // that chat existed.
  EXPECT_EQ(answered_chat_id(call("chats.dm", R"({"bot_id":"b","id":"dm-b"})")), "dm-b");
  EXPECT_EQ(chat("dm-b").meta.kind, "dm");
  // Events were not taken between the calls, so this covers all four: the two errors and the chat
  // found announced nothing.
  EXPECT_EQ(fixture.take_event_names(), (Ids{"roster.changed"}));
}

TEST_F(ChatMethods, RenameTrimsOrClearsGroupTitles) {
  struct Case {
    const char* params;
    const char* outcome;
    std::optional<std::string> title;  // of g1 afterwards
  };
  // The title column carries over from row to row. A title of spaces and a missing title both
  // clear it, and "Again" is set in between so that the second clearing has something to remove.
  const std::vector<Case> cases = {
      {R"({"title":"  Team  "})", "error: missing chat_id", std::nullopt},
      {R"({"title":"  Team  ","chat_id":"g1"})", "null", "Team"},
      {R"({"title":"   ","chat_id":"g1"})", "null", std::nullopt},
      {R"({"title":"Again","chat_id":"g1"})", "null", "Again"},
      {R"({"chat_id":"g1"})", "null", std::nullopt},
      {R"({"title":"X","chat_id":"nope"})", "error: Unknown chat", std::nullopt},
      {R"({"title":"X","chat_id":"dm-a"})", "error: Only group chats can be renamed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(call("chats.rename", std::string_view(c.params)), c.outcome);
    EXPECT_EQ(chat("g1").meta.title, c.title);
    // The std::string matters: comparing two const char* values would compare addresses, not text.
    EXPECT_EQ(fixture.take_event_names(), c.outcome == std::string("null") ? Ids{"roster.changed"} : Ids{});
  }
  EXPECT_FALSE(chat("dm-a").meta.title);
}

TEST_F(ChatMethods, PinSetsWithABooleanAndTogglesOtherwise) {
  struct Case {
    const char* params;
    bool pinned;
  };
  // Starting unpinned, the first two rows toggle on and off. A boolean sets the value, so a
  // repeated true stays true. The string "no" is not a boolean and toggles, which here happens to
  // turn the pin off.
  const std::vector<Case> cases = {
      {R"({"chat_id":"g1"})", true},           {R"({"chat_id":"g1"})", false},
      {R"({"chat_id":"g1","pinned":true})", true}, {R"({"chat_id":"g1","pinned":true})", true},
      {R"({"chat_id":"g1","pinned":"no"})", false}, {R"({"chat_id":"g1","pinned":false})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(call("chats.pin", std::string_view(c.params)), "null");
    EXPECT_EQ(chat("g1").meta.is_pinned, c.pinned);
  }
  EXPECT_EQ(call("chats.pin", R"({"pinned":true})"), "error: missing chat_id");
  EXPECT_EQ(call("chats.pin", R"({"chat_id":"nope"})"), "error: Unknown chat");
}

TEST_F(ChatMethods, AddBotAppendsToGroupsAndAnnouncesOnlyAJoin) {
  struct Case {
    const char* params;
    const char* outcome;
    Ids bots;     // of g1 afterwards
    Ids events;
  };
  // With both ids unknown the bot is reported first. Adding a bot that is already there, adding to
  // a direct chat, and adding a seventh bot to a full group all answer null and announce
  // roster.changed, but leave the bots alone and post no message. The bots column is about g1 even
  // in the dm-a row.
  const std::vector<Case> cases = {
      {R"({"bot_id":"d"})", "error: missing chat_id", {"a", "b", "c"}, {}},
      {R"({"chat_id":"g1"})", "error: missing bot_id", {"a", "b", "c"}, {}},
      {R"({"chat_id":"nope","bot_id":"zz"})", "error: Unknown bot", {"a", "b", "c"}, {}},
      {R"({"chat_id":"nope","bot_id":"d"})", "error: Unknown chat", {"a", "b", "c"}, {}},
      {R"({"chat_id":"g1","bot_id":"d"})", "null", {"a", "b", "c", "d"}, {"roster.changed", "message.added"}},
      {R"({"chat_id":"g1","bot_id":"d"})", "null", {"a", "b", "c", "d"}, {"roster.changed"}},
      {R"({"chat_id":"dm-a","bot_id":"d"})", "null", {"a", "b", "c", "d"}, {"roster.changed"}},
      {R"({"chat_id":"g1","bot_id":"e"})", "null", {"a", "b", "c", "d", "e"}, {"roster.changed", "message.added"}},
      {R"({"chat_id":"g1","bot_id":"f"})", "null", {"a", "b", "c", "d", "e", "f"},
       {"roster.changed", "message.added"}},
      {R"({"chat_id":"g1","bot_id":"g"})", "null", {"a", "b", "c", "d", "e", "f"}, {"roster.changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(call("chats.add_bot", std::string_view(c.params)), c.outcome);
    EXPECT_EQ(chat("g1").meta.bot_ids, c.bots);
    const Ids events = fixture.take_event_names();
    EXPECT_EQ(events, c.events);
  }
  EXPECT_EQ(chat("dm-a").meta.bot_ids, (Ids{"a"}));
}

TEST_F(ChatMethods, AddBotPostsTheJoinNotice) {
  EXPECT_EQ(call("chats.add_bot", R"({"chat_id":"g1","bot_id":"d"})"), "null");
  const Ids events = fixture.take_events();
  // Stops the test if an event is missing, since events[1] below would be out of range. The join
  // message follows the roster change.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[1].find("Di joined the chat."), std::string::npos) << events[1];
}

TEST_F(ChatMethods, RemoveBotKeepsAGroupOwnedAndLeavesSingleBotChats) {
  chat::Chat single = testing::AppFixture::sample_chat("g2", {"d"});
  // The kind is set by hand because the test needs a group with a single bot.
  single.meta.kind = "group";
  fixture.add_chat(single);
  EXPECT_EQ(call("chats.remove_bot", R"({"bot_id":"a"})"), "error: missing chat_id");
  EXPECT_EQ(call("chats.remove_bot", R"({"chat_id":"g1"})"), "error: missing bot_id");
  EXPECT_EQ(call("chats.remove_bot", R"({"chat_id":"nope","bot_id":"a"})"), "error: Unknown chat");
  // Removes the owner, so ownership must pass on: "b" is now the first bot left.
  EXPECT_EQ(call("chats.remove_bot", R"({"chat_id":"g1","bot_id":"a"})"), "null");
  EXPECT_EQ(chat("g1").meta.bot_ids, (Ids{"b", "c"}));
  EXPECT_EQ(chat("g1").meta.owner_bot_id, "b");
  // The last bot of a group stays, and the call still answers null, so a caller cannot tell from
  // the answer that nothing was removed. The direct chat below behaves the same.
  EXPECT_EQ(call("chats.remove_bot", R"({"chat_id":"g2","bot_id":"d"})"), "null");
  EXPECT_EQ(chat("g2").meta.bot_ids, (Ids{"d"}));
  EXPECT_EQ(call("chats.remove_bot", R"({"chat_id":"dm-a","bot_id":"a"})"), "null");
  EXPECT_EQ(chat("dm-a").meta.bot_ids, (Ids{"a"}));
}

TEST_F(ChatMethods, SetOwnerChecksTheGroupAndNamesBotAndChat) {
  chat::Chat pair = testing::AppFixture::sample_chat("g2", {"a", "b"});
  fixture.add_chat(pair);
  // The direct chat is refused for its kind although "a" is in it. An untitled group is named by
  // its bots, "Ann, Bo". A bot the roster does not know is reported as not being in the chat,
  // under its raw id.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"bot_id":"a"})", "error: missing chat_id"},
      {R"({"chat_id":"g1"})", "error: missing bot_id"},
      {R"({"chat_id":"nope","bot_id":"a"})", "error: Unknown chat"},
      {R"({"chat_id":"dm-a","bot_id":"a"})", "error: Only a group has an owner"},
      {R"({"chat_id":"g2","bot_id":"c"})", "error: Cy is not in Ann, Bo"},
      {R"({"chat_id":"g2","bot_id":"zz"})", "error: zz is not in Ann, Bo"},
      {R"({"chat_id":"g2","bot_id":"b"})", "null"},
  };
  for (const auto& [params, outcome] : cases) EXPECT_EQ(call("chats.set_owner", std::string_view(params)), outcome);
  EXPECT_EQ(chat("g2").meta.owner_bot_id, "b");
  EXPECT_EQ(call("chats.rename", R"({"chat_id":"g2","title":" Pair "})"), "null");
  // Once there is a title, the message uses it in place of the bot names, in the trimmed form that
  // was stored.
  EXPECT_EQ(call("chats.set_owner", R"({"chat_id":"g2","bot_id":"c"})"), "error: Cy is not in Pair");
}

TEST_F(ChatMethods, DeleteOfAnUnknownChatStillAnnouncesAndMarkReadIgnoresIt) {
  EXPECT_EQ(call("chats.delete", R"({})"), "error: missing chat_id");
  EXPECT_EQ(call("chats.mark_read", R"({})"), "error: missing chat_id");
  EXPECT_TRUE(fixture.take_event_names().empty());
  // Its relay group may hold another Device's blobs, so it is scheduled
  // for deletion and the two events go out; no chat is removed.
  EXPECT_EQ(call("chats.delete", R"({"chat_id":"nope"})"), "null");
  EXPECT_EQ(chat_ids(), (Ids{"dm-a", "g1"}));
  EXPECT_EQ(fixture.app().roster.state.with_lock([](const auto& s) { return s.group_deletes; }),
            (Ids{store::chat_group_name("nope")}));
  EXPECT_EQ(fixture.take_event_names(), (Ids{"chat.removed", "roster.changed"}));
  EXPECT_EQ(call("chats.mark_read", R"({"chat_id":"nope"})"), "null");
  // The unread count of g1 is already zero, so nothing changes and nothing is announced.
  EXPECT_EQ(call("chats.mark_read", R"({"chat_id":"g1"})"), "null");
  EXPECT_TRUE(fixture.take_event_names().empty());

  // Index 1 is g1, as the order checked above shows. With three unread messages there is now
  // something to clear, so the same call announces a change.
  fixture.app().roster.state.with_lock([](auto& s) { s.chats[1].unread_count = 3; });
  EXPECT_EQ(call("chats.mark_read", R"({"chat_id":"g1"})"), "null");
  EXPECT_EQ(chat("g1").unread_count, 0u);
  EXPECT_EQ(fixture.take_event_names(), (Ids{"roster.changed"}));

  EXPECT_EQ(call("chats.delete", R"({"chat_id":"g1"})"), "null");
  EXPECT_EQ(chat_ids(), (Ids{"dm-a"}));
  EXPECT_EQ(fixture.take_event_names(), (Ids{"chat.removed", "roster.changed"}));
}

}  // namespace
}  // namespace zelto::local_api
