// The sign-in arms of the plugin requests through handle_plugin_request,
// against a scripted authorization server that approves at once: their
// checks in order, which server and road a sign-in takes, the ends of a
// sign-in another Device opened, and the answers to sign-in cards.
#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/mcp_tools/pending_sign_ins.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::sign_in {
namespace {



// Nothing has to listen on this port: the tests play the returning browser themselves by passing
// this address, with a query added, to finish().
constexpr std::string_view kCallback = "http://127.0.0.1:5000/callback";

struct SignInArmsTest : ::testing::Test {
  testing::TempFolder folder;
  // Declared after the folder whose path it takes, and before the constructor body, which needs
  // its address for the plugin's settings.
  testing::ScriptedHttpServer server{folder.path(), testing::approving_oauth_server()};
  testing::PluginAppFixture p;
  // Last, so it ends first: the sign-ins' tasks sleep on the App's clock.
  Runtime runtime{Runtime::Options{.worker_threads = 2}};

  SignInArmsTest() {
    p.f.set_variable("ZELTO_OAUTH_NO_BROWSER", "1");
    // The default asker of request(). Its name "Phone" appears in the message of a sign-in started
    // for it.
    p.f.add_device(testing::AppFixture::sample_device("dev-phone", "Phone"));
    plugins::OauthSignIn oauth = testing::oauth_sign_in();
    oauth.client_id = "client";
    oauth.auth_server_metadata_url = server.url("/meta");
    plugins::StdioServer stdio;
    stdio.command = "tool";
    installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
      // Given as b, a, 0-local, so neither the order of listing nor the name alone decides. A
      // sign-in without a named server has to pass over 0-local, which has no OAuth, and take a
      // before b.
      plugins::Installed docs = testing::installed_plugin(
          "docs", {{"b", testing::http_server(server.url("/mcp"), oauth)},
                   {"a", testing::http_server(server.url("/mcp"), oauth)},
                   {"0-local", stdio}});
      docs.manifest.name = "Docs";
      state.installed.push_back(std::move(docs));
      // Has only a command server, so there is nothing to sign in to; the refusals of both connect
      // and the card rest on it.
      plugins::Installed local = testing::installed_plugin("local", {{"main", stdio}});
      local.manifest.name = "Local";
      // A required variable left unset: not ready, so a card of it waits.
      local.manifest.variables = {{"API_KEY", "", true, true}};
      state.installed.push_back(std::move(local));
    });
  }

  Result<json::Value> request(std::string method, std::string_view params,
                              std::optional<std::string> asker = std::string("dev-phone")) {
    auto value = json::parse(params);
    EXPECT_TRUE(value.ok()) << params;
    // Blocks for the answer only. Tasks that a request leaves behind go on running on the
    // runtime's worker threads between calls.
    return runtime.block_on(installed::handle_plugin_request(p.f.shared_app(), std::move(method), std::move(*value), asker));
  }
  std::string reply(std::string method, std::string_view params,
                    std::optional<std::string> asker = std::string("dev-phone")) {
    const Result<json::Value> outcome = request(std::move(method), params, std::move(asker));
    // Folds both outcomes into one string, so a test can compare a success and a refusal in the
    // same way, for example "null" or "error: missing url".
    return outcome ? json::write_compact(*outcome) : "error: " + outcome.error().message();
  }
  // Starts a sign-in for the phone's callback: its id and its page's state.
  std::pair<std::string, std::string> start_for_phone() {
    const Result<json::Value> started =
        request("plugins.connect", R"({"plugin_id":"docs","redirect_uri":")" + std::string(kCallback) + "\"}");
    EXPECT_TRUE(started.ok()) << started.error().message();
    const std::string url = started->find("url")->as_string();
    std::string state;
    // Everything after the question mark. The state in it belongs to this one sign-in, and a
    // callback has to bring it back, so the tests cannot use a fixed one.
    const std::string query = url.substr(url.find('?') + 1);
    for (const auto& pair : http::parse_query(query)) {
      if (pair.name == "state") state = pair.value;
    }
    return {started->find("sign_in")->as_string(), state};
  }
  std::string finish(std::string_view id, std::string_view url) {
    // The id and the address go into the JSON as they are, so neither may contain a quote or a
    // backslash.
    return reply("plugins.sign_in.finish",
                 R"({"plugin_id":"docs","sign_in":")" + std::string(id) + R"(","url":")" + std::string(url) + "\"}");
  }
};

TEST_F(SignInArmsTest, ConnectChecksThenSignsInToTheFirstOauthServer) {
  // The second row has a server of the wrong type as well, yet the unknown plugin is what gets
  // reported: the plugin is looked up first.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({})", "error: missing plugin_id"},
      {R"({"plugin_id":"nope","server":5})", "error: Unknown plugin"},
      {R"({"plugin_id":"local"})", "error: Local has nothing to sign in to."},
      {R"({"plugin_id":"docs","server":"gone"})", "error: Docs has no server gone"},
  };
  for (const auto& [params, expected] : refusals) EXPECT_EQ(reply("plugins.connect", params), expected) << params;

  // A server that is not a string counts as none given, so 7 is no error and the choice falls to
  // the first OAuth server.
  const Result<json::Value> started =
      request("plugins.connect", R"({"plugin_id":"docs","server":7,"redirect_uri":")" + std::string(kCallback) + "\"}");
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_EQ(started->find("message")->as_string(), "Open the Docs sign-in page on Phone.");
  ASSERT_TRUE(started->find("sign_in")->is_string());
  EXPECT_TRUE(started->find("url")->as_string().starts_with(server.url("/authorize?")));
  // The pending sign-in comes out as a unique_ptr, so the test now owns it. It is the only place
  // here that shows which server was chosen, as the reply does not name it.
  std::unique_ptr<mcp::PendingServerSignIn> pending =
      mcp_tools::take_pending_sign_in(plugin_host::mcp_host(p.app()), "docs", started->find("sign_in")->as_string());
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->server, "a");

  // A Device the roster does not hold is named as such.
  const Result<json::Value> stranger = request(
      "plugins.connect", R"({"plugin_id":"docs","redirect_uri":")" + std::string(kCallback) + "\"}", "dev-ghost");
  // An asker that is not in the roster is not refused; only the wording of the message changes.
  ASSERT_TRUE(stranger.ok());
  EXPECT_EQ(stranger->find("message")->as_string(), "Open the Docs sign-in page on the Device that asked.");
}

TEST_F(SignInArmsTest, OnlyALoopbackCallbackIsOpenedElsewhere) {
  // Each address differs from kCallback in one point: host name, scheme, missing port, added
  // query, other path, trailing slash. The match is exact, and what fails it is not an error: the
  // sign-in takes the road of this Runner's own browser.
  for (const std::string redirect :
       {"http://localhost:5000/callback", "https://127.0.0.1:5000/callback", "http://127.0.0.1/callback",
        "http://127.0.0.1:5000/callback?x=1", "http://127.0.0.1:5000/other", "http://127.0.0.1:5000/callback/"}) {
    SCOPED_TRACE(redirect);
    const Result<json::Value> started =
        request("plugins.connect", R"({"plugin_id":"docs","redirect_uri":")" + redirect + "\"}");
    ASSERT_TRUE(started.ok()) << started.error().message();
    // The null sign_in and url tell the asker that it has no page to open and nothing to finish.
    EXPECT_EQ(json::write_compact(*started),
              R"({"message":"Opened the Docs sign-in page in the browser on this Runner.","sign_in":null,"url":null})");
  }
}

TEST_F(SignInArmsTest, FinishChecksInOrderAndOnlyTheCurrentSignInCounts) {
  EXPECT_EQ(reply("plugins.sign_in.finish", R"({"plugin_id":"docs","url":"u"})"), "error: missing sign_in");
  EXPECT_EQ(reply("plugins.sign_in.finish", R"({"sign_in":"s","url":"u"})"), "error: missing plugin_id");
  // A url of the wrong type is treated like a missing one.
  EXPECT_EQ(reply("plugins.sign_in.finish", R"({"sign_in":"s","plugin_id":"docs","url":3})"), "error: missing url");

  // Two starts for the same plugin: the second takes the place of the first.
  const auto [old_id, old_state] = start_for_phone();
  const auto [new_id, new_state] = start_for_phone();
  // The old callback carries its own correct state and is still refused, so it is the sign-in id
  // that decides whether it is current.
  EXPECT_EQ(finish(old_id, std::string(kCallback) + "?code=code-1&state=" + old_state),
            "error: That sign-in is over. Start it again.");
  // A cancel of another id changes nothing either.
  EXPECT_EQ(reply("plugins.sign_in.cancel", R"({})"), "error: missing plugin_id");
  EXPECT_EQ(reply("plugins.sign_in.cancel", R"({"sign_in":"s"})"), "error: missing plugin_id");
  EXPECT_EQ(reply("plugins.sign_in.cancel", R"({"plugin_id":"docs"})"), "error: missing sign_in");
  // Cancelling an id that is over answers null like any other cancel. The finish on the next step
  // shows that the newer sign-in was left alone.
  EXPECT_EQ(reply("plugins.sign_in.cancel", R"({"plugin_id":"docs","sign_in":")" + old_id + "\"}"), "null");
  EXPECT_EQ(finish(new_id, std::string(kCallback) + "?code=code-1&state=" + new_state), R"({"signed_in":true})");
  // The key ends in the server's name, so this also shows that the tokens were saved for server a.
  const std::optional<json::Value> saved =
      installed::with_plugin_lock(p.app(), [](installed::PluginState& state) { return installed::get_secret(state, "docs", "oauth:a"); });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->find("tokens")->find("access_token")->as_string(), "access-1");
  // A finished sign-in is used up: the same callback a second time gets the answer of one that is
  // over.
  EXPECT_EQ(finish(new_id, std::string(kCallback) + "?code=code-1&state=" + new_state),
            "error: That sign-in is over. Start it again.");
}

TEST_F(SignInArmsTest, ADeniedCallbackIsRecordedAndAnswered) {
  const auto [id, state] = start_for_phone();
  // A denial carries the state as well, so it is matched to its sign-in like a success.
  EXPECT_EQ(finish(id, std::string(kCallback) + "?error=access_denied&state=" + state),
            "error: The sign-in was denied.");
  // The lambda's deduced return type makes a copy, so no reference into the plugin state leaves
  // the lock.
  const auto status = installed::with_plugin_lock(p.app(), [](installed::PluginState& plugins) { return plugins.status_overrides["docs"]; });
  EXPECT_EQ(status.state, "error");
  EXPECT_EQ(status.detail, "The sign-in was denied.");
  // A denied callback has no code, so the token address must never have been asked.
  EXPECT_TRUE(server.requests("POST", "/token").empty());
}

// The base constructor has already installed both plugins. This adds what a card needs around it:
// a Bot that runs on this Runner and a chat with that Bot in it.
struct PermissionAnswerTest : SignInArmsTest {
  PermissionAnswerTest() {
    roster::Bot bot = testing::AppFixture::sample_bot("b1");
    bot.runner_id = p.f.device_id();
    p.f.add_bot(bot);
    p.f.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
  }
  // The tool name makes a card a sign-in card: "connect" is one, any other tool such as "search"
  // is not.
  void put_card(std::string id, std::string plugin, std::string decision, std::string tool = "connect") {
    chat::Message message = testing::permission_card(id, "c1", plugin, tool, "Sign in to Docs on zulu.", 1);
    message.author = chat::BotAuthor{"b1"};
    auto& body = std::get<chat::PermissionBody>(message.body);
    body.plugin_name = plugin == "docs" ? "Docs" : "Local";
    body.decision = std::move(decision);
    // Set on every card, so that a denial can be seen to remove both and an ignored answer to keep
    // them.
    body.link = "https://login.example";
    body.code = "ABCD";
    testing::put_message(p.app().store, message);
  }
  chat::PermissionBody card(std::string_view id) {
    // Dereferences the message unchecked, so the id must be one that put_card has stored.
    return std::get<chat::PermissionBody>(roster::read_transcript_message(p.app(), "c1", id)->body);
  }
  std::string answer_card(std::string_view id, std::string_view decision, std::string extra = "") {
    // `extra` is placed right after the decision and has to start with its own comma, as in
    // ,"redirect_uri":"...".
    return reply("permission.answer", R"({"chat_id":"c1","message_id":")" + std::string(id) + R"(","decision":")" +
                                          std::string(decision) + "\"" + extra + "}");
  }
};

TEST_F(PermissionAnswerTest, DecisionWordsAndTheChecksBeforeAnyCard) {
  // The words are matched with their case. These requests have no chat_id either, so the decision
  // is checked before it.
  for (const std::string word : {"Allow", "yes", "", "ALWAYS"}) {
    EXPECT_EQ(reply("permission.answer", R"({"message_id":"m","decision":")" + word + "\"}"),
              "error: decision is allow, always, or deny")
        << word;
  }
  EXPECT_EQ(reply("permission.answer", R"({"message_id":"m"})"), "error: decision is allow, always, or deny");
  EXPECT_EQ(reply("permission.answer", R"({"decision":"allow"})"), "error: missing message_id");
  // An accepted word is recognised by the next complaint: the answer moves on to the missing
  // chat_id. It also shows that six words are understood, in present and past form.
  for (const std::string word : {"once", "allow", "allowed", "always", "deny", "denied"}) {
    EXPECT_EQ(reply("permission.answer", R"({"message_id":"m","decision":")" + word + "\"}"),
              "error: missing chat_id")
        << word;
  }
  // A card that does not exist is no error, just not answered.
  EXPECT_EQ(answer_card("nope", "allow"), R"({"answered":false})");
}

TEST_F(PermissionAnswerTest, CardsThatAreNotPendingSignInsStayAsTheyAre) {
  // Three reasons to leave a card alone: it is pending but for another tool, it is already
  // connected, or it was already denied.
  put_card("other", "docs", "pending", "search");
  put_card("done", "docs", "connected");
  put_card("refused", "docs", "denied");
  for (const std::string id : {"other", "done", "refused"}) {
    // A copy of the whole body, so the comparison afterwards also covers the link and the code.
    const chat::PermissionBody before = card(id);
    EXPECT_EQ(answer_card(id, "allow"), R"({"answered":false})") << id;
    EXPECT_EQ(card(id), before) << id;
  }
}

TEST_F(PermissionAnswerTest, DenyAllowAndTheSignInOfAPendingCard) {
  put_card("deny-me", "docs", "pending");
  // "denied" works like "deny". The card keeps its summary but loses link and code, which are of
  // no use once it is refused.
  EXPECT_EQ(answer_card("deny-me", "denied"), R"({"answered":true})");
  const chat::PermissionBody denied = card("deny-me");
  EXPECT_EQ(denied.decision, "denied");
  EXPECT_EQ(denied.summary, "Sign in to Docs on zulu.");
  EXPECT_FALSE(denied.link.has_value());
  EXPECT_FALSE(denied.code.has_value());

  put_card("local", "local", "pending");
  EXPECT_EQ(answer_card("local", "allow"), "error: Nothing to sign in to");
  // The start failed, so the card must not be marked as allowed; it stays pending and can be
  // answered again.
  EXPECT_EQ(card("local").decision, "pending");

  put_card("phone", "docs", "pending");
  const Result<json::Value> started = request(
      "permission.answer",
      R"({"chat_id":"c1","message_id":"phone","decision":"always","redirect_uri":")" + std::string(kCallback) + "\"}");
  ASSERT_TRUE(started.ok()) << started.error().message();
  EXPECT_TRUE(started->find("answered")->as_bool());
  EXPECT_TRUE(started->find("sign_in")->is_string());
  EXPECT_TRUE(started->find("url")->is_string());
  // "always" is not stored as such: for a sign-in card every accepting word ends as "allowed".
  EXPECT_EQ(card("phone").decision, "allowed");

  put_card("here", "docs", "pending");
  // The host name localhost does not match the callback form, so the page goes to this Runner's
  // browser. The answer still says true, with null for the two fields the asker would need.
  EXPECT_EQ(answer_card("here", "once", R"(,"redirect_uri":"http://localhost:1/callback")"),
            R"({"answered":true,"sign_in":null,"url":null})");
}

}  // namespace
}  // namespace zelto::sign_in
