// Pending browser sign-ins on the manual clock, and the end of every
// sign-in: the saved document, the connections dropped, the status and the
// cards; and the opening of sign-in pages.
#include "runner/src/plugins/mcp_tools/pending_sign_ins.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/scoped_env.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/records/chat/permission_body.hpp"
#include "runner/tests/support/uuid_check.hpp"
#include "runner/tests/support/eventually.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::mcp_tools {
namespace {

using namespace std::chrono_literals;

using testing::shared_runtime;

// Sets up one device, a bot that runs on it, a chat with that bot and an installed plugin "remote"
// whose server "main" signs in with OAuth. The end of a sign-in shows in several places, and the
// helpers read them: card() the chat, status_prompt() the plugin's status override and saved() the
// stored secret.
struct PendingSignInsTest : ::testing::Test {
  testing::PluginAppFixture p;

  // The device's name, "zulu", returns in the text of reset cards: "Sign in to Remote on zulu."
  PendingSignInsTest() {
    p.f.add_device(testing::AppFixture::sample_device(p.f.device_id(), "zulu"));
    roster::Bot mine = testing::AppFixture::sample_bot("b1");
    mine.runner_id = p.f.device_id();
    p.f.add_bot(mine);
    p.f.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
    // The list of installed plugins belongs to the plugin state, so it is changed while the plugin
    // lock is held.
    installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
      state.installed.push_back(testing::installed_plugin(
          "remote", {{"main", testing::http_server("https://r.example/mcp", testing::oauth_sign_in())}}));
    });
  }

  // Stores a connect card with the given decision. It has a link from the start, so that a test
  // can see the link being removed.
  void put_card(std::string_view id, std::string_view decision) {
    chat::Message message = testing::permission_card(id, "c1", "remote", "connect", "Finish in the browser.", 1);
    message.author = chat::BotAuthor{"b1"};
    std::get<chat::PermissionBody>(message.body).decision = std::string(decision);
    std::get<chat::PermissionBody>(message.body).link = "https://login.example";
    testing::put_message(p.app().store, message);
  }
  // Reads the card afresh from the transcript on each call, so polling with it sees later changes.
  // The card must have been stored before, since the result is used without a check.
  chat::PermissionBody card(std::string_view id) {
    return std::get<chat::PermissionBody>(roster::read_transcript_message(p.app(), "c1", id)->body);
  }
  // Builds a sign-in that has not been registered yet. Without a card id it has no card, as for a
  // sign-in that no chat asked for.
  std::unique_ptr<mcp::PendingServerSignIn> entry(std::optional<std::string> card_id) {
    auto authorization = mcp::OAuthAuthorization::create("https://r.example/mcp", mcp::HostHttp{p.app().http_client});
    EXPECT_TRUE(authorization.ok());
    std::optional<mcp::SignInCard> card;
    if (card_id) card = mcp::SignInCard{"c1", *card_id};
    return std::make_unique<mcp::PendingServerSignIn>(
        mcp::PendingServerSignIn{"main", "Remote", std::move(card), std::move(*authorization)});
  }
  // Registers a sign-in for "remote" and returns the id it waits under. Its time-out runs on the
  // shared runtime but sleeps on the manual clock, so it ends only when a test advances that
  // clock.
  std::string register_entry(std::optional<std::string> card_id) {
    return register_pending_sign_in(p.f.shared_app(), shared_runtime().executor(), "remote", entry(std::move(card_id)));
  }
  // Returns a copy of the override, made under the lock, or nothing if the plugin has none.
  std::optional<installed::StatusOverride> status_prompt() {
    return installed::with_plugin_lock(p.app(), [](installed::PluginState& state) -> std::optional<installed::StatusOverride> {
      auto found = state.status_overrides.find("remote");
      if (found == state.status_overrides.end()) return std::nullopt;
      return found->second;
    });
  }
  // The sign-in of a server is kept as a secret of its plugin, under "oauth:" and the server's
  // name.
  std::optional<json::Value> saved() {
    return installed::with_plugin_lock(p.app(),
                                     [](installed::PluginState& state) { return installed::get_secret(state, "remote", "oauth:main"); });
  }
  // Ends a sign-in with either a token document or a failure. It blocks until the work is done, so
  // tests can check the results at once without polling.
  void finish(std::optional<std::string> card_id, Result<json::Value> outcome) {
    std::optional<mcp::SignInCard> card;
    if (card_id) card = mcp::SignInCard{"c1", *card_id};
    shared_runtime().block_on(finish_server_sign_in(p.f.shared_app(), "remote", "main", "Remote", card, std::move(outcome)));
  }
};

// Joins the captured lines into one text, so that a single find searches the whole log.
std::string joined(const testing::LogCapture& logs) {
  std::string all;
  for (const std::string& line : logs.lines()) all += line + "\n";
  return all;
}

// With L as the limit, the first sign-in starts at 0 and is due at L, and the second starts at 10
// s and is due at L + 10 s. At L only the replaced one's time is up, so nothing may change; at L +
// 10 s the current one fails.
TEST_F(PendingSignInsTest, ASecondSignInReplacesTheFirstAndOnlyTheCurrentOneTimesOut) {
  put_card("k1", "allowed");
  put_card("k2", "allowed");
  const auto start = p.f.clock().now();
  const std::string first = register_entry("k1");
  // Waits until the time-out is asleep before moving the clock. If the clock moved first, the
  // sleep could begin late and end after the time this test expects.
  ASSERT_TRUE(p.f.clock().wait_for_sleeper(start + browser_sign_in_limit));
  EXPECT_TRUE(testing::is_uuid_v4(first)) << first;
  p.f.clock().advance(10s);
  const std::string second = register_entry("k2");
  ASSERT_TRUE(p.f.clock().wait_for_sleeper(start + 10s + browser_sign_in_limit));
  EXPECT_NE(first, second);
  // Being replaced is not a failure: the first card goes back to asking for a sign-in, and its
  // link, which belonged to the old attempt, is gone.
  EXPECT_EQ(card("k1").decision, "pending");
  EXPECT_EQ(card("k1").summary, "Sign in to Remote on zulu.");
  EXPECT_EQ(card("k1").link, std::nullopt);
  EXPECT_EQ(plugin_host::mcp_host(p.app()).pending_sign_ins().current_id("remote"), second);

  // The first's time-out finds nothing.
  p.f.clock().advance(browser_sign_in_limit - 10s);
  // The clock is now at L. One sleeper left means that the first time-out has woken, so the checks
  // below do not run before it.
  ASSERT_TRUE(testing::eventually([&] { return p.f.clock().sleepers() == 1; }));
  EXPECT_EQ(plugin_host::mcp_host(p.app()).pending_sign_ins().current_id("remote"), second);
  EXPECT_EQ(card("k2").decision, "allowed");

  p.f.clock().advance(10s);
  // The time-out finishes on the runtime's own threads, so its effect is polled for.
  ASSERT_TRUE(testing::eventually([&] { return card("k2").decision == "failed"; }));
  EXPECT_EQ(card("k2").summary, "Sign-in failed: Timed out waiting for the browser");
  EXPECT_EQ(status_prompt(), (installed::StatusOverride{"error", "Timed out waiting for the browser"}));
  EXPECT_EQ(plugin_host::mcp_host(p.app()).pending_sign_ins().current_id("remote"), std::nullopt);
}

// The id guards against a late caller: a take or a cancel that names an older sign-in, or another
// plugin, must leave the current one waiting.
TEST_F(PendingSignInsTest, TakeAndCancelActOnlyOnTheCurrentId) {
  put_card("k1", "allowed");
  // Counted before the sign-in is registered, because its time-out holds the App too; the end of
  // the test compares against this number.
  const long holders = p.f.shared_app().use_count();
  const std::string id = register_entry("k1");
  EXPECT_EQ(take_pending_sign_in(plugin_host::mcp_host(p.app()), "remote", "old-id"), nullptr);
  EXPECT_EQ(take_pending_sign_in(plugin_host::mcp_host(p.app()), "other", id), nullptr);
  // Gives the cancel a status to clear; without it the check for no override would pass even if
  // cancelling left the status alone.
  installed::set_plugin_status_override(p.app(), "remote", installed::StatusOverride{"connecting", "Finish…"});

  cancel_server_sign_in(p.app(), "remote", "old-id");
  EXPECT_EQ(card("k1").decision, "allowed");
  EXPECT_TRUE(status_prompt().has_value());
  EXPECT_EQ(plugin_host::mcp_host(p.app()).pending_sign_ins().current_id("remote"), id);

  // With the current id, cancelling resets the card, clears the status override and removes the
  // entry, so the take below finds nothing.
  cancel_server_sign_in(p.app(), "remote", id);
  EXPECT_EQ(card("k1").decision, "pending");
  EXPECT_EQ(card("k1").summary, "Sign in to Remote on zulu.");
  EXPECT_EQ(status_prompt(), std::nullopt);
  EXPECT_EQ(take_pending_sign_in(plugin_host::mcp_host(p.app()), "remote", id), nullptr);

  // Its time-out then finds nothing, and lets the App go.
  ASSERT_TRUE(p.f.clock().wait_for_sleeper(p.f.clock().now() + browser_sign_in_limit));
  // Cancelling does not wake the sleeping time-out, which keeps its share of the App until its
  // time comes. Only after this advance can the count of holders fall back.
  p.f.clock().advance(browser_sign_in_limit);
  ASSERT_TRUE(testing::eventually([&] { return p.f.shared_app().use_count() == holders; }));
  EXPECT_EQ(card("k1").decision, "pending");
}

// A success marks both of the plugin's cards as connected, not only the one the sign-in names:
// "given" had failed before and "other" was still pending.
TEST_F(PendingSignInsTest, ASuccessSavesCleanTokensRenewsConnectionsAndMarksCards) {
  put_card("given", "failed");
  put_card("other", "pending");
  // A catalog is there already: no server is connected in the background.
  std::filesystem::create_directories(p.plugins_folder() / "remote");
  std::ofstream(p.plugins_folder() / "remote" / "catalog.json") << "{}";
  installed::set_plugin_status_override(p.app(), "remote", installed::StatusOverride{"connecting", "…"});
  // Empties the list of recorded calls, so that the later check sees only those made by the
  // finish.
  p.host().take_calls();
  // The document mixes fields to keep with fields to drop. Optional token fields that are null,
  // empty or blank go, here scope, id_token, expires_in, refresh_token and
  // refresh_token_expires_in. A blank access_token stays, as do the unknown "extra" and the other
  // top-level keys.
  json::Value document = *json::parse(R"({"tokens":{"token_type":"bearer","access_token":"  ","scope":" ",
      "id_token":null,"expires_in":null,"refresh_token":"","refresh_token_expires_in":"\t","extra":1},
      "signed_in_at":1700000000.5,"client_id":"cid","device_flow":{"x":1}})");
  finish("given", std::move(document));
  EXPECT_EQ(json::write_compact(*saved()),
            R"({"client_id":"cid","device_flow":{"x":1},"origin":"https://r.example","signed_in_at":1700000000.5,)"
            R"("tokens":{"access_token":"  ","extra":1,"token_type":"bearer"}})");
  // The plugin's connections are dropped once, so that later calls connect with the new tokens.
  EXPECT_EQ(p.host().take_calls(), (std::vector<std::string>{"invalidate remote"}));
  EXPECT_EQ(status_prompt(), std::nullopt);
  for (const char* id : {"given", "other"}) {
    EXPECT_EQ(card(id).decision, "connected") << id;
    EXPECT_EQ(card(id).summary, "Signed in to Remote.") << id;
    EXPECT_EQ(card(id).link, std::nullopt) << id;
  }
}

// A failure changes its card only if the decision is "allowed", which is the state of a card whose
// sign-in is under way. The status is set apart from that, and only while the plugin is not ready.
TEST_F(PendingSignInsTest, AFailureSetsTheStatusUnlessReadyAndFailsOnlyAnAllowedCard) {
  put_card("allowed", "allowed");
  put_card("pending", "pending");
  finish("allowed", fail("The sign-in was denied."));
  EXPECT_EQ(card("allowed").decision, "failed");
  EXPECT_EQ(card("allowed").summary, "Sign-in failed: The sign-in was denied.");
  EXPECT_EQ(status_prompt(), (installed::StatusOverride{"error", "The sign-in was denied."}));
  finish("pending", fail("again"));
  EXPECT_EQ(card("pending").decision, "pending");

  // A ready plugin keeps its status.
  installed::set_plugin_status_override(p.app(), "remote", std::nullopt);
  // Replaces the server with one that needs no sign-in, which makes the plugin ready. The failure
  // that arrives afterwards must then not put an error on it.
  installed::with_plugin_lock(p.app(), [](installed::PluginState& state) {
    state.installed.back().manifest.servers["main"] = testing::http_server("https://r.example/mcp");
  });
  finish(std::nullopt, fail("late"));
  EXPECT_EQ(status_prompt(), std::nullopt);
}

// The tokens arrive but cannot be stored, so the sign-in must count as failed in the status and on
// the card alike.
TEST_F(PendingSignInsTest, ASecretsFileThatCannotBeWrittenTurnsSuccessIntoFailure) {
  put_card("k1", "allowed");
  // A folder with something in it stands where the secrets file belongs, so the file cannot be
  // written there.
  std::filesystem::create_directories(p.plugins_folder() / "secrets.json" / "blocked");
  p.host().take_calls();
  testing::LogCapture logs;
  finish("k1", *json::parse(R"({"tokens":{"access_token":"tok-secret-123","token_type":"bearer"},"signed_in_at":1})"));
  // Connections are left alone, since no new sign-in was saved for them to use.
  EXPECT_TRUE(p.host().take_calls().empty());
  EXPECT_EQ(joined(logs).find("tok-secret-123"), std::string::npos);
  EXPECT_EQ(card("k1").decision, "failed");
  ASSERT_TRUE(status_prompt().has_value());
  EXPECT_EQ(status_prompt()->state, "error");
  // The card and the status are compared with each other because the reason's wording is not fixed
  // by this test.
  EXPECT_EQ(card("k1").summary, "Sign-in failed: " + status_prompt()->detail);
}

TEST_F(PendingSignInsTest, OpeningRefusesAddressesThatAreNoWebPages) {
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "-x", "http://example.com/a", "ftp://x/y"}) {
    Status opened = shared_runtime().block_on(open_in_browser(p.f.shared_app(), url));
    ASSERT_FALSE(opened.ok()) << url;
    EXPECT_EQ(opened.error().message(),
              "Cannot open the browser: only https addresses (or http on this machine) are opened")
        << url;
  }
}

// With the variable set to "1", the page is requested with a GET, and the query must arrive
// intact.
TEST_F(PendingSignInsTest, WithoutABrowserThePageIsFetchedInstead) {
  testing::FakeProviderServer server({testing::FakeReply::with_body(200, "<html>")});
  p.f.set_variable("ZELTO_OAUTH_NO_BROWSER", "1");
  // The App is opened again after the variable is set, so that the new App runs with it.
  p.reopen();
  Status opened = shared_runtime().block_on(open_in_browser(p.f.shared_app(), server.url() + "/authorize?x=1"));
  EXPECT_TRUE(opened.ok());
  // The opening may return before the fetch has reached the server, so the request is waited for.
  ASSERT_TRUE(testing::eventually([&] { return server.request_count() == 1; }));
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/authorize?x=1");
}

// The opening still succeeds when the fetch fails, because the failure shows only in the log.
TEST_F(PendingSignInsTest, AFailedFetchIsOnlyLogged) {
  p.f.set_variable("ZELTO_OAUTH_NO_BROWSER", "1");
  p.reopen();
  testing::LogCapture logs;
  // A port nobody listens on.
  std::uint16_t port = 0;
  { testing::FakeProviderServer closed; port = closed.port(); }
  Status opened = shared_runtime().block_on(open_in_browser(p.f.shared_app(), "http://127.0.0.1:" + std::to_string(port) + "/"));
  EXPECT_TRUE(opened.ok());
  ASSERT_TRUE(testing::eventually([&] { return joined(logs).find("fetching the sign-in page") != std::string::npos; }));
}

// Only "1" turns the browser off. "true", "0" and the empty value all start the xdg-open program,
// which is replaced here by a script that records how it was called.
TEST_F(PendingSignInsTest, OtherValuesOpenTheBrowser) {
  const std::filesystem::path bin = p.f.home() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path opened_file = p.f.home() / "opened.txt";
  {
    // The inner block closes the script before it is run, because Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream stub(bin / "xdg-open");
    // Records the number of arguments and the first one. A count of 1 proves that the address,
    // with its space and "&", arrived as one argument and was not split by a shell.
    stub << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << opened_file.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The folder with the stub comes first, so it is found before a real xdg-open; the system
  // folders stay for the commands it needs.
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  for (const char* value : {"true", "0", ""}) {
    p.f.set_variable("ZELTO_OAUTH_NO_BROWSER", std::string(value));
    p.reopen();
    Status opened = shared_runtime().block_on(open_in_browser(p.f.shared_app(), "https://login.example/a b?c=d&e"));
    EXPECT_TRUE(opened.ok()) << value << (opened.ok() ? "" : opened.error().message());
  }
  // Each of the three values adds one line, and the script may still be running when the opening
  // returns, so the file is read again until all three are there.
  ASSERT_TRUE(testing::eventually([&] {
    std::ifstream in(opened_file);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string line = "1|https://login.example/a b?c=d&e\n";
    return all == line + line + line;
  }));
}

}  // namespace
}  // namespace zelto::mcp_tools
