// A plugin's computed status and the origin-bound sign-in memory it reads.
#include "runner/src/plugins/installed/plugin_status_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/tests/support/file_checks.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::installed {
namespace {

namespace fs = std::filesystem;
using zelto::testing::http_server;
using zelto::testing::oauth_sign_in;

// Builds a saved sign-in that already names its origin. The table below stores secrets directly,
// so nothing else would add one.
json::Value sign_in_for(std::string_view origin) {
  return json::Value(json::Object{{"access_token", "at"}, {"origin", std::string(origin)}});
}

TEST(ServerNeedsSignIn, Table) {
  struct Case {
    std::string_view name;
    plugins::ServerSpec server;
    std::map<std::string, std::string> values;
    std::optional<json::Value> sign_in;
    std::optional<json::Value> challenge;
    bool needs;
  };
  const std::string url = "https://s.example/mcp";
  // Only an OAuth server can need a sign-in; a bearer server without its token still gives false.
  // A sign-in counts when its origin matches or when it has none. A token variable counts as soon
  // as it is present, even when empty. An optional sign-in is needed only after a challenge from
  // the server's current origin, and only while no sign-in is saved.
  const Case cases[] = {
      {"stdio", plugins::StdioServer{.command = "x"}, {}, {}, {}, false},
      {"http without auth", http_server(url), {}, {}, {}, false},
      {"bearer", http_server(url, plugins::BearerSignIn{"TOKEN"}), {}, {}, {}, false},
      {"oauth, nothing saved", http_server(url, oauth_sign_in()), {}, {}, {}, true},
      {"oauth, signed in here", http_server(url, oauth_sign_in()), {}, sign_in_for("https://s.example"), {}, false},
      {"oauth, signed in elsewhere", http_server(url, oauth_sign_in()), {}, sign_in_for("https://t.example"), {}, true},
      {"oauth, sign-in without origin", http_server(url, oauth_sign_in()), {}, json::Value(json::Object{}), {}, false},
      {"oauth, token variable set", http_server(url, oauth_sign_in(false, "PAT")), {{"PAT", ""}}, {}, {}, false},
      {"oauth, token variable unset", http_server(url, oauth_sign_in(false, "PAT")), {}, {}, {}, true},
      {"optional, nothing", http_server(url, oauth_sign_in(true)), {}, {}, {}, false},
      {"optional, challenge here", http_server(url, oauth_sign_in(true)), {}, {},
       json::Value(json::Object{{"header", ""}, {"origin", "https://s.example"}}), true},
      {"optional, challenge elsewhere", http_server(url, oauth_sign_in(true)), {}, {},
       json::Value(json::Object{{"header", ""}, {"origin", "https://t.example"}}), false},
      {"optional, challenge and sign-in", http_server(url, oauth_sign_in(true)), {}, sign_in_for("https://s.example"),
       json::Value(json::Object{{"header", ""}, {"origin", "https://s.example"}}), false},
  };
  for (const Case& c : cases) {
    PluginState state;
    state.installed.push_back(zelto::testing::installed_plugin("p", {{"srv", c.server}}));
    // Sign-ins and challenges share the plugin's secrets and are told apart by the prefix before
    // the server name.
    if (c.sign_in) set_secret(state, "p", "oauth:srv", *c.sign_in);
    if (c.challenge) set_secret(state, "p", "challenge:srv", *c.challenge);
    EXPECT_EQ(server_needs_sign_in(state, "p", "srv", c.server, c.values), c.needs) << c.name;
  }
}

// The status is computed afresh on each call, so a test can edit the state through entry() and
// compare again. The plugin starts with everything unmet: two required variables without values
// and one OAuth server without a sign-in.
struct StatusTest : ::testing::Test {
  PluginState state;
  plugins::Installed& entry() { return state.installed[0]; }
  std::pair<std::string, std::string> status() {
    const roster::PluginStatus status = plugin_status(state, entry());
    return {status.state, status.detail};
  }
  StatusTest() {
    plugins::Installed plugin = zelto::testing::installed_plugin(
        "p", {{"b-docs", http_server("https://b.example", oauth_sign_in())}, {"a-tools", http_server("https://a.example")}});
    // ZED comes before ALPHA, so a sorted list would show up in the test, and the optional OPT
    // must not be listed at all.
    plugin.manifest.variables = {{"ZED", "", false, true}, {"OPT", "", false, false}, {"ALPHA", "", true, true}};
    state.installed.push_back(plugin);
  }
};

TEST_F(StatusTest, PrecedenceFromOverrideToReady) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(status(), (P{"needs_setup", "Needs ZED, ALPHA"}));  // manifest order
  // An override hides even missing variables, and the computed status returns once it is gone.
  state.status_overrides["p"] = {"connecting", "Connecting…"};
  EXPECT_EQ(status(), (P{"connecting", "Connecting…"}));
  state.status_overrides.clear();

  entry().variables["ZED"] = "";  // an empty value is present
  EXPECT_EQ(status(), (P{"needs_setup", "Needs ALPHA"}));
  // A required variable may be met by a secret as well as by a plain value. Only when none is
  // missing does the status move on to sign-ins.
  set_secret(state, "p", "ALPHA", json::Value("s"));
  EXPECT_EQ(status(), (P{"needs_auth", "Sign in to b-docs"}));
  // The detail names the server only while the plugin has more than one; with b-docs alone, "Sign
  // in" is enough.
  entry().manifest.servers.erase("a-tools");
  EXPECT_EQ(status(), (P{"needs_auth", "Sign in"}));
  // The origin is added by hand because set_secret stores exactly what it is given.
  set_secret(state, "p", "oauth:b-docs", add_server_origin(state.installed, "p", "b-docs", json::Value(json::Object{})));
  EXPECT_EQ(status(), (P{"ready", "Ready"}));
}

TEST_F(StatusTest, CopiesTheManifestAndMarksOnlyMcpJsonEntries) {
  entry().manifest.description = "d";
  entry().manifest.version = "1.2";
  entry().manifest.icon = "doc";
  roster::PluginStatus status = plugin_status(state, entry());
  EXPECT_EQ(status.id, "p");
  EXPECT_EQ(status.name, "Plugin p");
  EXPECT_EQ(status.description + status.version + status.icon, "d1.2doc");
  // The source is shown only when it is "mcp.json"; an entry from elsewhere leaves it empty.
  EXPECT_EQ(status.source, std::nullopt);
  entry().source = "mcp.json";
  EXPECT_EQ(plugin_status(state, entry()).source, "mcp.json");
  EXPECT_EQ(installed_plugin_status(state, "p"), plugin_status(state, entry()));
  // Looking up an id that is not installed gives no status, not an error.
  EXPECT_EQ(installed_plugin_status(state, "q"), std::nullopt);
}

TEST_F(StatusTest, ASignInFollowsItsOriginNotTheServerName) {
  // The saved origin is the one the server's URL has at this moment, and later reads compare it
  // with the URL of that time.
  set_secret(state, "p", "oauth:b-docs", add_server_origin(state.installed, "p", "b-docs", json::Value(json::Object{{"t", 1}})));
  EXPECT_EQ(get_secret(state, "p", "oauth:b-docs")->find("origin")->as_string(), "https://b.example");
  ASSERT_TRUE(saved_server_secret(state, "p", sign_in_kind, "b-docs"));

  // A reference into the state's manifest, so a new URL takes effect on the next read.
  auto& server = std::get<plugins::HttpServer>(entry().manifest.servers["b-docs"]);
  server.url = "https://elsewhere.example/mcp";
  // The sign-in is hidden, not deleted, so it is not used for another host and becomes valid again
  // if the server moves back.
  EXPECT_FALSE(saved_server_secret(state, "p", sign_in_kind, "b-docs"));
  EXPECT_TRUE(get_secret(state, "p", "oauth:b-docs"));  // kept in the file
  server.url = "https://B.example:443/other";
  EXPECT_TRUE(saved_server_secret(state, "p", sign_in_kind, "b-docs"));

  // A value that is not an object gets no origin and is read as it is.
  EXPECT_EQ(add_server_origin(state.installed, "p", "b-docs", json::Value("x")), json::Value("x"));
  // A server the plugin does not declare has no URL to take an origin from, so the value comes
  // back unchanged.
  EXPECT_EQ(add_server_origin(state.installed, "p", "nope", json::Value(json::Object{})), json::Value(json::Object{}));
}

// Adds a home folder and a key on disk, so that saves can be checked by loading them again. The
// order of the members matters: home and protector are built from folder, which must therefore
// come first.
struct ChallengeTest : StatusTest {
  zelto::testing::TempFolder folder;
  fs::path home = folder.path() / "home";
  secrets::DataProtector protector{folder.path() / "key"};
  zelto::testing::ManualClock clock;
};

TEST_F(ChallengeTest, TheFirstChallengeForAnOriginIsKept) {
  save_sign_in_challenge(state, home, protector, "p", "b-docs", "Bearer realm=\"first\"");
  // A second challenge from the same origin is ignored, so the header of the first one is still
  // there.
  save_sign_in_challenge(state, home, protector, "p", "b-docs", "Bearer realm=\"second\"");
  const auto saved = saved_server_secret(state, "p", challenge_kind, "b-docs");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->find("header")->as_string(), "Bearer realm=\"first\"");
  // Loading from disk gives the same secrets as memory, which shows that the challenge was saved
  // as well as kept.
  EXPECT_EQ(load_installed_plugins(home, protector, true, clock).secrets, state.secrets);

  // Once the server moves, a new challenge replaces the stale one.
  std::get<plugins::HttpServer>(entry().manifest.servers["b-docs"]).url = "https://c.example";
  save_sign_in_challenge(state, home, protector, "p", "b-docs", "second");
  EXPECT_EQ(saved_server_secret(state, "p", challenge_kind, "b-docs")->find("header")->as_string(), "second");

  // Forgotten whatever its origin.
  std::get<plugins::HttpServer>(entry().manifest.servers["b-docs"]).url = "https://d.example";
  // The URL has moved once more, so a lookup by origin would find nothing to remove. Forgetting
  // goes by the server's name alone, and the reload confirms that the file was updated too.
  forget_signin_challenge(state, home, protector, "p", "b-docs");
  EXPECT_FALSE(get_secret(state, "p", "challenge:b-docs"));
  EXPECT_EQ(load_installed_plugins(home, protector, true, clock).secrets, state.secrets);
}

TEST_F(ChallengeTest, ForgettingAMissingChallengeWritesNothing) {
  forget_signin_challenge(state, home, protector, "p", "b-docs");
  // Without a challenge there is nothing to change, so not even the folder is created.
  EXPECT_FALSE(fs::exists(home / "plugins"));
}

TEST_F(ChallengeTest, SaveFailuresAreLoggedAndTheChallengeStaysInMemory) {
  fs::create_directories(home);
  // A plain file takes the place of the plugins folder, so every save below it fails.
  std::ofstream(home / "plugins") << "not a folder";
  zelto::testing::LogCapture log;
  save_sign_in_challenge(state, home, protector, "p", "b-docs", "secret-challenge");
  // The challenge can still be used in this process although it did not reach the disk.
  EXPECT_TRUE(saved_server_secret(state, "p", challenge_kind, "b-docs"));
  forget_signin_challenge(state, home, protector, "p", "b-docs");
  const auto lines = log.lines();
  // One line for each of the two failed saves. Neither call returns an error here, so the log is
  // where the failure shows.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARN saving a server's sign-in challenge"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("forgetting a server's sign-in challenge"), std::string::npos);
  // The challenge's text must stay out of the log line.
  EXPECT_EQ(lines[0].find("secret-challenge"), std::string::npos);
}

}  // namespace
}  // namespace zelto::installed
