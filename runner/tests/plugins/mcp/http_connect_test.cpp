// Connecting a plugin's HTTP server through the App: its headers, which
// credentials it gets, the handshake's retries in virtual time, and the
// saved sign-ins that are refreshed, restored or sent as they are.
#include "runner/src/plugins/mcp/http_connect.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/http/query_values.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::mcp {
namespace {

using testing::shared_runtime;

// Turns a braced member list into the scripted server's JSON settings. A test names just the
// settings it changes, and config({}) gives an empty object.
json::Value config(std::initializer_list<json::Object::Member> members) { return json::Value(json::Object(members)); }

// Builds the list of status codes the server gives to successive initialize requests. With {503,
// 503} the first two are refused and the third goes through, which is what the retry test relies
// on.
json::Value statuses(std::initializer_list<int> codes) {
  return json::Value(json::Array(codes.begin(), codes.end()));
}

// A plugin "remote" whose server "main" is the scripted server.
struct Remote {
  // Starts the server before building the spec, because the URL contains the port the server is
  // listening on. The plugin is then added to the installed state under the plugin lock. A test
  // that changes spec afterwards changes what target() hands over, not the copy stored in that
  // state.
  explicit Remote(json::Value server_config, std::optional<plugins::AuthSpec> auth = std::nullopt,
                  std::string path = "/mcp")
      : server(fixture.f.home(), server_config) {
    spec = testing::http_server(server.url(path), std::move(auth));
    installed::with_plugin_lock(fixture.app(), [&](installed::PluginState& state) {
      state.installed.push_back(testing::installed_plugin("remote", {{"main", spec}}));
    });
  }

  // Copies spec at the moment of the call, so a test that assigns spec.auth has to do it before
  // connect().
  ConnectTarget target(installed::VariableValues variables = {}) const {
    return ConnectTarget{"remote", "Remote", "main", spec, std::move(variables)};
  }
  // Blocks the calling thread until the handshake has ended. A test that must act meanwhile, such
  // as moving the clock, has to call this from another thread.
  Result<std::shared_ptr<ServerConnection>> connect(installed::VariableValues variables = {}) {
    return shared_runtime().block_on(connect_mcp_server(fixture.f.shared_app(), target(std::move(variables))));
  }
  // The ASSERT leaves this helper alone, not the test that called it; it also requires the void
  // return type.
  void save_sign_in(json::Value sign_in) {
    ASSERT_TRUE(installed::save_server_sign_in(fixture.app(), "remote", "main", std::move(sign_in)).ok());
  }
  // Reads one stored secret of server "main" under the plugin lock, or nullopt when there is none.
  // The kind selects between the sign-in, which is the default, and a saved challenge.
  std::optional<json::Value> saved(std::string_view kind = installed::sign_in_kind) {
    return installed::with_plugin_lock(fixture.app(), [&](installed::PluginState& state) {
      return installed::saved_server_secret(state, "remote", kind, "main");
    });
  }
  // Gives one entry for each POST to /mcp in the order the server logged them, with "" where the
  // header was missing. A connection posts more than initialize, so tests either take the first
  // entry or filter by body.
  std::vector<std::string> authorizations() const {
    std::vector<std::string> out;
    for (const json::Value& post : server.requests("POST", "/mcp")) out.push_back(testing::logged_header(post, "authorization"));
    return out;
  }

  // Must stay declared before server: members are built in declaration order, and the server is
  // started with this fixture's home folder. It is also destroyed after the server for the same
  // reason.
  testing::PluginAppFixture fixture;
  testing::ScriptedHttpServer server;
  plugins::HttpServer spec;
};

// Builds a saved sign-in in its stored shape: the tokens in an object of their own, with the time
// and the client id beside it. Absent values leave their key out instead of writing null, so the
// tests can exercise a sign-in that has no refresh token, lifetime or client id.
json::Value sign_in(std::string access, std::optional<std::string> refresh, std::optional<double> expires_in,
                    double signed_in_at, bool device_flow, std::optional<std::string> client_id = "client") {
  json::Object tokens{{"access_token", json::Value(access)}, {"token_type", json::Value("bearer")}};
  if (refresh) tokens.set("refresh_token", json::Value(*refresh));
  if (expires_in) tokens.set("expires_in", json::Value(*expires_in));
  json::Object value{{"tokens", json::Value(std::move(tokens))}, {"signed_in_at", json::Value(signed_in_at)}};
  if (client_id) value.set("client_id", json::Value(*client_id));
  // The key is written only for a device-code sign-in. With it the connect refreshes by the clock
  // before its first request; without it the connect tries to restore an OAuth session.
  if (device_flow) value.set("device_flow", json::Value(true));
  return json::Value(std::move(value));
}

TEST(HttpConnect, HeadersAreExpandedCheckedAndLeftOutWhenUnset) {
  struct Case {
    // A std::map walks its names in sorted order, so the first row lists B before A and still
    // expects "A=x;B=k;".
    std::map<std::string, std::string> headers;
    installed::VariableValues variables;
    std::string expected;  // "name=value;…" or the error
  };
  // The rows pin the order of the steps. "Bad Name" with an unset variable is dropped before its
  // name is checked, yet with a real value it is an error. A variable of two spaces counts as
  // unset. The control character in the sixth row arrives through ${V}, so the value is checked
  // after expansion, and a tab is allowed.
  for (const Case& c : std::vector<Case>{
           {{{"B", "${KEY}"}, {"A", "x"}}, {{"KEY", "k"}}, "A=x;B=k;"},
           {{{"Bad Name", "${UNSET}"}, {"A", "x"}}, {}, "A=x;"},
           {{{"T", "${BLANK}"}}, {{"BLANK", "  "}}, ""},
           {{{"Bad Name", "v"}}, {}, "Bad header Bad Name: invalid HTTP header name"},
           {{{"A", "line\nfeed"}}, {}, "Bad header value: failed to parse header value"},
           {{{"A", "${V}"}}, {{"V", "bell\x7f"}}, "Bad header value: failed to parse header value"},
           {{{"A", "tab\there"}}, {}, "A=tab\there;"},
       }) {
    auto built = build_server_headers(c.headers, c.variables);
    // Holds either the joined headers or the error text, so a single comparison covers both
    // outcomes. An empty string means success with every header left out.
    std::string got;
    if (built) {
      for (const http::HeaderLine& line : *built) got += line.name + "=" + line.value + ";";
    } else {
      got = built.error().message();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Each row gives the connect a different mix of declared auth, variables and saved sign-in. A
// filled token variable wins over a saved sign-in, and a plugin that declares no auth sends
// nothing even when a sign-in is stored.
TEST(HttpConnect, TheCredentialPathIsChosenInOrder) {
  plugins::BearerSignIn bearer{"TOKEN"};
  plugins::OauthSignIn oauth_with_variable = testing::oauth_sign_in(false, "TOKEN");
  struct Case {
    std::string name;
    std::optional<plugins::AuthSpec> auth;
    installed::VariableValues variables;
    bool saved;
    std::string expected;  // "" for a connection
    std::vector<std::string> authorizations;  // of the initialize POST
  };
  for (const Case& c : std::vector<Case>{
           {"bearer", bearer, {{"TOKEN", "v"}}, false, "", {"Bearer v"}},
           {"token variable over a saved sign-in", oauth_with_variable, {{"TOKEN", "v"}}, true, "", {"Bearer v"}},
           {"no auth", std::nullopt, {}, true, "", {""}},
           {"bearer without a value", bearer, {}, false, "Set TOKEN first.", {}},
           {"saved sign-in", testing::oauth_sign_in(), {}, true, "", {"Bearer saved"}},
           {"no sign-in", testing::oauth_sign_in(), {}, false, "Sign in to Remote first.", {}},
       }) {
    Remote remote(config({}), c.auth);
    // This sign-in has no refresh token, so it cannot be renewed and "saved" is sent as it stands.
    if (c.saved) remote.save_sign_in(sign_in("saved", std::nullopt, std::nullopt, 1, false));
    auto connected = remote.connect(c.variables);
    EXPECT_EQ(connected.ok() ? std::string() : connected.error().message(), c.expected) << c.name;
    // Stays empty in the two error rows, which shows that a missing credential is reported before
    // any request leaves.
    std::vector<std::string> initialize;
    for (const json::Value& post : remote.server.requests("POST", "/mcp")) {
      // The quotes are part of the search: "notifications/initialized" does not contain
      // "initialize" with a quote on both sides, so the notification that follows the handshake is
      // not counted.
      if (post.find("body")->as_string().find("\"initialize\"") != std::string::npos)
        initialize.push_back(testing::logged_header(post, "authorization"));
    }
    EXPECT_EQ(initialize, c.authorizations) << c.name;
  }
}

TEST(HttpConnect, AnOptionalSignInSavesTheChallengeAndForgetsItOnSuccess) {
  const std::string challenge = R"(Bearer resource_metadata="https://r.example/x")";
  // With an empty list of accepted tokens the server refuses every request, including one without
  // a credential. That makes it answer with the challenge.
  Remote remote(config({{"require_bearer", json::Value(json::Array{})},
                        {"www_authenticate", json::Value(json::Array{json::Value(challenge)})}}),
                testing::oauth_sign_in(true));
  auto refused = remote.connect();
  ASSERT_FALSE(refused.ok());
  // This differs from "Sign in to Remote first." in the test above: there the sign-in is required
  // and nothing is sent, while an optional one is tried without a credential and fails on the
  // server's refusal.
  EXPECT_EQ(refused.error().message(), "Remote needs a sign-in.");
  std::optional<json::Value> saved = remote.saved(installed::challenge_kind);
  ASSERT_TRUE(saved.has_value());
  // The header is stored word for word, since it names where the sign-in's metadata can be found.
  EXPECT_EQ(saved->find("header")->as_string(), challenge);

  // The second half uses a server that accepts everyone. A challenge is stored by hand, as if an
  // earlier connect had been refused.
  Remote open(config({}), testing::oauth_sign_in(true));
  secrets::DataProtector protector = secrets::user_data_protector(open.fixture.app().environment);
  installed::with_plugin_lock(open.fixture.app(), [&](installed::PluginState& state) {
    installed::save_sign_in_challenge(state, open.fixture.f.home(), protector, "remote", "main", "");
  });
  // Proves the challenge was really stored; otherwise its absence after the connect would show
  // nothing.
  ASSERT_TRUE(open.saved(installed::challenge_kind).has_value());
  auto connected = open.connect();
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  EXPECT_FALSE(open.saved(installed::challenge_kind).has_value());
}

TEST(HttpConnect, CredentialsGoOnlyOverHttpsOrToThisMachine) {
  testing::PluginAppFixture fixture;
  plugins::HttpServer spec = testing::http_server("http://mcp.example/mcp", plugins::BearerSignIn{"TOKEN"});
  ConnectTarget target{"remote", "Remote", "main", spec, {{"TOKEN", "v"}}};
  auto connected = shared_runtime().block_on(connect_mcp_server(fixture.f.shared_app(), target));
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().message(),
            "Remote uses plain http, and Zelto sends sign-ins and tokens only over https.");
  // With the auth removed, the header filled from ${KEY} is the one thing left to protect, so this
  // shows that a header can count as a credential too.
  spec.headers = {{"X-Key", "${KEY}"}};
  spec.auth.reset();
  ConnectTarget with_header{"remote", "Remote", "main", spec, {{"KEY", "k"}}};
  connected = shared_runtime().block_on(connect_mcp_server(fixture.f.shared_app(), with_header));
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().message(),
            "Remote uses plain http, and Zelto sends sign-ins and tokens only over https.");
}

// Runs the connect while the test moves the manual clock past each pause
// the handshake sleeps.
Result<std::shared_ptr<ServerConnection>> connect_in_virtual_time(Remote& remote,
                                                                  const std::vector<std::chrono::milliseconds>& pauses) {
  // The clock belongs to the fixture inside remote, so the handshake on the other thread sleeps on
  // the same clock that this function moves.
  testing::ManualClock& clock = remote.fixture.f.clock();
  // connect() blocks, so it needs a thread of its own. Capturing remote by reference holds because
  // the future is waited for before this function returns.
  auto future = std::async(std::launch::async, [&] { return remote.connect(); });
  for (std::chrono::milliseconds pause : pauses) {
    // The due time is worked out before waiting. With pauses of 250 ms and 1000 ms the first
    // sleeper is due at start + 250 and the second at start + 1250.
    const Clock::TimePoint due = clock.now() + pause;
    // The clock may move only once the handshake is asleep. Advancing earlier would make the sleep
    // begin at the later time, and nothing would then move the clock far enough to wake it. EXPECT
    // is used because ASSERT cannot return from a function with a result.
    EXPECT_TRUE(clock.wait_for_sleeper(due)) << pause.count();
    clock.advance(pause);
  }
  return future.get();
}

// Covers three outcomes: two failures and then success, three failures and then the last error,
// and statuses that are not retried at all.
TEST(HttpConnect, TransientFailuresAreRetriedTwiceAfterShortPauses) {
  testing::LogCapture capture("zelto::plugins::mcp=info");
  Remote flaky(config({{"initialize", statuses({503, 503})}}));
  auto connected = connect_in_virtual_time(flaky, {std::chrono::milliseconds(250), std::chrono::milliseconds(1000)});
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  std::size_t retries = 0;
  for (const std::string& line : capture.lines()) {
    // The capture holds other lines of this log target as well, so only the retry messages are
    // counted.
    if (line.find("trying a server's handshake again") == std::string::npos) continue;
    ++retries;
    EXPECT_NE(line.find("503 Service Unavailable"), std::string::npos) << line;
  }
  EXPECT_EQ(retries, 2u);

  // Three refusals use up the first attempt and both retries. There are still just two pauses,
  // because no sleep follows the last failure.
  Remote down(config({{"initialize", statuses({503, 503, 503})}}));
  auto failed = connect_in_virtual_time(down, {std::chrono::milliseconds(250), std::chrono::milliseconds(1000)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "Could not connect to http://127.0.0.1:" + std::to_string(down.server.port()) + ": 503 Service Unavailable");

  struct Case {
    int status;
    std::string expected;
  };
  // 501 stands beside 503 on purpose: a server error is not retried merely for being in the 5xx
  // range.
  for (const Case& c : std::vector<Case>{{401, "refused the credentials. Sign in again."},
                                         {404, ": 404 Not Found"},
                                         {501, ": 501 Not Implemented"}}) {
    // The status is scripted twice, so a mistaken second attempt would be refused as well and the
    // request count below would show it.
    Remote once(config({{"initialize", statuses({c.status, c.status})}}));
    // Called directly, with nobody moving the manual clock, since no pause is expected here.
    auto refused = once.connect();
    ASSERT_FALSE(refused.ok()) << c.status;
    // Compares the end of the message because the beginning can hold the URL with a port that
    // changes from run to run.
    EXPECT_TRUE(refused.error().message().ends_with(c.expected)) << refused.error().message();
    EXPECT_EQ(once.server.requests("POST", "/mcp").size(), 1u) << c.status;
  }
}

// Wraps the answers for one path of the scripted server. The vector is taken by value so that its
// elements can be moved out.
json::Value token_route(std::vector<json::Value> answers) {
  json::Array out;
  for (json::Value& answer : answers) out.push_back(std::move(answer));
  return json::Value(std::move(out));
}

// Describes one scripted answer. The body may be an object, or a string for text that is not JSON,
// in which case the type should be given too.
json::Value answer(int status, json::Value body, std::string type = "application/json") {
  return json::Value(json::Object{{"status", json::Value(status)}, {"body", std::move(body)}, {"type", json::Value(type)}});
}

// Fixes the limit at which a device-code token is renewed ahead of time: 301 s left is kept, 300 s
// is refreshed. A token with no stated lifetime is sent as it is and the connection gets no
// expiry.
TEST(HttpConnect, ADeviceCodeSignInIsRefreshedWhenLittleOfItIsLeft) {
  // The manual clock starts at this time and is not advanced here, so a sign-in dated now has
  // exactly expires_in seconds left.
  const double now = static_cast<double>(testing::ManualClock::kWallStart.count());
  struct Case {
    std::string name;
    std::optional<double> expires_in;  // with signed_in_at = now
    bool refreshed;
    // Counted from the sign-in for a kept token, now + 301, and from the refresh for a new one,
    // now + 3600 as the token answer states.
    std::optional<double> expiry;
  };
  for (const Case& c : std::vector<Case>{{"301 s left", 301, false, now + 301},
                                         {"300 s left", 300, true, now + 3600},
                                         {"no lifetime", std::nullopt, false, std::nullopt}}) {
    plugins::OauthSignIn oauth;
    // Both tokens are accepted, so a wrong choice does not surface as a 401; the authorization
    // header checked below tells which one was sent.
    Remote remote(config({{"require_bearer", json::Value(json::Array{json::Value("old"), json::Value("new")})},
                          {"routes", json::Value(json::Object{{"/token", token_route({answer(
                                                                            200, json::Value(json::Object{
                                                                                     {"access_token", json::Value("new")},
                                                                                     {"expires_in", json::Value(3600)}}))})}})}}),
                  std::nullopt);
    // The endpoint needs the server's port, so the auth is filled in after Remote is built and
    // before connect() copies the spec.
    oauth.token_endpoint = remote.server.url("/token");
    remote.spec.auth = oauth;
    remote.save_sign_in(sign_in("old", "r1", c.expires_in, now, true));
    auto connected = remote.connect();
    ASSERT_TRUE(connected.ok()) << c.name << ": " << connected.error().message();
    EXPECT_EQ((*connected)->token_expiry, c.expiry) << c.name;
    const std::vector<json::Value> refreshes = remote.server.requests("POST", "/token");
    ASSERT_EQ(refreshes.size(), c.refreshed ? 1u : 0u) << c.name;
    // The first POST already carries the new token, so the refresh happens before the handshake
    // and not in reply to a refusal.
    EXPECT_EQ(remote.authorizations().front(), c.refreshed ? "Bearer new" : "Bearer old") << c.name;
    if (!c.refreshed) continue;
    // This refresh sends its fields sorted by name and without a resource, unlike the restored
    // session's refresh further down, so the two bodies cannot share one expectation.
    EXPECT_EQ(refreshes.front().find("body")->as_string(), "client_id=client&grant_type=refresh_token&refresh_token=r1");
    EXPECT_EQ(testing::logged_header(refreshes.front(), "accept"), "application/json");
    // Copied by value because saved() returns a temporary; a pointer or reference into it would
    // dangle after this statement.
    const json::Value saved_tokens = *remote.saved()->find("tokens");
    EXPECT_EQ(saved_tokens.find("access_token")->as_string(), "new");
    EXPECT_EQ(saved_tokens.find("refresh_token")->as_string(), "r1") << "an answer without one keeps the old";
  }

  // Although 3600 s are left, the connect is refused: the sign-in names no token endpoint, so it
  // could not be renewed later.
  Remote no_endpoint(config({}), testing::oauth_sign_in());
  no_endpoint.save_sign_in(sign_in("old", "r1", 3600, now, true));
  auto refused = no_endpoint.connect();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Remote's saved sign-in cannot be refreshed. Sign in again.");
}

TEST(HttpConnect, RefreshAnswersAreReadInEitherFormAndRefusalsExplained) {
  const double now = static_cast<double>(testing::ManualClock::kWallStart.count());
  struct Case {
    std::string name;
    json::Value answer;
    std::string expected;  // "" for a connection
    std::string saved_tokens;  // compact JSON after it, "" to skip
  };
  // A bad_refresh_token asks for a new sign-in, while another error shows the server's own
  // description. Status 200 without an access token still counts as a refusal, and a body that is
  // neither JSON nor form pairs is reported as unreadable.
  for (const Case& c : std::vector<Case>{
           {"bad refresh token", answer(400, json::Value(json::Object{{"error", json::Value("bad_refresh_token")}})),
            "The Remote sign-in expired. Sign in again.", ""},
           {"invalid grant",
            answer(400, json::Value(json::Object{{"error", json::Value("invalid_grant")},
                                                 {"error_description", json::Value("expired")}})),
            "Remote could not refresh its sign-in: expired", ""},
           {"no access token", answer(200, json::Value(json::Object{})),
            "Remote could not refresh its sign-in: the refresh was refused", ""},
           {"not readable", answer(200, json::Value("not json and no pairs"), "text/plain"),
            "Remote sent an unreadable token refresh response.", ""},
           {"form encoded",
            answer(200, json::Value("access_token=new&refresh_token=r2&token_type=bearer"),
                   "application/x-www-form-urlencoded"),
            "", R"({"access_token":"new","refresh_token":"r2","token_type":"bearer"})"},
       }) {
    plugins::OauthSignIn oauth;
    Remote remote(config({{"routes", json::Value(json::Object{{"/token", token_route({c.answer})}})}}));
    oauth.token_endpoint = remote.server.url("/token");
    remote.spec.auth = oauth;
    // Signed in 100 s ago for 10 s, the token ran out 90 s before now, so every row has to
    // refresh.
    remote.save_sign_in(sign_in("old", "r1", 10, now - 100, true));
    auto connected = remote.connect();
    EXPECT_EQ(connected.ok() ? std::string() : connected.error().message(), c.expected) << c.name;
    if (!c.saved_tokens.empty()) {
      // The answer gives no lifetime, so none may be stored. The old 10 s, carried over, would
      // describe a token that no longer exists.
      EXPECT_EQ(json::write_compact(*remote.saved()->find("tokens")), c.saved_tokens)
          << c.name << ": the old expires_in is gone";
    } else {
      // A failed refresh leaves the stored sign-in as it was.
      EXPECT_EQ(remote.saved()->find("tokens")->find("access_token")->as_string(), "old") << c.name;
    }
  }
}

// Authorization server metadata with {base} in its URLs, which the scripted server fills with its
// own address; the port is not known yet when the settings are written.
json::Value metadata_route() {
  return token_route({answer(200, json::Value(json::Object{{"issuer", json::Value("{base}")},
                                                           {"authorization_endpoint", json::Value("{base}/authorize")},
                                                           {"token_endpoint", json::Value("{base}/token")}}))});
}

// A restored session learns that its token is stale from the server's refusal, not from the clock.
// If "new" alone is accepted, initialize is sent with "old", refused, and sent again after one
// renewal. If "old" is still accepted, the token endpoint is not called.
TEST(HttpConnect, ARestoredSignInRenewsARefusedTokenAndSavesIt) {
  struct Case {
    std::string name;
    std::string accepted;
    std::vector<std::string> authorizations;
    std::size_t refreshes;
  };
  for (const Case& c : std::vector<Case>{{"expired", "new", {"Bearer old", "Bearer new"}, 1},
                                         {"still good", "old", {"Bearer old"}, 0}}) {
    Remote remote(config({{"require_bearer", json::Value(json::Array{json::Value(c.accepted)})},
                          {"routes", json::Value(json::Object{
                                         {"/meta", metadata_route()},
                                         {"/token", token_route({answer(200, json::Value(json::Object{
                                                                                 {"access_token", json::Value("new")},
                                                                                 {"token_type", json::Value("bearer")},
                                                                                 {"refresh_token", json::Value("r2")}}))})}})}}));
    plugins::OauthSignIn oauth;
    // Only the metadata URL is given, so the session has to find the token endpoint through it.
    oauth.auth_server_metadata_url = remote.server.url("/meta");
    remote.spec.auth = oauth;
    // No lifetime is stored, so nothing hints before the first request that the token may be
    // stale.
    remote.save_sign_in(sign_in("old", "r1", std::nullopt, 1, false));
    // Read after the sign-in is saved and before the connect, so any difference later comes from
    // the connect alone.
    const std::string secrets_before = remote.fixture.read_file(remote.fixture.plugins_folder() / "secrets.json");
    auto connected = remote.connect();
    ASSERT_TRUE(connected.ok()) << c.name << ": " << connected.error().message();
    // A handle is present when the session was restored. It is null when the saved token is merely
    // sent as a bearer, as the last test here checks.
    EXPECT_NE((*connected)->sign_in_handle, nullptr) << c.name;
    std::vector<std::string> initialize;
    for (const json::Value& post : remote.server.requests("POST", "/mcp")) {
      if (post.find("body")->as_string().find("\"initialize\"") != std::string::npos)
        initialize.push_back(testing::logged_header(post, "authorization"));
    }
    EXPECT_EQ(initialize, c.authorizations) << c.name;
    const std::vector<json::Value> refreshes = remote.server.requests("POST", "/token");
    ASSERT_EQ(refreshes.size(), c.refreshes) << c.name;
    if (c.refreshes == 0) {
      EXPECT_EQ(remote.fixture.read_file(remote.fixture.plugins_folder() / "secrets.json"), secrets_before)
          << "unchanged tokens write nothing";
      continue;
    }
    // The restored session names the MCP URL as the resource, percent-encoded because it is a form
    // value: its "://" becomes "%3A%2F%2F".
    EXPECT_EQ(refreshes.front().find("body")->as_string(),
              "grant_type=refresh_token&refresh_token=r1&resource=" +
                  http::percent_encode_component(remote.server.url("/mcp")) + "&client_id=client");
    const json::Value saved = *remote.saved();
    EXPECT_EQ(json::write_compact(*saved.find("tokens")),
              R"({"access_token":"new","refresh_token":"r2","token_type":"bearer"})");
    // The client id has to survive the rewrite, because the next refresh needs it.
    EXPECT_EQ(saved.find("client_id")->as_string(), "client");
  }
}

// Ten callers report the same refused token at once. One request goes to the token endpoint, the
// result is saved once, and every caller is told the renewal worked.
TEST(HttpConnect, ConcurrentRefusalsShareOneRenewal) {
  testing::TempFolder folder;
  // The token answer is held back for 0.2 s, so the other callers arrive while the first renewal
  // is still under way.
  testing::ScriptedHttpServer server(
      folder.path(), config({{"routes", json::Value(json::Object{
                                            {"/token", json::Value(json::Array{json::Value(json::Object{
                                                           {"delay", json::Value(0.2)},
                                                           {"body", json::Value(json::Object{
                                                                        {"access_token", json::Value("new")}})}})})}})}}));
  AuthServerMetadata metadata{server.url(""), server.url("/authorize"), server.url("/token"), std::nullopt, {}, {}};
  // Atomic because the save callback may run on a thread other than the test's. It is declared
  // before the session, whose callback holds a reference to it.
  std::atomic<int> saved{0};
  const json::Value tokens = *sign_in("old", "r1", std::nullopt, 1, false).find("tokens");
  OAuthSession session(HostHttp{http::HttpClient::create(), std::chrono::seconds(10)}, server.url("/mcp"), metadata,
                       "client", tokens, [&](const std::string&, const json::Value&) { ++saved; });
  std::vector<std::future<bool>> renewals;
  // Each block_on needs its own thread; called one after another, the renewals would not overlap.
  // The argument names the token that was refused, not the one currently held.
  for (int i = 0; i < 10; ++i)
    renewals.push_back(std::async(std::launch::async, [&] { return shared_runtime().block_on(session.renew("old")); }));
  for (auto& renewal : renewals) EXPECT_TRUE(renewal.get());
  // Counted after every future has been collected, so a late second request could not be missed.
  EXPECT_EQ(server.requests("POST", "/token").size(), 1u);
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(shared_runtime().block_on(session.current()).value(), "new");
}

// When a session cannot be restored, the connect falls back to the saved access token instead of
// failing. Each row breaks a different need of the restore: the refresh token, the client id or
// the metadata.
TEST(HttpConnect, SavedTokensAreSentAsTheyAreWhenTheSignInCannotBeRestored) {
  testing::LogCapture capture("zelto::plugins::mcp=debug");
  struct Case {
    std::string name;
    json::Value saved;
    std::optional<std::string> metadata_url_path;
    std::string why;
  };
  for (const Case& c : std::vector<Case>{
           {"no refresh token", sign_in("saved", std::nullopt, std::nullopt, 1, false), std::nullopt, "no refresh token"},
           {"no client id", sign_in("saved", "r1", std::nullopt, 1, false, std::nullopt), std::nullopt,
            "The saved sign-in has no client id"},
           {"metadata that does not load", sign_in("saved", "r1", std::nullopt, 1, false), "/missing",
            "Remote's authorization server metadata answered 404 Not Found."},
       }) {
    Remote remote(config({}));
    plugins::OauthSignIn oauth;
    // Nothing is scripted at /missing, so the metadata request is answered with 404.
    if (c.metadata_url_path) oauth.auth_server_metadata_url = remote.server.url(*c.metadata_url_path);
    remote.spec.auth = oauth;
    remote.save_sign_in(c.saved);
    auto connected = remote.connect();
    ASSERT_TRUE(connected.ok()) << c.name << ": " << connected.error().message();
    EXPECT_EQ(remote.authorizations().front(), "Bearer saved") << c.name;
    EXPECT_EQ((*connected)->sign_in_handle, nullptr) << c.name;
    EXPECT_EQ((*connected)->token_expiry, std::nullopt) << c.name;
    // One capture serves all rows, so earlier lines are still in it. The reason must be on the
    // same line as the fallback message, or one row could pass on another's log.
    bool logged = false;
    for (const std::string& line : capture.lines())
      logged |= line.find("using the saved access token as a bearer") != std::string::npos &&
                line.find(c.why) != std::string::npos && line.find("plugin=remote") != std::string::npos;
    EXPECT_TRUE(logged) << c.name;
  }
}

}  // namespace
}  // namespace zelto::mcp
