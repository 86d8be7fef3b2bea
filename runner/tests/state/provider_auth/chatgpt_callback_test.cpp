/*
 * Checks the ChatGPT sign-in's loopback listener at three levels. answer_chatgpt_request turns the
 * text of a request and the expected state into a response and an optional outcome; an empty
 * outcome means that the wait goes on. serve_chatgpt_callback is then run over real sockets on a
 * port the test holds, with raw clients playing browsers, web pages and another user. Last,
 * wait_for_chatgpt_callback binds a port itself and is checked for a port in use and for its time
 * limit. The socket tests run the loop until it is idle before they look at what a client got.
 */
#include <gtest/gtest.h>

#include <string>

#include "agent/src/providers/signin/callback_answer.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/provider_auth/chatgpt_callback.hpp"
#include "runner/tests/support/browser_owners.hpp"
#include "runner/tests/support/raw_client.hpp"

namespace zelto::provider_auth {
namespace {

using namespace std::chrono_literals;

// Whole responses, not bare pages, so an equality check covers the status along with the body.
const std::string kSuccess = agent::build_callback_response(agent::kStatusOk, agent::kChatGptSuccessPage);
const std::string kFailed = agent::build_callback_response(agent::kStatusBadRequest, agent::kSignInFailedPage);

TEST(ChatGptCallback, EveryRequestGetsItsAnswer) {
  struct Case {
    const char* name;
    std::string request;
    std::string response;
    std::optional<std::string> code;
    std::optional<std::string> error;
    // False where the request leaves the wait running. The answer's page does not settle this: a
    // request with the state alone gets the failure page and still decides nothing.
    bool decided = true;
  };
  // Repeated parameters count by their last value: "state=x&state=S" matches S, while
  // "state=S&state=x" does not, and "code=a&code=b" yields b. An error beats a code in the same
  // query. The state is compared whole, so "SS" is not "S".
  const Case cases[] = {
      {"the browser's icon", "GET /favicon.ico HTTP/1.1\r\n\r\n", std::string(kChatGptNotFound), {}, {}, false},
      {"a POST callback", "POST /auth/callback?code=C&state=S HTTP/1.1\r\n\r\n", kSuccess, "C", {}},
      {"a longer path", "GET /auth/callbackXYZ?code=C&state=S HTTP/1.1\r\n\r\n", kSuccess, "C", {}},
      {"the state alone", "GET /auth/callback?state=S HTTP/1.1\r\n\r\n", kFailed, {}, {}, false},
      {"a denial", "GET /auth/callback?code=C&state=S&error=denied HTTP/1.1\r\n\r\n", kFailed, {},
       "Sign-in was denied: denied"},
      // Any page knows the fixed port: only the sign-in's own state decides.
      {"a denial of another state", "GET /auth/callback?state=x&error=denied HTTP/1.1\r\n\r\n",
       std::string(kChatGptNotFound), {}, {}, false},
      {"a denial without a state", "GET /auth/callback?error=access_denied HTTP/1.1\r\n\r\n",
       std::string(kChatGptNotFound), {}, {}, false},
      {"another state", "GET /auth/callback?code=C&state=x HTTP/1.1\r\n\r\n", std::string(kChatGptNotFound), {}, {},
       false},
      {"a code without a state", "GET /auth/callback?code=C HTTP/1.1\r\n\r\n", std::string(kChatGptNotFound), {}, {},
       false},
      {"a longer state", "GET /auth/callback?code=C&state=SS HTTP/1.1\r\n\r\n", std::string(kChatGptNotFound), {},
       {}, false},
      {"the own state last", "GET /auth/callback?code=C&state=x&state=S HTTP/1.1\r\n\r\n", kSuccess, "C", {}},
      {"another state last", "GET /auth/callback?code=C&state=S&state=x HTTP/1.1\r\n\r\n",
       std::string(kChatGptNotFound), {}, {}, false},
      {"the last code", "GET /auth/callback?code=a&code=b&state=S HTTP/1.1\r\n\r\n", kSuccess, "b", {}},
      {"no request line", "\r\n\r\n", std::string(kChatGptNotFound), {}, {}, false},
  };
  // The table compares answers with this same constant, so a changed text would pass there; its
  // length is pinned here.
  EXPECT_EQ(kChatGptNotFound.size(), 45u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChatGptCallbackAnswer answer = answer_chatgpt_request(c.request, "S");
    EXPECT_EQ(answer.response, c.response);
    // Has to stop the test on a mismatch, because the lines below dereference the outcome.
    ASSERT_EQ(answer.outcome.has_value(), c.decided);
    if (c.code) {
      EXPECT_EQ(**answer.outcome, *c.code);
    }
    if (c.error) {
      EXPECT_EQ(answer.outcome->error().message(), *c.error);
    }
  }
}

TEST(ChatGptCallback, ASilentOrBrokenConnectionDoesNotHoldUpTheRedirect) {
  testing::TestLoop loop;
  // Port 0 lets the system pick a free port, which local_port reads back before the listener is
  // moved away.
  auto bound = listen_on_loopback(loop.executor(), 0);
  ASSERT_TRUE(bound.ok());
  const std::uint16_t port = local_port(*bound);
  // The waiter binds its own port; serve the loop on one the test holds.
  auto served = loop.start([](tcp::acceptor listener) -> Task<std::optional<Result<std::string>>> {
    // The listener is a parameter, so it lives in the coroutine's frame. A capture would be gone
    // with the temporary lambda at the end of the statement, while the task still runs.
    co_return co_await serve_chatgpt_callback(listener, "S");
  }(std::move(*bound)));

  // Connected first on purpose: the connections are taken in turn, so this one holds back the two
  // behind it until its time is up.
  testing::RawClient idle(port);  // a browser's pre-connection
  testing::RawClient cut(port);
  cut.send("GET /auth/cal");
  cut.reset();
  testing::RawClient split(port);
  // Cut in the middle of the name "state". Judged on this piece alone, the request would have a
  // code and no state and would be turned away.
  split.send("GET /auth/callback?code=C&st");
  loop.run_until_idle();
  EXPECT_FALSE(served.is_finished());
  // The idle one is dropped after 5 s, then the cut one at once; the split
  // request is read whole once its second segment comes.
  loop.advance(5s);
  split.send("ate=S HTTP/1.1\r\n\r\n");
  const Result<std::string> code = *loop.run(served.join());
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, "C");
  // Closed without an answer, not even the not-found page.
  EXPECT_EQ(idle.read_all(1), "");
  EXPECT_EQ(split.read_all(), kSuccess);
}

// A web page's forged return, and another user's program that read the
// state from the browser's command line, leave the sign-in waiting for the
// user's own browser.
TEST(ChatGptCallback, OnlyTheOwnUsersReturnWithItsStateDecides) {
  testing::TestLoop loop;
  auto bound = listen_on_loopback(loop.executor(), 0);
  ASSERT_TRUE(bound.ok());
  const std::uint16_t port = local_port(*bound);
  // Decides which user a connection seems to come from; the test changes it between clients.
  testing::BrowserOwners owners;
  auto served = loop.start([](tcp::acceptor listener, BrowserOwner owner) -> Task<std::optional<Result<std::string>>> {
    co_return co_await serve_chatgpt_callback(listener, "S", std::move(owner));
  }(std::move(*bound), owners.owner()));

  testing::RawClient page(port);
  // Comes from the user's own account but carries no state, so it is answered with not found
  // instead of being cut off.
  page.send("GET /auth/callback?error=access_denied HTTP/1.1\r\n\r\n");
  loop.run_until_idle();
  EXPECT_EQ(page.read_all(), kChatGptNotFound);
  EXPECT_FALSE(served.is_finished());

  owners.connecting->store(testing::kOtherUid);
  testing::RawClient other_user(port);
  // Code and state are both in order here, so what turns this request away is the owner of the
  // connection.
  other_user.send("GET /auth/callback?code=theirs&state=S HTTP/1.1\r\n\r\n");
  // The connection has to be dealt with before the uid is switched back below, or it could be
  // judged as the user's own.
  loop.run_until_idle();
  EXPECT_EQ(other_user.read_all(), "");
  EXPECT_FALSE(served.is_finished());

  owners.connecting->store(testing::kOwnUid);
  testing::RawClient browser(port);
  browser.send("GET /auth/callback?code=mine&state=S HTTP/1.1\r\n\r\n");
  // The code tells which request ended the wait: "mine", not the "theirs" sent earlier with the
  // same state.
  const Result<std::string> code = *loop.run(served.join());
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, "mine");
  EXPECT_EQ(browser.read_all(), kSuccess);
}

TEST(ChatGptCallback, AHeldPortAndThePatienceOfTheWait) {
  testing::TestLoop loop;
  auto held = listen_on_loopback(loop.executor(), 0);
  ASSERT_TRUE(held.ok());
  const std::uint16_t port = local_port(*held);
  // The port is taken by the listener above, so the wait fails at the bind and hands back the
  // system's reason.
  const Result<std::string> refused = loop.run(wait_for_chatgpt_callback("S", port, 300s));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Cannot listen on port " + std::to_string(port) + ": Address already in use");

  // The same port is used again, which shows that the refusal came from the held listener and not
  // from the port number.
  held->close();
  // No client connects, so the 300 seconds given are what ends this run.
  const Result<std::string> timed_out = loop.run(wait_for_chatgpt_callback("S", port, 300s));
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().message(), "Timed out waiting for the browser");
}

}  // namespace
}  // namespace zelto::provider_auth
