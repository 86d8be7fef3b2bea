/*
 * Checks the Grok sign-in's loopback listener, first as a plain function and then over sockets.
 * answer_grok_request takes the request, the expected state and the account site's origin, and
 * gives a response and, for a callback that settles the sign-in, a code or an error. The
 * GrokListener fixture starts wait_for_grok_callback on a listener the test has bound, and its
 * tests connect raw clients while they move the loop's time forward. A request without an outcome
 * is answered or dropped and the wait goes on; a code, an error or the time limit ends it.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/src/providers/signin/callback_answer.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/provider_auth/grok_callback.hpp"
#include "runner/tests/support/browser_owners.hpp"
#include "runner/tests/support/raw_client.hpp"

namespace zelto::provider_auth {
namespace {

using namespace std::chrono_literals;

// The one origin the tests configure. Requests that name it may read the answer across origins;
// another origin gets not found even with the right state.
constexpr std::string_view kSite = "https://accounts.grok.test";

// A task handle needs a value it can make empty.
Task<std::optional<CallbackResult>> joinable(Task<CallbackResult> task) { co_return co_await std::move(task); }

// Builds the whole expected response. With cross_origin set the account site is passed along, so
// the expected headers differ from those for a plain browser visit.
std::string page(std::string_view status, std::string_view body, bool cross_origin = false) {
  return agent::build_callback_response(status, body,
                                        cross_origin ? std::optional<std::string_view>(kSite) : std::nullopt);
}

// The answers come from a function without sockets or time, so each rule can be checked by
// comparing whole responses.
TEST(GrokCallback, EveryRequestGetsItsAnswerAndOnlyCallbacksAnOutcome) {
  const std::string not_found = page(agent::kStatusNotFound, agent::kNotFoundPage);
  const std::string failed = page(agent::kStatusBadRequest, agent::kSignInFailedPage);
  // A case with neither code nor error expects no outcome at all. The state without a code is an
  // error here and ends the wait, unlike in the ChatGPT listener, where it decides nothing.
  struct Case {
    const char* name;
    std::string request;
    std::string response;
    std::optional<std::string> code;   // the outcome's code
    std::optional<std::string> error;  // or its error
  };
  // Letter case counts in the request's method and path, but not in a header's name or in the
  // method a preflight asks for: "get /callback" is not found, while
  // "Access-Control-Request-Method: get" passes. Spaces around the Origin value are dropped. Of
  // repeated parameters the last code and state win, so "code=1&state=x&code=2&state=S" gives 2,
  // but of repeated errors the first.
  const Case cases[] = {
      {"a good callback", "GET /callback?code=C&state=S HTTP/1.1\r\n\r\n", page(agent::kStatusOk, agent::kGrokSuccessPage),
       "C", std::nullopt},
      // Only the sign-in's own state decides anything.
      {"no query", "GET /callback HTTP/1.1\r\n\r\n", not_found},
      {"a code of another state", "GET /callback?code=C&state=x HTTP/1.1\r\n\r\n", not_found},
      {"a code without a state", "GET /callback?code=C HTTP/1.1\r\n\r\n", not_found},
      {"a page's denial without a state", "GET /callback?error=access_denied HTTP/1.1\r\n\r\n", not_found},
      {"the state and no code", "GET /callback?state=S HTTP/1.1\r\n\r\n", failed, std::nullopt,
       "The callback carried no authorization code"},
      {"a denial of another state",
       "GET /callback?error=access_denied&error_description=User%20cancelled&state=x HTTP/1.1\r\n\r\n", not_found},
      {"a denial with its state",
       "GET /callback?error=access_denied&error_description=User%20cancelled&state=S HTTP/1.1\r\n\r\n", failed,
       std::nullopt, "Sign-in was denied: User cancelled"},
      {"the first error, the last description", "GET /callback?error=a&error=b&state=S HTTP/1.1\r\n\r\n", failed,
       std::nullopt, "Sign-in was denied: a"},
      {"the last code and state", "GET /callback?code=1&state=x&code=2&state=S HTTP/1.1\r\n\r\n",
       page(agent::kStatusOk, agent::kGrokSuccessPage), "2", std::nullopt},
      {"a lower-case method", "get /callback?code=C&state=S HTTP/1.1\r\n\r\n", not_found},
      {"a longer path", "GET /callback/x?code=C&state=S HTTP/1.1\r\n\r\n", not_found},
      {"a similar path", "GET /callbacks HTTP/1.1\r\n\r\n", not_found},
      {"another case", "GET /Callback HTTP/1.1\r\n\r\n", not_found},
      {"the root", "GET / HTTP/1.1\r\n\r\n", not_found},
      {"one word", "GET\r\n\r\n", page(agent::kStatusBadRequest, agent::kNotFoundPage)},
      {"another site's page", "GET /callback?code=C&state=S HTTP/1.1\r\nOrigin: https://evil.test\r\n\r\n", not_found},
      {"the account site", "GET /callback?code=C&state=S HTTP/1.1\r\norigin:  https://accounts.grok.test \r\n\r\n",
       page(agent::kStatusOk, agent::kGrokSuccessPage, true), "C", std::nullopt},
      {"the account site's preflight",
       "OPTIONS /callback HTTP/1.1\r\nOrigin: https://accounts.grok.test\r\nAccess-Control-Request-Method: get\r\n\r\n",
       grok_preflight_response(kSite)},
      {"a preflight without the origin", "OPTIONS /callback HTTP/1.1\r\nAccess-Control-Request-Method: GET\r\n\r\n",
       not_found},
      {"a preflight for POST",
       "OPTIONS /callback HTTP/1.1\r\nOrigin: https://accounts.grok.test\r\nAccess-Control-Request-Method: POST\r\n\r\n",
       not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GrokCallbackAnswer answer = answer_grok_request(c.request, "S", kSite);
    EXPECT_EQ(answer.response, c.response);
    // Derived from the two optionals, so a case cannot ask for an outcome and fail to say which.
    const bool reported = c.code || c.error;
    // Has to stop the test on a mismatch: the branches below look inside the outcome.
    ASSERT_EQ(answer.outcome.has_value(), reported);
    if (c.code) {
      ASSERT_TRUE(answer.outcome->ok());
      EXPECT_EQ(**answer.outcome, *c.code);
    }
    if (c.error) {
      ASSERT_FALSE(answer.outcome->ok());
      EXPECT_EQ(answer.outcome->error().message(), *c.error);
    }
  }
  // Spelled out in full because the table above takes its expected preflight answer from the very
  // function under test.
  EXPECT_EQ(grok_preflight_response(kSite),
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: https://accounts.grok.test\r\n"
            "Access-Control-Allow-Methods: GET\r\nAccess-Control-Allow-Private-Network: true\r\n"
            "Vary: Origin, Access-Control-Request-Method, Access-Control-Request-Private-Network\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  // Without a configured site no Origin is ever honoured.
  EXPECT_EQ(answer_grok_request("GET /callback?code=C&state=S HTTP/1.1\r\nOrigin: \r\n\r\n", "S", "").response,
            not_found);
}

// Each test gets a wait of 300 seconds that is already listening on port_, with state "S" and the
// user's own connections let in. Members are destroyed in reverse order, so waiter_ goes before
// the loop and the owners it depends on.
class GrokListener : public ::testing::Test {
 protected:
  // Not done in a constructor, because ASSERT_TRUE returns from the function on failure and a
  // constructor cannot do that.
  void SetUp() override {
    auto bound = listen_on_loopback(loop_.executor(), 0);
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    // Read before the listener is moved into the wait, after which *bound no longer holds it.
    port_ = local_port(*bound);
    waiter_ = loop_.start(
        joinable(wait_for_grok_callback(std::move(*bound), {"S", std::string(kSite), owners_.owner()}, 300s)));
    // Lets the waiter reach the point where it waits for a connection, so time moved forward by a
    // test counts against a running wait.
    loop_.run_until_idle();
  }
  // Runs the loop until the waiter has its result.
  CallbackResult result() { return *loop_.run(waiter_.join()); }

  testing::TestLoop loop_;
  std::uint16_t port_ = 0;
  testing::BrowserOwners owners_;
  JoinHandle<std::optional<CallbackResult>> waiter_;
};

TEST_F(GrokListener, ASilentConnectionIsClosedAfterThirtySecondsAndTheWaitGoesOn) {
  testing::RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  loop_.run_until_idle();
  // One second short of the limit for a silent connection; the two seconds below bring it to 31.
  loop_.advance(29s);
  EXPECT_FALSE(waiter_.is_finished());
  loop_.advance(2s);
  EXPECT_EQ(silent.read_all(1), "");  // closed without an answer
  EXPECT_FALSE(waiter_.is_finished());

  // Comes 31 seconds into the 300, so the dropped connection has cost the user some time but not
  // the sign-in.
  testing::RawClient browser(port_);
  browser.send("GET /callback?code=C&state=S HTTP/1.1\r\n\r\n");
  const CallbackResult code = result();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, "C");
  EXPECT_EQ(browser.read_all(), page(agent::kStatusOk, agent::kGrokSuccessPage));
  // The wait is over: the port is closed.
  EXPECT_FALSE(testing::RawClient(port_).connected());
}

TEST_F(GrokListener, OnlyTheFirstSixteenKibibytesOfAHeadAreRead) {
  testing::RawClient browser(port_);
  std::string request = "GET /callback?code=C&state=S HTTP/1.1\r\nX-Long: ";
  // Pads the request to exactly 20000 bytes, beyond the 16384 that are read, and never sends the
  // blank line that ends a head. The answer must therefore come from the request line at the
  // front, not from a complete head.
  request.append(20000 - request.size(), 'a');
  browser.send(request);
  const CallbackResult code = result();
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, "C");
}

TEST_F(GrokListener, ForeignRequestsDoNotEndTheWaitAndTheBrowserHasFiveMinutes) {
  testing::RawClient stranger(port_);
  stranger.send("GET / HTTP/1.1\r\n\r\n");
  // Each foreign client is dealt with before the next one connects, so its answer and the still
  // running wait can be checked separately.
  loop_.run_until_idle();
  EXPECT_EQ(stranger.read_all(), page(agent::kStatusNotFound, agent::kNotFoundPage));
  EXPECT_FALSE(waiter_.is_finished());
  // What a web page's <img> sends.
  testing::RawClient image(port_);
  // The table above has the same denial without the extra headers and expects the same answer: it
  // is the missing state that counts.
  image.send("GET /callback?error=access_denied HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Dest: image\r\n\r\n");
  loop_.run_until_idle();
  EXPECT_EQ(image.read_all(), page(agent::kStatusNotFound, agent::kNotFoundPage));
  EXPECT_FALSE(waiter_.is_finished());
  // Another user's program with the state read from the browser's command
  // line is closed on unread.
  owners_.connecting->store(testing::kOtherUid);
  testing::RawClient other_user(port_);
  // The state is the right one, so the connection's owner alone makes the difference. An answer of
  // any kind would show up in the empty read below.
  other_user.send("GET /callback?code=theirs&state=S HTTP/1.1\r\n\r\n");
  loop_.run_until_idle();
  EXPECT_EQ(other_user.read_all(), "");
  EXPECT_FALSE(waiter_.is_finished());
  // None of the three clients ended the wait, so it runs on to its own limit.
  const CallbackResult timed_out = result();
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().message(), "Timed out waiting for the browser");
}

}  // namespace
}  // namespace zelto::provider_auth
