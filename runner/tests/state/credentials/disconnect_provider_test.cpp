/*
 * Checks that disconnecting a provider clears its sign-in from the credentials record, announces
 * one roster change and, for a signed-in Grok, sends a revocation request to the issuer. The local
 * part is complete when disconnect_provider returns; the request makes progress only while the
 * caller's io_context runs. The tests therefore look at the record and the events first and call
 * io.run() afterwards. A failed revocation does not change the returned status and shows up just
 * as a log line, which LogCapture collects.
 */
#include "runner/src/state/credentials/disconnect_provider.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/credentials/grok_revoke.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::credentials {
namespace {

using zelto::testing::FakeProviderServer;
using zelto::testing::FakeReply;

// Taking the events also empties the queue, so the count covers what happened since the previous
// call. Tests drain the queue after their setup for that reason.
std::size_t roster_changes(testing::AppFixture& fixture) {
  std::size_t count = 0;
  for (const std::string& event : fixture.take_events()) {
    if (event.find("\"roster.changed\"") != std::string::npos) ++count;
  }
  return count;
}

// Just the refresh token varies, because that is the token the revocation request carries.
credentials::GrokTokens grok_tokens(std::string refresh) {
  return credentials::GrokTokens{"access", std::move(refresh), std::nullopt, "acct", std::nullopt, 9};
}

TEST(DisconnectProvider, ForgetsBuiltInsAndRemovesCustomProviders) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  app.credentials.record.with_lock([](credentials::Credentials& c) {
    c.deepseek = credentials::ApiKeyCredential{"sk-ds", std::nullopt, 1};
    c.chatgpt = credentials::ChatGptTokens{"a", "r", std::nullopt, "acct", std::nullopt, 9};
    c.custom["custom:m"] = credentials::CustomProvider{"M", roster::CustomApi::responses, "http://h", "", {}, 1};
  });
  // Drops events queued by the setup, so the first count in the loop starts from zero.
  fixture.take_events();
  boost::asio::io_context io;
  const GrokRevocation revocation{{}, io.get_executor()};
  // Grok was never signed in here. A known built-in id still succeeds and is announced, unlike an
  // unknown id.
  for (std::string_view id : {"deepseek", "chatgpt", "custom:m", "grok"}) {
    SCOPED_TRACE(std::string(id));
    ASSERT_TRUE(disconnect_provider(app, id, revocation).ok());
    EXPECT_EQ(roster_changes(fixture), 1u);
  }
  app.credentials.record.with_lock([](const credentials::Credentials& c) {
    EXPECT_FALSE(c.deepseek);
    EXPECT_FALSE(c.chatgpt);
    EXPECT_FALSE(c.grok);
    EXPECT_TRUE(c.custom.empty());
    // Grok while signed out is still stamped.
    EXPECT_TRUE(c.changed_at.contains("grok"));
    EXPECT_TRUE(c.changed_at.contains("custom:m"));
  });
  EXPECT_TRUE(std::filesystem::exists(fixture.home() / "credentials.json"));
  // Nothing was signed in to Grok, so nothing was started.
  EXPECT_EQ(io.run(), 0u);
}

TEST(DisconnectProvider, UnknownIds) {
  testing::AppFixture fixture;
  boost::asio::io_context io;
  // Ids are matched exactly: "Grok" with a capital is unknown, and so is a custom id that has no
  // entry in the record. The error repeats the id as it was given.
  for (std::string_view id : {"custom:nope", "Grok", "openai"}) {
    const Status status = disconnect_provider(fixture.app(), id, GrokRevocation{{}, io.get_executor()});
    ASSERT_FALSE(status.ok()) << id;
    EXPECT_EQ(status.error().message(), "Unknown provider " + std::string(id));
  }
}

// A signed-in Grok disconnected with the issuer `issuer` (ZELTO_GROK_ISSUER
// when `from_variable`), the revocation then run to its end.
struct RevokeRun {
  std::vector<zelto::testing::RecordedRequest> requests;
  std::vector<std::string> log;
};

// Builds a signed-in app, disconnects Grok, checks the local effects, then drives the revocation
// to completion and returns what the server received along with the matching log lines. The issuer
// comes from exactly one source, the environment variable or the default in the settings, so a
// test knows which one was used.
RevokeRun disconnect_signed_in_grok(FakeProviderServer& server, std::string issuer, bool from_variable,
                                    std::string client_id = "zelto cli") {
  // Made unopened so that the issuer variable is already in place when the app opens.
  testing::AppFixture fixture{testing::AppFixture::Unopened{}};
  if (from_variable) fixture.set_variable("ZELTO_GROK_ISSUER", issuer);
  fixture.open();
  app::App& app = fixture.app();
  // The token mixes a slash, a plus, an equals sign, a space and a non-ASCII letter, all of which
  // form encoding has to change. A value sent raw would not match the expected body.
  app.credentials.record.with_lock([](credentials::Credentials& c) { c.grok = grok_tokens("r/t+k=1 ü"); });
  fixture.take_events();
  boost::asio::io_context io;
  agent::SignInSettings signin;
  signin.grok_client_id = std::move(client_id);
  if (!from_variable) signin.default_grok_issuer = issuer;
  // Capturing starts before the disconnect, so lines written during the call are kept as well as
  // those written during io.run().
  zelto::testing::LogCapture log;
  EXPECT_TRUE(disconnect_provider(app, "grok", GrokRevocation{signin, io.get_executor()}).ok());
  // Done before the revocation ran: forgotten, stamped, saved, announced.
  EXPECT_FALSE(app.credentials.record.with_lock([](const credentials::Credentials& c) { return c.grok.has_value(); }));
  EXPECT_EQ(roster_changes(fixture), 1u);
  // Returns once no work is left, so the requests and log lines below can be read without waiting.
  io.run();
  RevokeRun run{server.requests(), {}};
  // Keeps the revocation lines alone, which lets the tests count them whatever else the app logs.
  for (const std::string& line : log.lines()) {
    if (line.find("grok revoke") != std::string::npos) run.log.push_back(line);
  }
  return run;
}

TEST(DisconnectProvider, RevokesASignedInGrokAtItsIssuer) {
  FakeProviderServer server({FakeReply::with_body(200, "{}")});
  // The issuer ends in a slash on purpose: it has to be trimmed before the path is added, or the
  // target would start with two slashes.
  const RevokeRun run = disconnect_signed_in_grok(server, server.url() + "/", true);
  ASSERT_EQ(run.requests.size(), 1u);
  EXPECT_EQ(run.requests[0].method, "POST");
  EXPECT_EQ(run.requests[0].target, "/oauth2/revoke");
  // python3: urllib.parse.urlencode({"token": "r/t+k=1 ü", "client_id": "zelto cli"})
  EXPECT_EQ(run.requests[0].body, "token=r%2Ft%2Bk%3D1+%C3%BC&client_id=zelto+cli");
  const auto headers = zelto::testing::caller_header_lines(run.requests[0]);
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers[0], (http::HeaderLine{"Content-Type", "application/x-www-form-urlencoded"}));
  // A successful revocation writes no log line about itself.
  EXPECT_TRUE(run.log.empty());
}

TEST(DisconnectProvider, RevocationFailuresAreOnlyDebugLines) {
  FakeProviderServer refusing({FakeReply::with_body(500, "{}")});
  const RevokeRun refused = disconnect_signed_in_grok(refusing, refusing.url(), false);
  // One request, so a 500 answer is not retried.
  EXPECT_EQ(refused.requests.size(), 1u);
  ASSERT_EQ(refused.log.size(), 1u);
  // The helper has already checked that the disconnect succeeded, so the refusal is visible
  // nowhere but in this debug line.
  EXPECT_NE(refused.log[0].find("DEBUG"), std::string::npos) << refused.log[0];
  EXPECT_NE(refused.log[0].find("grok revoke: Revoke answered 500 Internal Server Error"), std::string::npos)
      << refused.log[0];

  // Plain http to another machine, empty settings: nothing is sent.
  FakeProviderServer unused;
  // The issuer points away from the fake server, which is passed in so that its request list can
  // be shown to stay empty.
  const RevokeRun remote = disconnect_signed_in_grok(unused, "http://issuer.example", false);
  ASSERT_EQ(remote.log.size(), 1u);
  EXPECT_NE(remote.log[0].find("grok revoke: "), std::string::npos);
  // With both the issuer and the client id empty there is nowhere to send the token, yet the
  // skipped revocation still leaves one line.
  const RevokeRun unset = disconnect_signed_in_grok(unused, "", false, "");
  ASSERT_EQ(unset.log.size(), 1u);
  EXPECT_TRUE(unused.requests().empty());
  // "r%2Ft" is how the refresh token begins once form encoded, so a logged request body would
  // contain it.
  for (const std::string& line : remote.log) EXPECT_EQ(line.find("r%2Ft"), std::string::npos);
}

// An empty executor means the revocation cannot be started. Forgetting the sign-in must not depend
// on that, and the reason is logged during the call, since no io_context runs here.
TEST(DisconnectProvider, WithoutAnExecutorTheSignInIsStillForgotten) {
  testing::AppFixture fixture;
  app::App& app = fixture.app();
  app.credentials.record.with_lock([](credentials::Credentials& c) { c.grok = grok_tokens("r1"); });
  zelto::testing::LogCapture log;
  // Client id and issuer are both filled in, which leaves the empty executor as the one thing
  // under test.
  agent::SignInSettings signin;
  signin.grok_client_id = "id";
  signin.default_grok_issuer = "https://issuer.test";
  ASSERT_TRUE(disconnect_provider(app, "grok", GrokRevocation{signin, {}}).ok());
  EXPECT_FALSE(app.credentials.record.with_lock([](const credentials::Credentials& c) { return c.grok.has_value(); }));
  // Must be an ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("grok revoke: "), std::string::npos);
}

TEST(GrokIssuer, TrimsAndPicksTheVariableFirst) {
  EXPECT_EQ(credentials::trim_issuer("https://a.test//"), "https://a.test");
  EXPECT_EQ(credentials::grok_revoke_endpoint("https://a.test"), "https://a.test/oauth2/revoke");
  agent::SignInSettings settings;
  settings.default_grok_issuer = "https://default.test/";
  // The three readers ignore the name they are asked for. They stand for a variable that is unset,
  // one that holds just spaces and one with a value; the blank one falls through to the default
  // exactly as the unset one does.
  const agent::EnvironmentReader unset = [](std::string_view) { return std::optional<std::string>(); };
  const agent::EnvironmentReader blank = [](std::string_view) { return std::optional<std::string>("  "); };
  const agent::EnvironmentReader set = [](std::string_view) { return std::optional<std::string>("https://own.test/"); };
  EXPECT_EQ(credentials::grok_issuer(unset, settings), "https://default.test");
  EXPECT_EQ(credentials::grok_issuer(blank, settings), "https://default.test");
  EXPECT_EQ(credentials::grok_issuer(set, settings), "https://own.test");
  // With neither source set the result is nullopt rather than an empty string, so callers can tell
  // that there is no issuer.
  EXPECT_EQ(credentials::grok_issuer(unset, agent::SignInSettings{}), std::nullopt);
}

}  // namespace
}  // namespace zelto::credentials
