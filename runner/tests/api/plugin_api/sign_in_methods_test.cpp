// plugins.connect and chats.permission of the local API: their checks in
// order, which road each answer takes (this Runner's handler, the bot's
// Runner, or this computer's browser for a plugin elsewhere) and what is
// sent there.
#include "runner/src/api/local_api/card_methods.hpp"
#include "runner/src/api/plugin_api/plugin_methods.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/browser_owners.hpp"
#include "runner/tests/support/raw_client.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::plugin_api {
namespace {

// Takes the place of a real browser: it keeps each URL it is asked to open and reports success at
// once. Tests read `opened` to see which pages would have been shown.
class RecordingOpener final : public sign_in::SignInPageOpener {
 public:
  Task<Status> open(std::shared_ptr<app::App>, std::string url) override {
    opened.push_back(std::move(url));
    co_return ok_status();
  }
  provider_auth::BrowserOwner browser_owner() const override { return owners.owner(); }
  std::vector<std::string> opened;
  zelto::testing::BrowserOwners owners;
};

// Builds a permission card in chat "c1" and then sets its author and decision, the two values that
// the routing tests vary. The default tool, "connect", makes it a sign-in card. `std::get` throws
// if the body is of another kind, so the helper depends on `permission_card` giving a
// PermissionBody.
chat::Message card(std::string id, std::string bot_id, std::string decision, std::string tool = "connect") {
  chat::Message message = testing::permission_card(id, "c1", "docs", tool, "Sign in to Docs on Rig.", 1'700'000'000);
  message.author = chat::BotAuthor{std::move(bot_id)};
  std::get<chat::PermissionBody>(message.body).decision = std::move(decision);
  return message;
}

// One chat with two bots, one on the Runner "runner-r" and one on this Device, and cards from
// both. Both method sets share one fake request channel and one opener, so a test can see
// everything they sent or opened in one place.
struct SignInMethodsTest : ::testing::Test {
  zelto::testing::PluginAppFixture p;
  zelto::testing::TestLoop loop;
  std::shared_ptr<zelto::testing::FakeRunnerRequests> runners = std::make_shared<zelto::testing::FakeRunnerRequests>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  local_api::MethodRegistry methods;

  SignInMethodsTest() {
    methods.add(plugin_methods(runners, opener));
    methods.add(local_api::card_methods(runners, opener));
    // "runner-r" exists here just as the bot's runner_id. The fixture adds no Device record for
    // it, so a test that needs its plugin list has to add one.
    roster::Bot far = testing::AppFixture::sample_bot("b-far", "Far");
    far.runner_id = "runner-r";
    p.f.add_bot(far);
    roster::Bot near = testing::AppFixture::sample_bot("b-near", "Near");
    near.runner_id = p.f.device_id();
    p.f.add_bot(near);
    p.f.add_chat(testing::AppFixture::sample_chat("c1", {"b-far", "b-near"}));
    // Each message reaches a different branch: far-pending is an open sign-in, far-done is
    // answered already, far-other is for another tool, and near-pending belongs to a bot here. The
    // author of "ghost" is not in the roster, and "mine" is no permission card.
    for (const chat::Message& message :
         {card("far-pending", "b-far", "pending"), card("far-done", "b-far", "connected"),
          card("far-other", "b-far", "pending", "search"), card("near-pending", "b-near", "pending"),
          card("ghost", "b-ghost", "pending"), testing::user_text("mine", "c1", "hi", 1'700'000'001)}) {
      testing::put_message(p.app().store, message);
    }
  }

  // The loop runs until the call has its answer. A task that waits for the browser can outlive
  // that, which is why `return_from_browser` drives the same loop again.
  std::string call(std::string method, const std::string& params) {
    auto value = json::parse(params);
    EXPECT_TRUE(value.ok()) << params;
    local_api::MethodCall request{p.f.shared_app(), std::move(*value), std::move(method)};
    const local_api::MethodOutcome outcome = loop.run(local_api::dispatch_api_request(methods, std::move(request)));
    return outcome ? json::write_compact(*outcome) : "error: " + outcome.error().message();
  }
  // The page a browser gets back from the callback that the first request
  // sent named, once the waiting task has taken it.
  std::string return_from_browser() {
    const std::string redirect = json::parse(runners->sent.at(0).body).value().find("redirect_uri")->as_string();
    const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
    testing::RawClient browser(port);
    // The state "s" is the one in the sign-in URLs that these tests put into the Runner's answer.
    // The blank line ends the request headers.
    browser.send("GET /callback?code=1&state=s HTTP/1.1\r\n\r\n");
    // The loop has to run after the request is sent, so that the waiting task can take it and the
    // page can be read. The second run below lets the work that follows finish, so a test can look
    // at `sent` straight away.
    loop.run_until_idle();
    std::string page = browser.read_all();
    loop.run_until_idle();
    return page;
  }
  // Joins Runner, verb and body into one line per request, so that a whole sequence can be
  // compared at once. The time limit is not part of the line and is checked separately.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& request : runners->sent) out.push_back(request.runner_id + " " + request.verb + " " + request.body);
    return out;
  }
};

TEST_F(SignInMethodsTest, ChecksComeFirstInOrder) {
  // An empty runner_id counts as missing, and it is reported although plugin_id is present. With a
  // Runner named, the missing plugin_id is reported before anything is sent to it.
  const std::vector<std::pair<std::string, std::string>> connect = {
      {R"({"plugin_id":"docs"})", "error: missing runner_id"},
      {R"({"runner_id":"","plugin_id":"docs"})", "error: missing runner_id"},
      {R"({"runner_id":"runner-r"})", "error: missing plugin_id"},
  };
  for (const auto& [params, reply] : connect) EXPECT_EQ(call("plugins.connect", params), reply) << params;
  // The first four rows each lack one field, with an empty decision counting as a missing one. The
  // rest go one step deeper each time: no such message, a message that is not a card, and a card
  // whose bot is not in the roster.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {R"({"message_id":"far-pending","decision":"allow"})", "error: missing chat_id"},
      {R"({"chat_id":"c1","decision":"allow"})", "error: missing message_id"},
      {R"({"chat_id":"c1","message_id":"far-pending"})", "error: missing decision"},
      {R"({"chat_id":"c1","message_id":"far-pending","decision":""})", "error: missing decision"},
      {R"({"chat_id":"c1","message_id":"nope","decision":"allow"})", "error: Unknown message"},
      {R"({"chat_id":"c1","message_id":"mine","decision":"allow"})", "error: Not a permission request"},
      {R"({"chat_id":"c1","message_id":"ghost","decision":"allow"})", "error: Unknown bot"},
  };
  for (const auto& [params, reply] : answers) EXPECT_EQ(call("chats.permission", params), reply) << params;
  EXPECT_TRUE(runners->sent.empty());
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(SignInMethodsTest, ConnectForAnotherRunnerCarriesTheBrowserHalfHere) {
  roster::Device runner = testing::AppFixture::sample_device("runner-r", "Rig");
  // The ampersand in the name shows that the page escapes it: "R&D Docs" has to appear as "R&amp;D
  // Docs" in the HTML.
  runner.plugins.push_back(roster::PluginStatus{.id = "docs", .name = "R&D Docs"});
  p.f.add_device(runner);
  // The url in this answer is what makes the opener open a page, and its state is the one that
  // `return_from_browser` sends back.
  runners->answer = json::parse(R"({"message":"m","sign_in":"s-1","url":"https://auth.example/a?state=s"})").value();
  EXPECT_EQ(call("plugins.connect", R"({"runner_id":"runner-r","plugin_id":"docs","server":5})"),
            R"({"message":"m","sign_in":"s-1","url":"https://auth.example/a?state=s"})");
  // The caller has its answer while the browser part is still open, so just the connect request
  // has gone out so far.
  ASSERT_EQ(runners->sent.size(), 1u);
  const json::Value body = json::parse(runners->sent[0].body).value();
  EXPECT_EQ(runners->sent[0].verb, "plugins.connect");
  // The caller passed the number 5 as `server`. A value that is not a string is sent on as null,
  // not refused.
  EXPECT_TRUE(body.find("server")->is_null());
  // The browser runs on this computer, so the callback address is a loopback one here, even though
  // the plugin lives on another Runner.
  EXPECT_TRUE(body.find("redirect_uri")->as_string().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://auth.example/a?state=s"});

  // The page names the plugin as its Runner publishes it.
  EXPECT_NE(return_from_browser().find("Signed in to R&amp;D Docs"), std::string::npos);
  // The browser's return triggers a second request, which hands the result to the Runner for
  // finishing.
  ASSERT_EQ(runners->sent.size(), 2u);
  EXPECT_EQ(runners->sent[1].verb, "plugins.sign_in.finish");
}

TEST_F(SignInMethodsTest, ThePageNamesThePluginByItsIdWhenItsRunnerDoesNotListIt) {
  // A Runner whose record lists other plugins, and one with no record here.
  roster::Device quay = testing::AppFixture::sample_device("runner-q", "Quay");
  quay.plugins.push_back(roster::PluginStatus{.id = "notes", .name = "Notes"});
  p.f.add_device(quay);
  for (const std::string runner : {"runner-q", "runner-z"}) {
    SCOPED_TRACE(runner);
    // `return_from_browser` reads the request at index 0, so the requests of the previous round
    // must go first.
    runners->sent.clear();
    // Each round gets its own sign-in id, "s-runner-q" and then "s-runner-z", because both run in
    // the same app.
    runners->answer = json::parse(R"({"message":"m","sign_in":"s-)" + runner + R"(","url":"https://auth.example/a?state=s"})")
                          .value();
    call("plugins.connect", R"({"runner_id":")" + runner + R"(","plugin_id":"docs"})");
    ASSERT_EQ(runners->sent.size(), 1u);
    EXPECT_NE(return_from_browser().find("<h2>Signed in to docs</h2>"), std::string::npos);
    ASSERT_EQ(runners->sent.size(), 2u);
    // The finish must go to the Runner that was asked to connect, even when this app holds no
    // record of it.
    EXPECT_EQ(runners->sent[1].runner_id, runner);
    EXPECT_EQ(runners->sent[1].verb, "plugins.sign_in.finish");
  }
}

TEST_F(SignInMethodsTest, ConnectForThisRunnerRunsHereWithoutAListener) {
  // The runner_id is this Device's own, so the lookup happens here. The unknown plugin is refused
  // before a request is sent or a page opened.
  EXPECT_EQ(call("plugins.connect", R"({"runner_id":")" + p.f.device_id() + R"(","plugin_id":"nope"})"),
            "error: Unknown plugin");
  EXPECT_TRUE(runners->sent.empty());
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(SignInMethodsTest, PermissionAnswersTakeTheRoadOfTheirCard) {
  runners->answer = json::parse(R"({"answered":false})").value();
  // Denied, answered already, or not a sign-in: routed as they are.
  for (const std::string params : {R"({"chat_id":"c1","message_id":"far-pending","decision":"deny"})",
                                   R"({"chat_id":"c1","message_id":"far-done","decision":"allow"})",
                                   R"({"chat_id":"c1","message_id":"far-other","decision":"always"})"}) {
    EXPECT_EQ(call("chats.permission", params), R"({"answered":false})") << params;
  }
  // The requests carry no Runner: it comes from the bot that wrote the card, b-far, which lives on
  // runner-r. None of these bodies has a redirect_uri, because none of them starts a sign-in, and
  // the decision goes out in the caller's own word.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        R"(runner-r permission.answer {"chat_id":"c1","decision":"deny","message_id":"far-pending"})",
                        R"(runner-r permission.answer {"chat_id":"c1","decision":"allow","message_id":"far-done"})",
                        R"(runner-r permission.answer {"chat_id":"c1","decision":"always","message_id":"far-other"})"}));
  // A plain answer gets 20 seconds. The one that starts a sign-in, further down, gets 75.
  EXPECT_EQ(runners->sent[0].limit, std::chrono::seconds(20));
  EXPECT_TRUE(opener->opened.empty());

  // Allowed on a pending sign-in card of a bot elsewhere: with a callback
  // of this computer.
  runners->sent.clear();
  // The url is null this time, so the Runner has no page to show and its answer is passed back
  // unchanged.
  runners->answer = json::parse(R"({"answered":true,"sign_in":null,"url":null})").value();
  EXPECT_EQ(call("chats.permission", R"({"chat_id":"c1","message_id":"far-pending","decision":"once"})"),
            R"({"answered":true,"sign_in":null,"url":null})");
  ASSERT_EQ(runners->sent.size(), 1u);
  const json::Value body = json::parse(runners->sent[0].body).value();
  EXPECT_EQ(runners->sent[0].verb, "permission.answer");
  EXPECT_EQ(runners->sent[0].limit, std::chrono::seconds(75));
  // "once" counts as allowing, since a callback was added, yet the body keeps the caller's word.
  EXPECT_EQ(body.find("decision")->as_string(), "once");
  EXPECT_TRUE(body.find("redirect_uri")->as_string().starts_with("http://127.0.0.1:"));

  // A card of a bot here is this Runner's own business.
  runners->sent.clear();
  // The word "yes" is refused by the handler of this Runner, and that error shows which road was
  // taken. Nothing went out to another Runner.
  EXPECT_EQ(call("chats.permission", R"({"chat_id":"c1","message_id":"near-pending","decision":"yes"})"),
            "error: decision is allow, always, or deny");
  EXPECT_TRUE(runners->sent.empty());
}

}  // namespace
}  // namespace zelto::plugin_api
