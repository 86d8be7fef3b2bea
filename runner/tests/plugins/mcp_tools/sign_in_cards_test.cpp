// Sign-in cards on a real store: the refusals of post_connect_card, which
// card is reused and which dismissed, the body of a new card, and the card
// updates as a sign-in advances.
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::shared_runtime;

// Every test starts from a fresh app with one device, two bots, three chats and a plugin `remote`
// whose one server needs an OAuth sign-in. A test either asks for a card through post, which
// blocks until the coroutine is done, or plants cards with put_card, and then reads the stored
// result back through card. Bot b1 runs on this device and b2 on another Runner, and the ownership
// cases turn on that difference. Planted cards say "Remote" while posted ones say "Plugin remote",
// so a summary also shows which path wrote it.
struct SignInCardsTest : ::testing::Test {
  testing::PluginAppFixture p;

  SignInCardsTest() {
    p.f.add_device(testing::AppFixture::sample_device(p.f.device_id(), "zulu"));
    roster::Bot mine = testing::AppFixture::sample_bot("b1");
    mine.runner_id = p.f.device_id();
    p.f.add_bot(mine);
    roster::Bot theirs = testing::AppFixture::sample_bot("b2");
    // A runner_id other than this device's id makes cards authored by b2 foreign: they must be
    // neither reused, dismissed nor marked connected here.
    theirs.runner_id = "other-runner";
    p.f.add_bot(theirs);
    // Both bots are members of each chat, so a foreign card can lie right beside an own one.
    for (const char* chat : {"c1", "c2", "c3"}) p.f.add_chat(testing::AppFixture::sample_chat(chat, {"b1", "b2"}));
    install("remote", {{"main", testing::http_server("https://r.example/mcp", testing::oauth_sign_in())}});
  }

  // Appends at the end of the installed list under the plugin lock, so a test can reach the plugin
  // it has just installed through `installed.back()`.
  void install(std::string id, std::map<std::string, plugins::ServerSpec> servers) {
    installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
      state.installed.push_back(testing::installed_plugin(std::move(id), std::move(servers)));
    });
  }

  Result<chat::Message> post(std::string plugin, std::string chat = "c1", std::string bot = "b1") {
    return shared_runtime().block_on(post_connect_card(p.f.shared_app(), std::move(chat), std::move(bot), std::move(plugin)));
  }

  // A sign-in card of `bot` stored straight into the store.
  void put_card(std::string_view id, std::string_view chat, std::string_view bot, std::string_view decision,
                double at) {
    // `at` is the message time and decides which card is newest and whether a user message came
    // after it.
    chat::Message message = testing::permission_card(id, chat, "remote", "connect", "Sign in to Remote on zulu.", at);
    // The card itself names no Runner; the author ties it to a bot, and the bot's runner_id to a
    // Runner.
    message.author = chat::BotAuthor{std::string(bot)};
    auto& body = std::get<chat::PermissionBody>(message.body);
    body.decision = std::string(decision);
    // A link and a code are filled in whatever the decision, so that a test can tell an update
    // that clears them from one that leaves the card alone.
    body.link = "https://login.example/x";
    body.code = "ABCD";
    testing::put_message(p.app().store, message);
  }

  // A missing message fails the test and gives an empty body instead of reading an empty optional.
  // The id must be that of a card, since std::get throws on another kind of body.
  chat::PermissionBody card(std::string_view chat, std::string_view id) {
    std::optional<chat::Message> message = roster::read_transcript_message(p.app(), chat, id);
    EXPECT_TRUE(message.has_value()) << id;
    if (!message) return {};
    return std::get<chat::PermissionBody>(message->body);
  }
};

TEST_F(SignInCardsTest, RefusalsComeInOrder) {
  plugins::StdioServer stdio;
  stdio.command = "tool";
  install("local", {{"main", stdio}});
  install("bearer", {{"main", testing::http_server("https://b.example/mcp", plugins::BearerSignIn{})}});
  install("open", {{"main", testing::http_server("https://o.example/mcp")}});
  struct Case {
    std::string plugin, error;
  };
  // The first refusal names the plugin by the id that was asked for, as there is no manifest to
  // take a name from; the others use the display name, "Plugin local" for the id "local".
  for (const Case& c : std::vector<Case>{{"Missing", "Missing is not installed on this Runner"},
                                         {"local", "Plugin local has nothing to sign in to."},
                                         {"bearer", "Plugin bearer has nothing to sign in to."},
                                         {"open", "Plugin open has nothing to sign in to."}}) {
    Result<chat::Message> posted = post(c.plugin);
    ASSERT_FALSE(posted.ok()) << c.plugin;
    EXPECT_EQ(posted.error().message(), c.error);
  }
  EXPECT_EQ(find_sign_in_server(p.app(), "local"), std::nullopt);
  // The result is the server's key in the plugin's map, not its URL.
  EXPECT_EQ(find_sign_in_server(p.app(), "remote"), "main");
  EXPECT_FALSE(is_plugin_ready(p.app(), "remote"));
  // An unknown plugin simply counts as not ready; it is no error here.
  EXPECT_FALSE(is_plugin_ready(p.app(), "missing"));
}

TEST_F(SignInCardsTest, AReadyPluginIsAlreadySignedIn) {
  // An oauth server whose token variable has a value needs no sign-in.
  install("token", {{"main", testing::http_server("https://t.example/mcp", testing::oauth_sign_in(false, "TOKEN"))}});
  // `back()` is the plugin installed just above, because install appends.
  installed::with_plugin_lock(p.app(), [](installed::PluginState& state) {
    state.installed.back().variables["TOKEN"] = "secret";
  });
  // Checked on its own first, so that the refusal below can be put down to readiness and not to a
  // bad setup.
  ASSERT_TRUE(is_plugin_ready(p.app(), "token"));
  Result<chat::Message> posted = post("token");
  ASSERT_FALSE(posted.ok());
  EXPECT_EQ(posted.error().message(), "Plugin token is already signed in.");
}

TEST_F(SignInCardsTest, ANewCardIsPendingAuthoredByTheBotAndPublished) {
  // Taking the names also empties the list, so the events of the setup do not count below.
  p.f.take_event_names();
  Result<chat::Message> posted = post("remote");
  ASSERT_TRUE(posted.ok()) << posted.error().message();
  EXPECT_EQ(posted->author, chat::Author(chat::BotAuthor{"b1"}));
  EXPECT_EQ(posted->chat_id, "c1");
  // The whole body is compared, so the fields left at their defaults matter too: a new card has
  // neither link nor code yet.
  chat::PermissionBody expected;
  expected.plugin_id = "remote";
  expected.plugin_name = "Plugin remote";
  expected.tool = "connect";
  expected.summary = "Sign in to Plugin remote on zulu.";
  expected.decision = "pending";
  EXPECT_EQ(std::get<chat::PermissionBody>(posted->body), expected);
  EXPECT_EQ(card("c1", posted->id), expected);
  const std::vector<std::string> events = p.f.take_event_names();
  // Only the presence of the event is asked for; others may come with it.
  EXPECT_NE(std::find(events.begin(), events.end(), "message.added"), events.end());

  // Asked again with no user message between: the same card, nothing new.
  Result<chat::Message> again = post("remote");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, posted->id);
  // Reuse must be silent: an event here would mean that the card was stored or announced a second
  // time.
  EXPECT_TRUE(p.f.take_event_names().empty());
}

TEST_F(SignInCardsTest, WithoutADeviceRecordTheCardSaysItsRunner) {
  // The bot still names its runner_id, but no device record gives that id a name such as "zulu",
  // so the summary falls back to a general wording.
  p.app().roster.state.with_lock([](roster::RosterState& state) { state.devices.clear(); });
  Result<chat::Message> posted = post("remote");
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(std::get<chat::PermissionBody>(posted->body).summary, "Sign in to Plugin remote on its Runner.");
}

TEST_F(SignInCardsTest, ReuseAndDismissal) {
  struct Stored {
    std::string id, bot, decision;
    bool user_before = false;  // a user message is stored just before it
  };
  struct Case {
    std::string name;
    std::vector<Stored> cards;
    bool user_after_all = false;
    std::optional<std::string> reused;
    std::vector<std::string> dismissed;
  };
  // A pending card of this Runner's bot is reused only if no user message follows it; the newest
  // one wins and the other pending ones are dismissed. In the second case k1 is stored at 10, k2
  // at 11, the user's message at 12 and k3 at 13, so k3 is reused and k1 and k2 go.
  const std::vector<Case> cases = {
      {"user wrote after the card", {{"k1", "b1", "pending"}}, true, std::nullopt, {"k1"}},
      {"newest after the user's message",
       {{"k1", "b1", "pending"}, {"k2", "b1", "pending"}, {"k3", "b1", "pending", true}},
       false,
       "k3",
       {"k1", "k2"}},
      {"the user never wrote", {{"k1", "b1", "pending"}, {"k2", "b1", "pending"}}, false, "k2", {"k1"}},
      {"another Runner's card", {{"k1", "b2", "pending"}}, false, std::nullopt, {}},
      {"not pending", {{"k1", "b1", "allowed"}, {"k2", "b1", "failed"}}, false, std::nullopt, {}},
  };
  int chat_number = 0;
  for (const Case& c : cases) {
    // A chat of its own for each case keeps the cards of earlier cases out of the search, and lets
    // the ids k1 to k3 be used again.
    const std::string chat = "r" + std::to_string(++chat_number);
    p.f.add_chat(testing::AppFixture::sample_chat(chat, {"b1", "b2"}));
    double at = 10;
    for (const Stored& stored : c.cards) {
      // `at++` gives the user's message an earlier time than the card stored right after it.
      if (stored.user_before) testing::put_message(p.app().store, testing::user_text(chat + "-u", chat, "hi", at++));
      put_card(stored.id, chat, stored.bot, stored.decision, at++);
    }
    if (c.user_after_all) testing::put_message(p.app().store, testing::user_text(chat + "-u2", chat, "hi", at++));

    Result<chat::Message> posted = post("remote", chat);
    ASSERT_TRUE(posted.ok()) << c.name;
    if (c.reused) {
      EXPECT_EQ(posted->id, *c.reused) << c.name;
    } else {
      // With nothing to reuse, the answer must be a new card and not one of the stored ones in
      // another state.
      for (const Stored& stored : c.cards) EXPECT_NE(posted->id, stored.id) << c.name;
      EXPECT_EQ(std::get<chat::PermissionBody>(posted->body).decision, "pending") << c.name;
    }
    for (const Stored& stored : c.cards) {
      const chat::PermissionBody body = card(chat, stored.id);
      const bool dismissed = std::find(c.dismissed.begin(), c.dismissed.end(), stored.id) != c.dismissed.end();
      if (dismissed) {
        EXPECT_EQ(body.decision, "dismissed") << c.name << " " << stored.id;
        // Dismissal clears the link and the code, which can no longer be used, but leaves the text
        // for the reader of the chat.
        EXPECT_EQ(body.summary, "Sign in to Remote on zulu.") << c.name;
        EXPECT_EQ(body.link, std::nullopt) << c.name;
        EXPECT_EQ(body.code, std::nullopt) << c.name;
      } else {
        EXPECT_EQ(body.decision, stored.decision) << c.name << " " << stored.id;
        // The code survives on a card that was not dismissed, and that includes the reused one.
        EXPECT_EQ(body.code, "ABCD") << c.name;
      }
    }
  }
}

TEST_F(SignInCardsTest, CardUpdates) {
  put_card("k1", "c1", "b1", "pending", 1);
  testing::put_message(p.app().store, testing::bot_text("t1", "c1", "b1", "plain", 2));
  p.f.take_event_names();

  // The last two arguments are the link and the code. They replace what is stored, so the missing
  // code wipes "ABCD".
  update_sign_in_card(p.app(), "c1", "k1", "allowed", std::string("Finish signing in."), std::string("https://x"),
                      std::nullopt);
  chat::PermissionBody body = card("c1", "k1");
  EXPECT_EQ(body.decision, "allowed");
  EXPECT_EQ(body.summary, "Finish signing in.");
  EXPECT_EQ(body.link, "https://x");
  EXPECT_EQ(body.code, std::nullopt);
  // A missing summary keeps the old text, while a link or code left out is cleared. A caller that
  // wants to keep the link has to pass it again.
  update_sign_in_card(p.app(), "c1", "k1", "allowed", std::nullopt);
  EXPECT_EQ(card("c1", "k1").summary, "Finish signing in.");
  EXPECT_EQ(card("c1", "k1").link, std::nullopt);

  // A text message is stored again unchanged; a missing one is left.
  const std::optional<chat::Message> text = roster::read_transcript_message(p.app(), "c1", "t1");
  update_sign_in_card(p.app(), "c1", "t1", "connected", std::string("x"));
  EXPECT_EQ(roster::read_transcript_message(p.app(), "c1", "t1"), text);
  update_sign_in_card(p.app(), "c1", "nope", "connected", std::string("x"));

  // The card is still "allowed" at this point, so the update goes through.
  update_card_if_allowed(p.app(), "c1", "k1", "failed", "Sign-in failed: no");
  EXPECT_EQ(card("c1", "k1").decision, "failed");
  // Now the decision is "failed", so the same call changes nothing: a late result cannot reopen a
  // settled card.
  update_card_if_allowed(p.app(), "c1", "k1", "pending", "Sign in again");
  EXPECT_EQ(card("c1", "k1").decision, "failed");
}

TEST_F(SignInCardsTest, MarkingConnectedTouchesOnlyLiveCardsOfThisRunner) {
  // Cards a and b are live, being pending and allowed, and lie in different chats; c, d and e are
  // already settled, and f is pending but belongs to the other Runner's bot.
  put_card("a", "c1", "b1", "pending", 1);
  put_card("b", "c2", "b1", "allowed", 2);
  put_card("c", "c3", "b1", "failed", 3);
  put_card("d", "c3", "b1", "denied", 4);
  put_card("e", "c3", "b1", "dismissed", 5);
  put_card("f", "c2", "b2", "pending", 6);
  // No chat is given, so cards in all chats are looked through; the last argument is the name that
  // goes into the new summary.
  mark_sign_in_cards_connected(p.app(), "remote", "Remote");
  for (const auto& [chat, id] : std::vector<std::pair<std::string, std::string>>{{"c1", "a"}, {"c2", "b"}}) {
    const chat::PermissionBody body = card(chat, id);
    EXPECT_EQ(body.decision, "connected") << id;
    EXPECT_EQ(body.summary, "Signed in to Remote.") << id;
    EXPECT_EQ(body.link, std::nullopt) << id;
    EXPECT_EQ(body.code, std::nullopt) << id;
  }
  EXPECT_EQ(card("c3", "c").decision, "failed");
  EXPECT_EQ(card("c3", "d").decision, "denied");
  EXPECT_EQ(card("c3", "e").decision, "dismissed");
  EXPECT_EQ(card("c2", "f").decision, "pending");
  // The foreign card keeps its text as well as its decision.
  EXPECT_EQ(card("c2", "f").summary, "Sign in to Remote on zulu.");
}

}  // namespace
}  // namespace zelto::mcp_tools
