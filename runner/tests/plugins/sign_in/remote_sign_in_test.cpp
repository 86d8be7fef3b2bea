// The browser half of a sign-in for a plugin on another Runner, against a
// scripted Runner and a browser stand-in that the test drives: what the
// Runner is asked, what the caller gets, and what the task left behind
// sends at the end.
#include "runner/src/plugins/sign_in/remote_sign_in.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/sign_ins/sign_in_handles.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/browser_owners.hpp"
#include "runner/tests/support/raw_client.hpp"

namespace zelto::sign_in {
namespace {

using namespace std::chrono_literals;

// One request as the scripted Runner got it. `limit` is the timeout the caller asked for, kept so
// that a test can tell the long limit of a start (75 s) from the short one of a finish (20 s).
struct Sent {
  std::string verb;
  json::Value body;
  std::chrono::seconds limit{0};
};

// The plugin's Runner: the first request gets `reply`, the later ones
// `later` (or the error `failure` when set).
class ScriptedRunner final : public requests::RunnerRequests {
 public:
  // Records the request before it looks at the count, so a size of 1 means the first request since
  // `sent` was last cleared. A test that clears `sent` between two runs therefore gets `reply`
  // again for the next start, while the finish or cancel after it gets null or `failure`.
  Task<Result<json::Value>> request_runner_with_timeout(app::App&, std::string runner_id, std::string verb,
                                                        json::Value body, std::chrono::seconds limit) override {
    // An EXPECT, not an ASSERT: a fatal assertion expands to a plain `return`, which a coroutine
    // cannot contain.
    EXPECT_EQ(runner_id, "runner-r");
    sent.push_back({std::move(verb), std::move(body), limit});
    if (sent.size() == 1) co_return reply;
    if (failure) co_return fail(*failure);
    co_return json::Value();
  }
  // A Result, so a test can script the failure of the first request too; `failure` never touches
  // that one.
  Result<json::Value> reply = json::Value();
  std::optional<std::string> failure;
  std::vector<Sent> sent;
};

// Notes each URL before it decides on failure, so `opened` lists attempts and not only successes.
class StubOpener final : public SignInPageOpener {
 public:
  Task<Status> open(std::shared_ptr<app::App>, std::string url) override {
    opened.push_back(std::move(url));
    if (failure) co_return fail(*failure);
    co_return ok_status();
  }
  provider_auth::BrowserOwner browser_owner() const override { return owners.owner(); }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
  testing::BrowserOwners owners;
};

// Dereferences the parse unchecked: the text must be valid JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

std::uint16_t port_of(const std::string& redirect) {
  // "http://127.0.0.1:{port}/callback"
  const std::size_t colon = redirect.rfind(':');
  // The last colon is the one before the port, since the scheme has a colon too, and stoi stops at
  // the first non-digit: "5000/callback" gives 5000.
  return static_cast<std::uint16_t>(std::stoi(redirect.substr(colon + 1)));
}

class RemoteSignInTest : public ::testing::Test {
 protected:
  RemoteSignInTest() { f.give_machine_record(); }

  // Returns as soon as the caller has its answer. The wait for the browser stays behind in `loop`
  // and moves on only when a test drives the loop further, so whatever the task sends at its end
  // is checked after run_until_idle or advance.
  Result<json::Value> run(std::string verb = "plugins.connect") {
    json::Object params{{"plugin_id", json::Value("docs")}, {"server", json::Value()}};
    // The ampersand in the display name is there for the callback page, which has to show it
    // escaped as "R&amp;D Docs".
    RemoteSignIn sign_in{"runner-r", std::move(verb), std::move(params), "docs", "R&D Docs"};
    return loop.run(run_plugin_sign_in(f.shared_app(), runner, opener, std::move(sign_in)));
  }
  // The params of run() hold no redirect_uri, so the one read here was added by the code under
  // test. It belongs to the first request since `sent` was last cleared; at(0) throws if there was
  // none.
  std::string redirect_uri() const { return runner->sent.at(0).body.find("redirect_uri")->as_string(); }
  std::vector<std::string> verbs() const {
    std::vector<std::string> out;
    for (const Sent& s : runner->sent) out.push_back(s.verb);
    return out;
  }

  // Members end in reverse order, so the loop, with any task still waiting in it, goes before the
  // app fixture.
  testing::AppFixture f;
  testing::TestLoop loop;
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  std::shared_ptr<StubOpener> opener = std::make_shared<StubOpener>();
};

TEST_F(RemoteSignInTest, TheBrowserComesBackAndTheRunnerFinishes) {
  // The `state=s` in this page address is what the callback further down has to carry for the wait
  // to accept it.
  runner->reply = parsed(R"({"message":"Open it.","sign_in":"s-1","url":"https://auth.example/a?x=1&state=s"})");
  (void)f.take_events();
  const Result<json::Value> reply = run();
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(json::write_compact(*reply), R"({"message":"Open it.","sign_in":"s-1","url":"https://auth.example/a?x=1&state=s"})");
  ASSERT_EQ(runner->sent.size(), 1u);
  EXPECT_EQ(runner->sent[0].verb, "plugins.connect");
  EXPECT_EQ(runner->sent[0].limit, 75s);
  const std::string redirect = redirect_uri();
  // The expected text has redirect_uri between the two params that run() passed, so this
  // comparison also depends on where the writer puts an added key.
  EXPECT_EQ(json::write_compact(runner->sent[0].body),
            R"({"plugin_id":"docs","redirect_uri":")" + redirect + R"(","server":null})");
  EXPECT_EQ(redirect, "http://127.0.0.1:" + std::to_string(port_of(redirect)) + "/callback");
  EXPECT_EQ(opener->opened, std::vector<std::string>{"https://auth.example/a?x=1&state=s"});

  testing::RawClient browser(port_of(redirect));
  // The code holds an escaped slash. It must reach the Runner as c%2F1, because the finish passes
  // on the callback's query as it came and does not decode it.
  browser.send("GET /callback?code=c%2F1&state=s HTTP/1.1\r\n\r\n");
  // The listener is served by the loop, so the loop has to run before read_all can find a page.
  // The second run lets the task get through its finish request and its event.
  loop.run_until_idle();
  EXPECT_TRUE(browser.read_all().find("<h2>Signed in to R&amp;D Docs</h2>") != std::string::npos);
  loop.run_until_idle();
  ASSERT_EQ(verbs(), (std::vector<std::string>{"plugins.connect", "plugins.sign_in.finish"}));
  EXPECT_EQ(runner->sent[1].limit, 20s);
  EXPECT_EQ(json::write_compact(runner->sent[1].body),
            R"({"plugin_id":"docs","sign_in":"s-1","url":"http://127.0.0.1:)" +
                std::to_string(port_of(redirect)) + R"(/callback?code=c%2F1&state=s"})");
  // The events were emptied before the start, so this exact list shows that the whole sign-in
  // raises one event, with the Runner's sign-in id in it.
  EXPECT_EQ(f.take_events(),
            std::vector<std::string>{R"({"event":"plugin.auth.done","data":{"plugin_id":"docs","sign_in":"s-1"}})"});
  // A fresh connection must fail: the listener serves one sign-in and its port is closed
  // afterwards.
  EXPECT_FALSE(testing::RawClient(port_of(redirect)).connected());
}

TEST_F(RemoteSignInTest, AReplyWithoutASignInIsReturnedAndThePortClosesAtOnce) {
  // Four replies that start no wait: a null sign_in, one that is a number although a url is there,
  // an object with neither field, and a bare string. Each is handed to the caller unchanged.
  for (const std::string reply : {R"({"message":"Getting a code.","sign_in":null,"url":null})",
                                  R"({"message":"m","sign_in":5,"url":"https://a.example"})",
                                  R"({"answered":true})", R"("text")"}) {
    SCOPED_TRACE(reply);
    // Without this the second pass would be request number two and get null instead of `reply`.
    runner->sent.clear();
    runner->reply = parsed(reply);
    const Result<json::Value> answer = run();
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(json::write_compact(*answer), reply);
    // The port was already bound when the request went out, since its number is part of the body.
    // What is checked is that it does not outlive a reply that needs no browser.
    EXPECT_FALSE(testing::RawClient(port_of(redirect_uri())).connected());
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_EQ(runner->sent.size(), 1u);
  }
}

// Only the sign-in's own state may end the wait, so a page without one
// could only be ended by a forged return: it is refused before it opens.
TEST_F(RemoteSignInTest, ARunnerPageWithoutAStateIsNotOpened) {
  // One address has no state at all, the other an empty one; both count as missing.
  for (const std::string reply : {R"({"message":"m","sign_in":"s-1","url":"https://auth.example/a?x=1"})",
                                  R"({"message":"m","sign_in":"s-1","url":"https://auth.example/a?state="})"}) {
    SCOPED_TRACE(reply);
    runner->sent.clear();
    runner->reply = parsed(reply);
    const Result<json::Value> answer = run();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), kPageWithoutStateText);
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_FALSE(testing::RawClient(port_of(redirect_uri())).connected());
  }
}

TEST_F(RemoteSignInTest, TheRunnersFailureIsTheAnswerAndThePortCloses) {
  // The failure goes into `reply` because this is about the first request. The caller must get the
  // Runner's own text, with nothing put around it.
  runner->reply = fail("Rig is offline.");
  const Result<json::Value> answer = run("permission.answer");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "Rig is offline.");
  EXPECT_EQ(runner->sent.at(0).verb, "permission.answer");
  EXPECT_FALSE(testing::RawClient(port_of(redirect_uri())).connected());
}

// By the time the browser fails the Runner already holds sign-in s-2, so the error alone is not
// enough: the Runner has to be told to drop it. The caller hears the opener's error rather than
// the Runner's good reply.
TEST_F(RemoteSignInTest, ABrowserThatDoesNotOpenWithdrawsTheSignIn) {
  runner->reply = parsed(R"({"answered":true,"sign_in":"s-2","url":"https://auth.example/a?state=s"})");
  opener->failure = "Cannot open the browser: no desktop";
  (void)f.take_events();
  const Result<json::Value> answer = run("permission.answer");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "Cannot open the browser: no desktop");
  // The cancel is sent by the task left behind, not before the answer, so the loop has to run
  // before the verbs are compared.
  loop.run_until_idle();
  ASSERT_EQ(verbs(), (std::vector<std::string>{"permission.answer", "plugins.sign_in.cancel"}));
  EXPECT_EQ(json::write_compact(runner->sent[1].body), R"({"plugin_id":"docs","sign_in":"s-2"})");
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"plugin.auth.done"});
  EXPECT_FALSE(testing::RawClient(port_of(redirect_uri())).connected());
}

TEST_F(RemoteSignInTest, ANewerSignInOrACancelWithdrawsTheWaitingOne) {
  runner->reply = parsed(R"({"message":"m","sign_in":"s-1","url":"https://auth.example/1?state=s"})");
  ASSERT_TRUE(run().ok());
  // Read before `sent` is cleared; afterwards redirect_uri() speaks of the second sign-in.
  const std::uint16_t first_port = port_of(redirect_uri());
  runner->sent.clear();
  runner->reply = parsed(R"({"message":"m","sign_in":"s-2","url":"https://auth.example/2?state=t"})");
  ASSERT_TRUE(run().ok());
  loop.run_until_idle();
  // Both sign-ins are for the plugin "docs", which is why the second ends the first. The new start
  // goes out first and the cancel of s-1 follows it.
  ASSERT_EQ(verbs(), (std::vector<std::string>{"plugins.connect", "plugins.sign_in.cancel"}));
  EXPECT_EQ(json::write_compact(runner->sent[1].body), R"({"plugin_id":"docs","sign_in":"s-1"})");
  EXPECT_FALSE(testing::RawClient(first_port).connected());

  // plugins.auth.cancel with another id leaves the second; with its own it
  // ends.
  const std::uint16_t second_port = port_of(redirect_uri());
  sign_ins::cancel_plugin_sign_in(f.app(), "s-1");
  loop.run_until_idle();
  EXPECT_EQ(runner->sent.size(), 2u);
  // This connects and leaves without sending a request. The wait must survive that, as the cancel
  // of s-2 below still finds it.
  EXPECT_TRUE(testing::RawClient(second_port).connected());
  sign_ins::cancel_plugin_sign_in(f.app(), "s-2");
  loop.run_until_idle();
  ASSERT_EQ(runner->sent.size(), 3u);
  EXPECT_EQ(json::write_compact(runner->sent[2].body), R"({"plugin_id":"docs","sign_in":"s-2"})");
}

TEST_F(RemoteSignInTest, NoCallbackInFiveMinutesSendsNothingAndAFailedFinishIsOnlyLogged) {
  testing::LogCapture logs;
  runner->reply = parsed(R"({"message":"m","sign_in":"s-1","url":"https://auth.example/1?state=s"})");
  ASSERT_TRUE(run().ok());
  (void)f.take_events();
  // Five minutes are 300 s, so 301 s is just past the limit. The wait ends with its event, but the
  // Runner gets no second request.
  loop.advance(301s);
  EXPECT_EQ(f.take_event_names(), std::vector<std::string>{"plugin.auth.done"});
  EXPECT_EQ(runner->sent.size(), 1u);

  runner->sent.clear();
  // Applies from the second request on, so the start still succeeds with the old `reply` and only
  // the finish fails.
  runner->failure = "Rig did not answer in time.";
  ASSERT_TRUE(run().ok());
  testing::RawClient browser(port_of(redirect_uri()));
  // The code is a word that can be searched for: the log has to name the plugin and the error, but
  // must not contain the callback's query.
  browser.send("GET /callback?code=secret-code&state=s HTTP/1.1\r\n\r\n");
  loop.run_until_idle();
  ASSERT_EQ(verbs(), (std::vector<std::string>{"plugins.connect", "plugins.sign_in.finish"}));
  std::string lines;
  for (const std::string& line : logs.lines()) lines += line + "\n";
  EXPECT_NE(lines.find("WARN finishing a sign-in on its Runner"), std::string::npos) << lines;
  EXPECT_NE(lines.find("Rig did not answer in time."), std::string::npos) << lines;
  EXPECT_NE(lines.find("plugin=docs"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("secret-code"), std::string::npos) << lines;
}

}  // namespace
}  // namespace zelto::sign_in
