// The loopback callback of plugin sign-ins: which listener the settings
// bind, the exact bytes each request gets back, what reaches the waiter,
// and how the wait ends, on the manual clock with a raw-socket browser.
#include "runner/src/plugins/sign_in/callback_listener.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <fstream>
#include <future>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_paths.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/tests/support/browser_owners.hpp"
#include "runner/tests/support/raw_client.hpp"

namespace zelto::sign_in {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::tcp;

// Tests the callback in three layers. The settings tests bind real ports and read back the
// address, redirect and path; the page tests feed request heads to request_target and
// callback_answer without a socket; the wait tests run wait_for_sign_in_callback and talk to it
// over TCP. On the test loop the server moves only while the test runs the loop, so a client
// sends, the loop runs, and then the answer is read. Expected replies are put together here, with
// the Content-Length counted from the body in bytes, and compared whole.
std::string page(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// The name must come in already escaped; it goes into the page as it is.
std::string signed_in_page(std::string_view escaped_name) {
  return page("200 OK", "<html><body style=\"font-family:-apple-system\"><h2>Signed in to " +
                            std::string(escaped_name) +
                            "</h2><p>You can close this window and return to Zelto.</p></body></html>");
}

// One fixed page for each refusal: the error the browser brought back is not shown in it.
const std::string kFailedPage = page("400 Bad Request",
                                     "<html><body style=\"font-family:-apple-system\"><h2>Sign-in failed</h2><p>Go "
                                     "back to Zelto and try again.</p></body></html>");

// Opens and binds a throwaway socket on ::1, as a computer may have no IPv6 at all. Port 0 lets
// the system choose, so a busy port cannot be mistaken for missing support.
bool has_ipv6_loopback() {
  boost::asio::io_context context;
  tcp::acceptor probe(context);
  boost::system::error_code error;
  probe.open(tcp::v6(), error);
  if (!error) probe.bind(tcp::endpoint(boost::asio::ip::address_v6::loopback(), 0), error);
  return !error;
}

// A free port, found by binding one and letting it go.
std::uint16_t free_port() {
  boost::asio::io_context context;
  // The acceptor closes when the function returns, which leaves the port for the code under test
  // to bind.
  tcp::acceptor probe(context, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

TEST(CallbackListenerSettings, BindWhatTheSettingsAsk) {
  testing::TestLoop loop;
  {
    // With no settings the system picks the port, so the redirect can only be made up after
    // binding.
    auto listener = listen_for_sign_in_callback(loop.executor());
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    const std::uint16_t port = bound_callback_port(*listener);
    EXPECT_NE(port, 0);
    EXPECT_EQ(listener->acceptor.local_endpoint().address().to_string(), "127.0.0.1");
    EXPECT_EQ(callback_redirect_uri(*listener), "http://127.0.0.1:" + std::to_string(port) + "/callback");
    EXPECT_EQ(listener->path, "/callback");
  }
  struct Case {
    const char* name;
    std::optional<std::uint16_t> port;
    std::optional<std::string> url;
    std::string address;
    std::optional<std::uint16_t> bound;  // none: any the system picks
    std::string redirect;                // "{port}" stands for the bound one
    std::string path;
  };
  // `fixed` goes in as the callback port and `written` only inside a URL, so the port that gets
  // bound shows which setting won.
  const std::uint16_t fixed = free_port();
  const std::uint16_t written = free_port();
  const std::string f = std::to_string(fixed);
  const std::string w = std::to_string(written);
  std::vector<Case> cases = {
      {"a callback port", fixed, std::nullopt, "127.0.0.1", fixed, "http://127.0.0.1:" + f + "/callback", "/callback"},
      {"a URL with its port beats the callback port", fixed, "http://localhost:" + w + "/oauth/cb", "127.0.0.1",
       written, "http://localhost:" + w + "/oauth/cb", "/oauth/cb"},
      {"a URL without a port takes the callback port", fixed, "http://LocalHost/cb?x=1", "127.0.0.1", fixed,
       "http://localhost:" + f + "/cb?x=1", "/cb"},
      {"a URL without any port takes the bound one", std::nullopt, "http://127.0.0.1/done", "127.0.0.1", std::nullopt,
       "http://127.0.0.1:{port}/done", "/done"},
  };
  if (has_ipv6_loopback()) {
    // A URL without a path gets "/", both in the redirect and as the path to match.
    cases.push_back({"the IPv6 loopback", fixed, "http://[::1]", "::1", fixed, "http://[::1]:" + f + "/", "/"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = listen_for_configured_callback(loop.executor(), c.port, c.url);
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    const std::uint16_t port = bound_callback_port(*listener);
    if (c.bound) {
      EXPECT_EQ(port, *c.bound);
    }
    EXPECT_EQ(listener->acceptor.local_endpoint().address().to_string(), c.address);
    std::string redirect = c.redirect;
    // 6 is the length of "{port}". The placeholder is needed where the system picks the port,
    // which is known only after binding.
    if (const auto at = redirect.find("{port}"); at != std::string::npos) redirect.replace(at, 6, std::to_string(port));
    EXPECT_EQ(callback_redirect_uri(*listener), redirect);
    EXPECT_EQ(listener->path, c.path);
  }
}

TEST(CallbackListenerSettings, FailuresSayWhyAndBindNothing) {
  testing::TestLoop loop;
  const std::uint16_t asked = free_port();
  // "%zz" is no valid percent escape, so the URL cannot be parsed. The callback port given beside
  // it must not be used as a fallback.
  auto unreadable = listen_for_configured_callback(loop.executor(), asked, "http://%zz");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_TRUE(unreadable.error().message().starts_with("The sign-in's callbackUrl does not read: "))
      << unreadable.error().message();
  // The message has to be longer than its fixed text, so that it also carries the reason.
  EXPECT_GT(unreadable.error().message().size(), kCallbackUrlUnreadable.size());
  // Nothing listens on the port the callback port named.
  EXPECT_FALSE(testing::RawClient(asked).connected());

  // This acceptor stays open to the end of the test, so the port is surely in use when the
  // listener tries to bind it.
  tcp::acceptor held(loop.context(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const std::uint16_t taken = held.local_endpoint().port();
  auto busy = listen_for_configured_callback(loop.executor(), taken, std::nullopt);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().message(),
            "Cannot listen for the sign-in callback on port " + std::to_string(taken) + ": Address already in use");
}

TEST(CallbackListenerPages, EscapeAndAnswerByTarget) {
  // Escaping does not look for text that is escaped already: "&amp;" becomes "&amp;amp;". Quotes
  // stay as they are, since the name is placed between tags and not in an attribute.
  EXPECT_EQ(escape_html("R&D <Tools> \"q\" 'a' &amp;"), "R&amp;D &lt;Tools&gt; \"q\" 'a' &amp;amp;");
  EXPECT_EQ(std::string(kCallbackNotFound).size(), 64u);
  struct Case {
    std::string head;
    std::string answer;
  };
  const std::string ok = signed_in_page("R&amp;D &lt;Tools&gt;");
  // The path must match exactly, and the method plays no part. The state is compared after percent
  // decoding, so "%53" passes as "S", and of repeated states the last one counts:
  // "state=x&state=S" passes and "state=S&state=x" does not. With the right state, a key "error"
  // gives the failed page even without a value, while "errors" is just another parameter. A
  // missing code does not change the page.
  const Case cases[] = {
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?state=S HTTP/1.1\r\n\r\n", ok},
      {"GET /callback?code=abc&state=S HTTP/1.1\r\n\r\n", ok},
      {"POST /callback?code=abc&state=S HTTP/1.1\r\n\r\n", ok},
      {"GET /callback?error=access_denied&state=S HTTP/1.1\r\n\r\n", kFailedPage},
      {"GET /callback?x=1&error&state=S HTTP/1.1\r\n\r\n", kFailedPage},
      {"GET /callback?errors=1&state=S HTTP/1.1\r\n\r\n", ok},
      {"GET /callback?code=abc&state=%53 HTTP/1.1\r\n\r\n", ok},
      {"GET /callback?code=abc&state=x&state=S HTTP/1.1\r\n\r\n", ok},
      // Without the sign-in's own state a return is no return: a web page
      // or a guess cannot end the sign-in, with an error or a code.
      {"GET /callback HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?code=abc HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?error=access_denied HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?error=access_denied&state=x HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?code=abc&state=SS HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?code=abc&state= HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?code=abc&state=S&state=x HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback?code=abc&states=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callback/ HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET /callbackx?state=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET\r\n\r\n", std::string(kCallbackNotFound)},
      {"", std::string(kCallbackNotFound)},
      // Words part at any Unicode white space, not only ASCII's.
      {"GET\u00A0/callback?code=1&state=S HTTP/1.1\r\n\r\n", ok},
      {"GET /callback?state=S\u00A0HTTP/1.1\r\n\r\n", ok},
      {"\u3000GET\u2003/callback?code=1&state=S\u2028HTTP/1.1\r\n\r\n", ok},
      {"GET\u0085/callback?state=S\u202FHTTP/1.1\r\n\r\n", ok},
      {"GET\v/callback?state=S\f\r\n\r\n", ok},
      {"GET /favicon.ico\u00A0/callback?state=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      // A replaced byte and a zero-width space are no white space.
      {"GET\uFFFD/callback?state=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET\u200B/callback?state=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET\xFF/callback?state=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      // Only the first line counts, up to its line feed.
      {"GET /x\r\n/callback?state=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
      {"GET\n/callback?state=S HTTP/1.1\r\n\r\n", std::string(kCallbackNotFound)},
  };
  for (const Case& c : cases) {
    // callback_answer gets the name escaped beforehand, and the last argument is the state that
    // the sign-in expects.
    EXPECT_EQ(callback_answer(request_target(c.head), "/callback", escape_html("R&D <Tools>"), "S"), c.answer)
        << c.head;
  }
  // A one-word request asks for "/", which carries no state.
  EXPECT_EQ(callback_answer(request_target("GET\r\n\r\n"), "/", "n", "S"), std::string(kCallbackNotFound));
  // The same path with the state is accepted, so the refusal just before came from the missing
  // state and not from the path "/".
  EXPECT_EQ(callback_answer("/?state=S", "/", "n", "S"), signed_in_page("n"));
  // A sign-in without a state of its own is ended by nothing.
  EXPECT_EQ(callback_answer("/callback?state=", "/callback", "n", ""), std::string(kCallbackNotFound));
  // The target is the word alone, without the white space around it.
  EXPECT_EQ(request_target("GET\u00A0/callback?code=a%20b\u3000HTTP/1.1\r\n"), "/callback?code=a%20b");
}

// A task handle needs a value it can make empty.
Task<std::optional<Result<std::string>>> joinable(Task<Result<std::string>> task) { co_return co_await std::move(task); }

// Holds one running wait and the means to drive it. A test calls start first, since until then
// there is no port and no waiter, then lets clients talk to port_, and gets the outcome from
// result.
class CallbackWait : public ::testing::Test {
 protected:
  void start(std::string name = "R&D <Tools>", Clock::Duration limit = 300s) {
    auto bound = listen_for_sign_in_callback(loop_.executor());
    ASSERT_TRUE(bound.ok()) << bound.error().message();
    // The port and the owner lookup have to be dealt with before the listener is moved into the
    // wait; `bound` is of no use afterwards.
    port_ = bound_callback_port(*bound);
    bound->owner = owners_.owner();
    // "S" is the state of each sign-in started here, so a request has to carry it to count as the
    // return.
    waiter_ = loop_.start(joinable(wait_for_sign_in_callback(std::move(*bound), std::move(name), "S", limit)));
    // Lets the wait reach its first accept before a test connects.
    loop_.run_until_idle();
  }
  // Runs the loop until the waiter is done; the star takes off the optional that joinable put
  // around the Result.
  Result<std::string> result() { return *loop_.run(waiter_.join()); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Members are destroyed in reverse order, so the loop, declared first, outlives the waiter that
  // runs on it.
  testing::TestLoop loop_;
  std::uint16_t port_ = 0;
  // Stands in for the lookup of which user a connection belongs to; a test switches the answer
  // through `connecting`.
  testing::BrowserOwners owners_;
  JoinHandle<std::optional<Result<std::string>>> waiter_;
};

TEST_F(CallbackWait, OtherPathsGet404AndTheCallbackIsHandedOnUntouched) {
  start();
  testing::RawClient icon(port_);
  icon.send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
  loop_.run_until_idle();
  EXPECT_EQ(icon.read_all(), kCallbackNotFound);
  testing::RawClient one_word(port_);
  one_word.send("GET\r\n\r\n");
  loop_.run_until_idle();
  EXPECT_EQ(one_word.read_all(), kCallbackNotFound);
  // Neither of the two 404 answers has ended the wait.
  EXPECT_FALSE(waiter_.is_finished());

  testing::RawClient browser(port_);
  // The words are parted by a no-break space and an em space, and the state is written as "%53",
  // so this return passes only if both are understood.
  browser.send("GET\u00A0/callback?code=a%2Fb&state=%53\u2003HTTP/1.1\r\n\r\n");
  const Result<std::string> url = result();
  ASSERT_TRUE(url.ok()) << url.error().message();
  // Decoding serves the comparison of the state alone: the URL handed on keeps "%2F" and "%53" as
  // the browser sent them.
  EXPECT_EQ(*url, base() + "/callback?code=a%2Fb&state=%53");
  EXPECT_EQ(browser.read_all(), signed_in_page("R&amp;D &lt;Tools&gt;"));
  // Once the wait has ended its port is closed, so a new connection is refused.
  EXPECT_FALSE(testing::RawClient(port_).connected());
}

TEST_F(CallbackWait, ADenialShowsTheFailedPageAndIsStillHandedOn) {
  start();
  testing::RawClient browser(port_);
  browser.send("POST /callback?error=access_denied&state=S HTTP/1.1\r\n\r\n");
  const Result<std::string> url = result();
  // A denial is still a good Result: the error stands in the URL, and it is for the caller of the
  // wait to read it there.
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, base() + "/callback?error=access_denied&state=S");
  EXPECT_EQ(browser.read_all(), kFailedPage);
}

// The authorization URL, state and all, is on the browser's command line,
// which every user of the computer can read; any web page can load the
// port. Neither ends the sign-in: the user's own return still counts.
TEST_F(CallbackWait, OnlyTheOwnUsersReturnWithItsStateEndsTheWait) {
  start("n");
  testing::RawClient image(port_);
  // A path that matches but has no state, as a page's image tag could ask for, gets the same 404
  // as an unknown path.
  image.send("GET /callback?error=access_denied HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Dest: image\r\n\r\n");
  loop_.run_until_idle();
  EXPECT_EQ(image.read_all(), kCallbackNotFound);
  testing::RawClient guess(port_);
  guess.send("GET /callback?code=guess&state=T HTTP/1.1\r\n\r\n");
  loop_.run_until_idle();
  EXPECT_EQ(guess.read_all(), kCallbackNotFound);
  EXPECT_FALSE(waiter_.is_finished());

  // From here on the lookup reports another user of the computer for new connections.
  owners_.connecting->store(testing::kOtherUid);
  // Both requests carry the right state, so only the user behind the connection can be the ground
  // for turning them away.
  for (const char* request : {"GET /callback?code=theirs&state=S HTTP/1.1\r\n\r\n",
                              "GET /callback?error=access_denied&state=S HTTP/1.1\r\n\r\n"}) {
    testing::RawClient other_user(port_);
    other_user.send(request);
    loop_.run_until_idle();
    // Another user's connection is closed without a single byte, not even the 404 page.
    EXPECT_EQ(other_user.read_all(), "") << request;
    EXPECT_FALSE(waiter_.is_finished()) << request;
  }

  // Switched back before the browser connects, so its connection counts as the user's own.
  owners_.connecting->store(testing::kOwnUid);
  testing::RawClient browser(port_);
  browser.send("GET /callback?code=mine&state=S HTTP/1.1\r\n\r\n");
  const Result<std::string> url = result();
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(*url, base() + "/callback?code=mine&state=S");
  EXPECT_EQ(browser.read_all(), signed_in_page("n"));
}

TEST_F(CallbackWait, ALongHeadIsReadAsFarAsTheBufferAndItsFirstLineCounts) {
  start("n");
  testing::RawClient browser(port_);
  std::string request = "GET /callback?code=c&state=S HTTP/1.1\r\nX-Long: ";
  // Fills the request up to exactly the limit without ever sending the blank line that ends a
  // head. Reading has to stop because the buffer is full, and the first line is by then complete.
  request.append(kCallbackRequestLimit - request.size(), 'a');
  browser.send(request);
  const Result<std::string> url = result();
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, base() + "/callback?code=c&state=S");
  EXPECT_EQ(browser.read_all(), signed_in_page("n"));
}

TEST_F(CallbackWait, ASilentClientIsDroppedAfterThirtySecondsAndTheWaitGoesOn) {
  start("n");
  testing::RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  loop_.run_until_idle();
  // The limit runs for each connection on its own. `silent` connects at 0 s and `half` at 29 s; at
  // 31 s only `silent` is over its thirty seconds.
  loop_.advance(29s);
  testing::RawClient half(port_);
  half.send("GET /callback?code=1&state=S HTTP/1.1\r\n");  // never ends its head
  loop_.run_until_idle();
  loop_.advance(2s);
  EXPECT_EQ(silent.read_all(1), "");
  // Dropping a client must not end the wait, or a single idle connection could cost the user the
  // sign-in.
  EXPECT_FALSE(waiter_.is_finished());
  // The clock now stands at 60 s, which makes `half` 31 s old. Its complete first line did not
  // help it, because the head was never ended.
  loop_.advance(29s);
  EXPECT_EQ(half.read_all(1), "");
  EXPECT_FALSE(waiter_.is_finished());

  testing::RawClient browser(port_);
  browser.send("GET /callback?code=2&state=S HTTP/1.1\r\n\r\n");
  const Result<std::string> url = result();
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, base() + "/callback?code=2&state=S");
}

TEST_F(CallbackWait, TheFirstCallbackWinsAndTheSecondBrowserStillGetsItsPage) {
  start("n");
  // Both browsers are connected before either one sends, so the second is not turned away by the
  // port closing after the first return.
  testing::RawClient first(port_);
  testing::RawClient second(port_);
  first.send("GET /callback?code=1&state=S HTTP/1.1\r\n\r\n");
  // Has the first request handled before the second is sent, which settles the winner.
  loop_.run_until_idle();
  second.send("GET /callback?code=2&state=S HTTP/1.1\r\n\r\n");
  const Result<std::string> url = result();
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, base() + "/callback?code=1&state=S");
  // The wait is over already, but the second connection may still have to be answered, and that
  // takes another run of the loop.
  loop_.run_until_idle();
  EXPECT_EQ(first.read_all(), signed_in_page("n"));
  EXPECT_EQ(second.read_all(), signed_in_page("n"));
}

TEST_F(CallbackWait, NoCallbackInTimeEndsTheWaitAndClosesThePort) {
  start("n");
  // One second short of the limit of 300 s the wait must still be open.
  loop_.advance(299s);
  EXPECT_FALSE(waiter_.is_finished());
  // The last second passes inside result, without another advance by the test.
  const Result<std::string> url = result();
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().message(), "Timed out waiting for the browser");
  EXPECT_FALSE(testing::RawClient(port_).connected());
}

TEST(CallbackWaitEnds, AListenerThatCannotAcceptClosesTheWait) {
  testing::TestLoop loop;
  auto bound = listen_for_sign_in_callback(loop.executor());
  ASSERT_TRUE(bound.ok());
  // Accepting on a closed socket fails at once: no sender is left.
  bound->acceptor.close();
  const Result<std::string> url = loop.run(wait_for_sign_in_callback(std::move(*bound), "n", "S", 300s));
  ASSERT_FALSE(url.ok());
  // The text differs from that of a timeout, so the two ways for a wait to fail can be told apart.
  EXPECT_EQ(url.error().message(), "The sign-in callback closed");
}

TEST(CallbackWaitEnds, AnAbandonedWaitClosesThePortAtOnce) {
  testing::TestLoop loop;
  auto bound = listen_for_sign_in_callback(loop.executor());
  ASSERT_TRUE(bound.ok());
  // Read before the listener is moved into the wait; the checks below need the port after that.
  const std::uint16_t port = bound_callback_port(*bound);
  CancellationToken stop;
  // The race owns the wait, and the wait owns the listener. When the cancellation wins, the
  // unfinished wait is dropped and takes the open socket with it.
  auto waiter = loop.start(race(wait_for_sign_in_callback(std::move(*bound), "n", "S", 300s), stop.cancelled()));
  loop.run_until_idle();
  EXPECT_TRUE(testing::RawClient(port).connected());
  stop.cancel();
  // Cancelling only signals; the race ends and the port closes when the loop runs.
  loop.run_until_idle();
  ASSERT_TRUE(waiter.is_finished());
  EXPECT_FALSE(testing::RawClient(port).connected());
}

// The same answers as python3's own sockets see them, on a real runtime.
TEST(CallbackWaitEnds, APythonBrowserGetsTheExactBytes) {
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  auto bound = listen_for_sign_in_callback(runtime.executor());
  ASSERT_TRUE(bound.ok());
  // From here on `bound` belongs to the thread started next, which moves it into the wait, so the
  // port has to be read now.
  const std::uint16_t port = bound_callback_port(*bound);
  // block_on holds its thread until the callback comes, while this thread has to run the browser.
  // The lambda refers to `runtime` and `bound`; both outlive it even if an assertion returns
  // early, since the future from std::async waits for its thread when destroyed and was declared
  // after them.
  auto waiting = std::async(std::launch::async, [&] {
    return runtime.block_on(wait_for_sign_in_callback(std::move(*bound), "R&D <Tools>", "xyz", 60s));
  });
  testing::TempFolder folder;
  const std::filesystem::path requests = folder.path() / "requests.json";
  // In raw string literals "\r\n" stays as written, so the file holds JSON escapes and not line
  // breaks. The temporary stream closes at the end of the statement, so the file is complete
  // before python3 starts.
  std::ofstream(requests) << R"(["GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", )"
                          << R"("GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n"])";
  const std::string script = testing::source_path("runner/tests/plugins/sign_in/raw_browser.py").string();
  const std::string command = "python3 '" + script + "' " + std::to_string(port) + " '" + requests.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  // Reads until the script closes its output. This comes before pclose, because a script blocked
  // on a full pipe would never exit.
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  // The script's own output is added to the failure text, as it may say what went wrong.
  EXPECT_EQ(pclose(pipe), 0) << out;
  // The script prints each answer as a JSON string on a line of its own, so the expected bytes are
  // written in the same form before comparing.
  const std::string not_found = json::write_compact(json::Value(std::string(kCallbackNotFound)));
  const std::string signed_in = json::write_compact(json::Value(signed_in_page("R&amp;D &lt;Tools&gt;")));
  EXPECT_EQ(out, not_found + "\n" + signed_in + "\n");
  // The favicon request came first and got its 404; the wait returned only for the second request,
  // which carried the state "xyz".
  const Result<std::string> url = waiting.get();
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port) + "/callback?code=abc&state=xyz");
}

}  // namespace
}  // namespace zelto::sign_in
