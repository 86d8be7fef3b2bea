// The browser sign-ins end to end through their methods: a fake issuer on
// 127.0.0.1, and a browser stand-in that follows the authorization URL back
// to the loopback listener with a code.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/src/base/base64.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/regex.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/text_patterns.hpp"
#include "runner/src/api/provider_api/provider_sign_in_methods.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/provider_auth/callback_connection.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/raw_client.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::provider_api {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;
using testing::RecordedRequest;

// Builds a token in the three-part JWT form, with the claims as unpadded URL-safe base64 in the
// middle. The first and last parts are fixed, so tokens differ by their claims alone.
std::string token_with_claims(std::string_view claims) {
  return "eyJhbGciOiJub25lIn0." + encode_base64(claims, Base64::url_safe_unpadded) + ".sig";
}

// Gives the first value of that name, percent-decoded, or an empty string when the URL has none.
// play_browser relies on the decoding, since it looks for "//" in the redirect URI.
std::string query_value(std::string_view url, std::string_view name) {
  for (const auto& pair : http::parse_query(http::split_target_query(url))) {
    if (pair.name == name) return pair.value;
  }
  return {};
}

// Binds port 0 to learn a free number and lets go of it on return, so that the sign-in can bind it
// later. The listener is declared after io and so is destroyed before it. A failed bind gives 0.
std::uint16_t free_port() {
  boost::asio::io_context io;
  auto bound = provider_auth::listen_on_loopback(io.get_executor(), 0);
  return bound.ok() ? provider_auth::local_port(*bound) : 0;
}

class SignInMethods : public ::testing::Test {
 protected:
  SignInMethods() {
    // Grok's issuer is set through an environment variable of the fixture, while the ChatGPT
    // server below is a plain setting.
    fixture_.set_variable("ZELTO_GROK_ISSUER", issuer_.url());
    services_.settings.grok_client_id = "grok-cid";
    services_.settings.chatgpt_client_id = "app_cid";
    // The path added here must survive in the addresses the sign-in builds: the authorization URL
    // is expected to start with "/auth/oauth/authorize".
    services_.settings.chatgpt_signin_server = issuer_.url() + "/auth";
    services_.settings.chatgpt_auth_claim_namespace = "https://ns.test/auth";
    services_.settings.chatgpt_callback_port = free_port();
    // Returns at once and leaves the visit to a thread. Made in place, the visit would block the
    // sign-in that has to serve the listener the browser is talking to.
    services_.open_browser = [this](std::string_view url) {
      std::lock_guard lock(mutex_);
      opened_.emplace_back(url);
      // The URL is still recorded, but nobody follows it, so the sign-in stays waiting until
      // something cancels it.
      if (!browser_answers_) return Status();
      // Copies the URL into the thread, because the view need not outlive this call.
      browsers_.emplace_back([this, url = std::string(url)] { play_browser(url); });
      return Status();
    };
  }
  // A std::thread destroyed while still joinable ends the program. Joining in the destructor's
  // body also means the threads finish while the members they use still exist.
  ~SignInMethods() override { join_browsers(); }

  // The browsers have read their pages.
  void join_browsers() {
    // Takes no lock: play_browser needs mutex_ to store its page, so a join under that mutex would
    // never return.
    for (std::thread& browser : browsers_) browser.join();
    // A thread can be joined once. Emptying the list lets a test call this and the destructor call
    // it again.
    browsers_.clear();
  }

  // Follows the redirect as a browser would: the listener's port from the
  // redirect URI, the code, and the state the URL carried.
  void play_browser(const std::string& url) {
    const std::string redirect = query_value(url, "redirect_uri");
    const std::string path = redirect.substr(redirect.find('/', redirect.find("//") + 2));
    const std::string request =
        "GET " + path + "?code=C1&state=" + query_value(url, "state") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    // The last colon is the one before the port, and stoi stops at the first character that is no
    // digit, so "4567/callback" gives 4567.
    const std::string page =
        testing::exchange(static_cast<std::uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1))), request);
    // Locked after the exchange, not around it, because answer() needs the same mutex while the
    // sign-in is still at work.
    std::lock_guard lock(mutex_);
    pages_.push_back(page);
  }

  FakeReply answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // Matches by ending, so the Grok and the ChatGPT token addresses share one reply. Targets not
    // named here, such as the revocation, get an empty 200.
    if (request.target.ends_with("/token")) return token_answer_;
    if (request.target == "/oauth2/userinfo") return userinfo_answer_;
    return FakeReply::with_body(200, "");
  }

  // Compares the whole target, query included, and keeps the order in which the issuer lists its
  // requests.
  std::vector<RecordedRequest> requests_to(std::string_view target) {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : issuer_.requests()) {
      if (request.target == target) found.push_back(request);
    }
    return found;
  }

  // Reads the file anew on each call, so a test sees what is on disk at that moment. A file that
  // cannot be opened gives an empty string.
  std::string credentials_file() {
    std::ifstream in(data_folder::credentials_json_path(fixture_.home()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Puts both results into one string, with errors marked by "error: ", so that a table can hold
  // either in a single column.
  std::string outcome_text(const Result<json::Value>& outcome) {
    return outcome.ok() ? json::write_compact(*outcome) : "error: " + outcome.error().message();
  }

  testing::AppFixture fixture_;
  std::mutex mutex_;
  // The defaults carry no tokens and refuse the account details, so a test that needs a finished
  // sign-in sets its own token reply.
  FakeReply token_answer_ = FakeReply::with_body(200, "{}");
  FakeReply userinfo_answer_ = FakeReply::with_body(401, "");
  // Declared after the mutex and the replies that its handler uses, so those exist before the
  // server starts and outlast it.
  FakeProviderServer issuer_{[this](const RecordedRequest& request) { return answer(request); }};
  provider_auth::SignInServices services_;
  bool browser_answers_ = true;
  std::vector<std::string> opened_;
  std::vector<std::string> pages_;
  std::vector<std::thread> browsers_;
};

TEST_F(SignInMethods, GrokSignsInSavesAndAnswersTheAccount) {
  // The id token already holds the e-mail, which is why the test can expect that userinfo is never
  // asked.
  token_answer_ = FakeReply::with_body(
      200, R"({"access_token":"at","refresh_token":"rt","expires_in":60,"id_token":")" +
               token_with_claims(R"({"sub":"u-1","email":"ann@x.test"})") + "\"}");
  const auto outcome = testing::run_real_time(providers_connect_grok(fixture_.app(), services_));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(json::write_compact(*outcome->find("email")), R"("ann@x.test")");
  EXPECT_TRUE(outcome->find("providers")->is_array());

  // The URL the browser got, byte for byte, and the exchange that used it.
  ASSERT_EQ(opened_.size(), 1u);
  const std::string& url = opened_[0];
  // The port is left open as \d+ because it differs from run to run. The 43 characters of the
  // challenge are a SHA-256 hash: 32 bytes are 256 bits, and at 6 bits a character that takes 43
  // without padding.
  EXPECT_TRUE(testing::matches_whole(
      url, regex_escape(issuer_.url()) +
               R"(/oauth2/authorize\?response_type=code&client_id=grok-cid&redirect_uri=)"
               R"(http%3A%2F%2F127\.0\.0\.1%3A\d+%2Fcallback&scope=openid%20profile%20email%20)"
               R"(offline_access%20grok-cli%3Aaccess%20api%3Aaccess&code_challenge=[A-Za-z0-9_-]{43})"
               R"(&code_challenge_method=S256&state=[A-Za-z0-9_-]{43}&referrer=zelto)"))
      << url;
  const auto exchanges = requests_to("/oauth2/token");
  ASSERT_EQ(exchanges.size(), 1u);
  // Skips the 13 characters of "redirect_uri=" and keeps the value percent-encoded up to the next
  // "&". The token request must repeat the same redirect address the authorization used, and this
  // compares it in encoded form.
  const std::string redirect = url.substr(url.find("redirect_uri=") + 13);
  EXPECT_TRUE(testing::matches_whole(exchanges[0].body, "grant_type=authorization_code&code=C1&redirect_uri=" +
                                                               regex_escape(redirect.substr(0, redirect.find('&'))) +
                                                               "&client_id=grok-cid&code_verifier=[A-Za-z0-9_-]{86}"))
      << exchanges[0].body;
  EXPECT_TRUE(requests_to("/oauth2/userinfo").empty());
  // The sign-in can return before the browser thread has stored its page, so pages_ is read after
  // the join.
  join_browsers();
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_NE(pages_[0].find("Signed in to Grok"), std::string::npos);

  // Saved, published and announced.
  const auto saved = json::parse(credentials_file());
  ASSERT_TRUE(saved.ok());
  // Accepts the entry under "providers" or at the top level, so the test does not depend on that
  // part of the file's layout.
  const json::Value* grok = saved->find("providers") ? saved->find("providers")->find("grok") : saved->find("grok");
  ASSERT_NE(grok, nullptr) << credentials_file();
  EXPECT_EQ(json::write_compact(*grok->find("refresh_token")), R"("rt")");
  const auto events = fixture_.take_event_names();
  EXPECT_NE(std::find(events.begin(), events.end(), "roster.changed"), events.end());
}

TEST_F(SignInMethods, GrokTokenAnswersAndTheAccountsDetails) {
  // A token with a subject but no e-mail, which makes the sign-in turn to userinfo.
  const std::string no_email = token_with_claims(R"({"sub":"u-2"})");
  struct Case {
    const char* name;
    FakeReply token;
    FakeReply userinfo;
    std::string expected;  // the reply's email, or "error: {text}"
  };
  // The subscription hint follows the 403 and the words "not eligible", but not "Subscription"
  // with a capital S. An error that is a number is not used as text, so the general wording takes
  // its place. For the account, preferred_username fills in for a missing e-mail; a refused
  // userinfo is not read even though its body has an "email", and the sign-in still succeeds with
  // null.
  const Case cases[] = {
      {"no subscription", FakeReply::with_body(403, R"({"error":"access_denied"})"), FakeReply::with_body(401, ""),
       "error: 403 Forbidden: access_denied. Grok sign-in needs a SuperGrok or X Premium+ subscription."},
      {"a capital S is no hint", FakeReply::with_body(400, R"({"error_description":"Subscription required"})"),
       FakeReply::with_body(401, ""), "error: 400 Bad Request: Subscription required"},
      {"not eligible", FakeReply::with_body(400, R"({"error_description":"not eligible"})"),
       FakeReply::with_body(401, ""), "error: 400 Bad Request: not eligible. Grok sign-in needs a SuperGrok or X Premium+ subscription."},
      {"an unknown status", FakeReply::with_body(599, R"({"error":7})"), FakeReply::with_body(401, ""),
       "error: 599 <unknown status code>: Token request rejected"},
      {"a body that is not JSON", FakeReply::with_body(200, "<html>"), FakeReply::with_body(401, ""),
       "error: Token response has no access_token"},
      {"an empty refresh token", FakeReply::with_body(200, R"({"access_token":"a","refresh_token":""})"),
       FakeReply::with_body(401, ""), "error: Token response has no refresh_token"},
      {"the e-mail from userinfo",
       FakeReply::with_body(200, R"({"access_token":"a","refresh_token":"r","id_token":")" + no_email + "\"}"),
       FakeReply::with_body(200, R"({"preferred_username":"ann"})"), R"("ann")"},
      {"userinfo refused",
       FakeReply::with_body(200, R"({"access_token":"a","refresh_token":"r","id_token":")" + no_email + "\"}"),
       FakeReply::with_body(401, R"({"email":"no"})"), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    token_answer_ = c.token;
    userinfo_answer_ = c.userinfo;
    const auto outcome = testing::run_real_time(providers_connect_grok(fixture_.app(), services_));
    // A success is reduced to its e-mail, since the full reply also lists the providers.
    EXPECT_EQ(outcome.ok() ? json::write_compact(*outcome->find("email")) : outcome_text(outcome), c.expected);
  }
}

TEST_F(SignInMethods, NothingIsOpenedWithoutTheBuildsSettingsOrASafeIssuer) {
  // The copy keeps the recording open_browser, so a browser opened by mistake would still show up
  // in opened_.
  provider_auth::SignInServices empty = services_;
  empty.settings = {};
  // Takes the fixture's issuer away, so that nothing but the emptied settings is left to work
  // with.
  fixture_.set_variable("ZELTO_GROK_ISSUER", std::nullopt);
  EXPECT_EQ(outcome_text(testing::run_real_time(providers_connect_grok(fixture_.app(), empty))),
            "error: Grok sign-in is not set up in this build");
  EXPECT_EQ(outcome_text(testing::run_real_time(providers_connect_chatgpt(fixture_.app(), empty))),
            "error: ChatGPT sign-in is not set up in this build");
  // The client id is in place again, so this refusal is about the address: plain http to a host
  // other than this machine.
  fixture_.set_variable("ZELTO_GROK_ISSUER", "http://example.test");
  const std::string refused = outcome_text(testing::run_real_time(providers_connect_grok(fixture_.app(), services_)));
  EXPECT_TRUE(refused.starts_with("error: Sign-in tokens are sent only over https")) << refused;
  // Covers all three refusals above. It has to stand before open_browser is replaced, because the
  // replacement records nothing.
  EXPECT_TRUE(opened_.empty());

  fixture_.set_variable("ZELTO_GROK_ISSUER", issuer_.url());
  // A browser that cannot be started must end the sign-in with that very error, instead of leaving
  // it waiting for a visit that cannot come.
  services_.open_browser = [](std::string_view) { return Status(fail("Cannot open the browser: No such file or directory")); };
  EXPECT_EQ(outcome_text(testing::run_real_time(providers_connect_grok(fixture_.app(), services_))),
            "error: Cannot open the browser: No such file or directory");
}

TEST_F(SignInMethods, ChatGptSignsInWithTheAccountFromItsClaims) {
  struct Case {
    const char* name;
    FakeReply token;
    std::string expected;
  };
  // Holds the account id inside the object named by the fixture's claim namespace, beside an
  // e-mail at the top level.
  const std::string in_namespace = token_with_claims(R"({"https://ns.test/auth":{"chatgpt_account_id":"acc"},"email":"b@x.test"})");
  // The account may come from the namespace in the id token or from a top-level claim in the
  // access token, but it must be a string: 5 is refused. An empty refresh token is accepted here,
  // though Grok refuses it, while a missing one is an error. Without an e-mail claim the sign-in
  // succeeds with null.
  const Case cases[] = {
      {"the namespace's account", FakeReply::with_body(200, R"({"access_token":"a","refresh_token":"","id_token":")" + in_namespace + "\"}"),
       R"("b@x.test")"},
      {"a top-level account, from the access token",
       FakeReply::with_body(200, R"({"access_token":")" + token_with_claims(R"({"chatgpt_account_id":"t"})") +
                                     R"(","refresh_token":"r"})"),
       "null"},
      {"a number is no account",
       FakeReply::with_body(200, R"({"access_token":")" + token_with_claims(R"({"chatgpt_account_id":5})") +
                                     R"(","refresh_token":"r"})"),
       "error: Sign-in token carries no ChatGPT account id"},
      {"a plain-text refusal", FakeReply::with_body(401, "nope"), "error: Token response unreadable: "},
      {"no refresh token", FakeReply::with_body(200, R"({"access_token":"a"})"),
       "error: Token response has no refresh_token"},
  };
  // The cases share one callback port, so each sign-in must have released it before the next can
  // listen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    token_answer_ = c.token;
    const auto outcome = testing::run_real_time(providers_connect_chatgpt(fixture_.app(), services_));
    const std::string got = outcome.ok() ? json::write_compact(*outcome->find("email")) : outcome_text(outcome);
    // Compares the beginning, because the unreadable reply's message goes on with details the
    // table leaves out.
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
  }
  // The URL of the first case is enough, as the cases differ in the token reply, which comes after
  // the browser has opened.
  const std::string url = opened_.at(0);
  // Unlike Grok's address, this one names localhost and a port known beforehand, so the port is
  // compared by its number.
  EXPECT_TRUE(url.starts_with(issuer_.url() + "/auth/oauth/authorize?response_type=code&client_id=app_cid&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                              std::to_string(services_.settings.chatgpt_callback_port) +
                              "%2Fauth%2Fcallback&scope=openid%20profile%20email%20offline_access&code_challenge="))
      << url;
  EXPECT_NE(url.find("&code_challenge_method=S256&id_token_add_organizations=true&codex_cli_simplified_flow=true&state="),
            std::string::npos);
}

TEST_F(SignInMethods, ANewerSignInOrADisconnectCancelsTheWaitingOne) {
  browser_answers_ = false;
  // The test runs this context itself in slices of 200 ms, so sign-ins can overlap and be looked
  // at in between. An optional that is still empty means its call has not returned.
  boost::asio::io_context io;
  std::optional<Result<json::Value>> chatgpt, grok, disconnected;
  app::App& app = fixture_.app();
  boost::asio::co_spawn(io, [&]() -> Task<void> { chatgpt = co_await providers_connect_chatgpt(app, services_); },
                        boost::asio::detached);
  io.run_for(std::chrono::milliseconds(200));
  // Shows that the first sign-in is really waiting; otherwise the cancellation below would prove
  // nothing.
  ASSERT_FALSE(chatgpt);
  boost::asio::co_spawn(io, [&]() -> Task<void> { grok = co_await providers_connect_grok(app, services_); },
                        boost::asio::detached);
  // A waiting sign-in keeps io supplied with work between the slices. A context that ran dry would
  // need a restart before it could run again.
  io.run_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(chatgpt);
  EXPECT_EQ(outcome_text(*chatgpt), "error: Sign-in cancelled");
  // Its port is free again at once.
  {
    boost::asio::io_context other;
    // Binding the port from another context succeeds once the cancelled sign-in has closed its
    // listener.
    EXPECT_TRUE(provider_auth::listen_on_loopback(other.get_executor(), services_.settings.chatgpt_callback_port).ok());
  }
  EXPECT_FALSE(grok);
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { disconnected = co_await providers_disconnect(app, json::Value(json::Object()), services_); },
      boost::asio::detached);
  io.run_for(std::chrono::milliseconds(200));
  // Stops the test if either is still running, since both are dereferenced next.
  ASSERT_TRUE(grok && disconnected);
  EXPECT_EQ(outcome_text(*grok), "error: Sign-in cancelled");
  EXPECT_EQ(outcome_text(*disconnected), "error: missing kind");
}

TEST_F(SignInMethods, DisconnectingGrokRevokesItsRefreshToken) {
  // Without an id token there is no e-mail, so the sign-in also asks userinfo; the count of
  // requests below includes that.
  token_answer_ = FakeReply::with_body(200, R"({"access_token":"at","refresh_token":"rt-9"})");
  ASSERT_TRUE(testing::run_real_time(providers_connect_grok(fixture_.app(), services_)).ok());
  json::Object kind;
  kind.set("kind", json::Value("grok"));
  const auto outcome = testing::run_real_time(providers_disconnect(fixture_.app(), json::Value(kind), services_));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_TRUE(outcome->find("providers")->is_array());
  // Waits for the token exchange, the userinfo request and the revocation, because the disconnect
  // may answer before the last one has arrived.
  ASSERT_TRUE(issuer_.wait_for_requests(3));
  const auto revoked = requests_to("/oauth2/revoke");
  ASSERT_EQ(revoked.size(), 1u);
  // Names the refresh token "rt-9", not the access token "at", together with the client id it was
  // issued to.
  EXPECT_EQ(revoked[0].body, "token=rt-9&client_id=grok-cid");
  // Searches the whole file for the token's text, so a copy left anywhere in it would be found.
  EXPECT_EQ(credentials_file().find("rt-9"), std::string::npos);

  json::Object unknown;
  // A kind that matches no provider is an error that repeats the name, not a silent success.
  unknown.set("kind", json::Value("custom:nope"));
  EXPECT_EQ(outcome_text(testing::run_real_time(providers_disconnect(fixture_.app(), json::Value(unknown), services_))),
            "error: Unknown provider custom:nope");
}

}  // namespace
}  // namespace zelto::provider_api
