// The sign-in task on this Runner against a scripted authorization server
// that approves at once, with a browser stand-in that follows its
// redirects (curl -sL): which road it takes, where each failure goes, and
// that every outcome is recorded before the waiter hears it.
#include "runner/src/plugins/sign_in/server_sign_in_task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <future>
#include <thread>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/raw_client.hpp"
#include "runner/tests/support/recording_sign_in_operations.hpp"

namespace zelto::sign_in {
namespace {

using namespace std::chrono_literals;

using testing::shared_runtime;

// One scripted route answer, in the array form the server's script takes. The device test uses it
// for a 400 with an error object and no delay.
json::Value answer(int status, json::Value body = json::Value(""), double delay = 0) {
  return json::Value(json::Array{json::Value(json::Object{
      {"status", json::Value(status)}, {"body", std::move(body)}, {"delay", json::Value(delay)}})});
}


// The page at the end of the redirects, as curl shows it (the URL comes
// from the scripted server: no quote in it).
std::string fetch_following_redirects(const std::string& url) {
  // The single quotes keep the shell from reading the & of the query as its own. The time limit
  // bounds how long page() can block if the redirects never come to an end.
  const std::string command = "curl -sL --max-time 20 '" + url + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "curl failed";
  std::string out;
  char buffer[4096];
  // Appends by count, so a short read or a zero byte in the page does no harm. The loop ends when
  // fread gives 0.
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  // Waits for curl to exit. Its status is not looked at, so a failed fetch shows up as a page
  // without the expected heading.
  pclose(pipe);
  return out;
}

// Records each page and, when `follow`, fetches it as a browser would in
// the background (redirects followed, the callback page read).
class FollowingOpener final : public SignInPageOpener {
 public:
  explicit FollowingOpener(bool follow = true) : follow_(follow) {}
  // The redirects lead back to the callback listener of the same task that awaits this call.
  // Fetching here would hold that task up, so the fetch gets its own thread and open returns at
  // once.
  Task<Status> open(std::shared_ptr<app::App>, std::string url) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
    }
    if (follow_) {
      // The thread is detached and may outlive the opener, so it holds copies of the URL and of
      // the shared promise, not `this`. A promise takes one value only: a following opener is good
      // for a single page.
      std::thread([url, done = done_] { done->set_value(fetch_following_redirects(url)); }).detach();
    }
    co_return ok_status();
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // What the browser showed at the end.
  std::string page() { return done_->get_future().get(); }

 private:
  bool follow_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::shared_ptr<std::promise<std::string>> done_ = std::make_shared<std::promise<std::string>>();
};

struct TaskRun {
  // The inner optional is what the task reports: nullopt for success, otherwise the text of the
  // error.
  std::optional<std::optional<std::string>> report;  // none: the waiter was gone
  // What the operations recorded, one string per call, such as "finish docs main ok", or the error
  // text in place of "ok".
  std::vector<std::string> calls;
};

class ServerSignInTask : public ::testing::Test {
 protected:
  // The plugin id "docs" and the display name "Docs" differ on purpose: records use the id, while
  // texts and pages for people use the name. The addresses come from the running server, so it
  // must exist first.
  mcp::ServerSignInJob job(const testing::ScriptedHttpServer& server) {
    mcp::ServerSignInJob made;
    made.plugin = "docs";
    made.server = "main";
    made.display_name = "Docs";
    made.url = server.url("/mcp");
    made.settings.client_id = "client";
    made.settings.auth_server_metadata_url = server.url("/meta");
    return made;
  }
  TaskRun run(mcp::ServerSignInJob job, std::shared_ptr<SignInPageOpener> opener, bool keep_receiver = true) {
    auto [sender, receiver] = oneshot<std::optional<std::string>>();
    std::optional<OneshotReceiver<std::optional<std::string>>> kept;
    if (keep_receiver) kept.emplace(std::move(receiver));
    // Returns only when the whole task has ended, so the calls taken below are complete and a
    // report is already waiting in the channel.
    shared_runtime().block_on(run_server_sign_in(p.f.shared_app(), operations, std::move(opener), std::move(job),
                                          std::move(sender)));
    TaskRun out;
    if (kept) out.report = shared_runtime().block_on(kept->receive());
    out.calls = operations->take_calls();
    return out;
  }

  testing::PluginAppFixture p;
  testing::TempFolder folder;
  std::shared_ptr<testing::RecordingSignInOperations> operations =
      std::make_shared<testing::RecordingSignInOperations>();
};

TEST_F(ServerSignInTask, TheBrowserRoadEndsInTheCodeExchange) {
  testing::ScriptedHttpServer server(folder.path(), testing::approving_oauth_server());
  auto opener = std::make_shared<FollowingOpener>();
  const TaskRun done = run(job(server), opener);
  ASSERT_TRUE(done.report.has_value());
  // The streamed text is evaluated only when the check fails, and then the inner optional holds
  // one, so the double dereference is never reached on success.
  EXPECT_EQ(*done.report, std::nullopt) << **done.report;
  EXPECT_EQ(done.calls, std::vector<std::string>{"finish docs main ok"});
  ASSERT_EQ(opener->opened().size(), 1u);
  EXPECT_TRUE(opener->opened()[0].starts_with(server.url("/authorize?"))) << opener->opened()[0];
  EXPECT_NE(opener->page().find("<h2>Signed in to Docs</h2>"), std::string::npos);
  const auto exchanges = server.requests("POST", "/token");
  ASSERT_EQ(exchanges.size(), 1u);
  // code-1 is the code the scripted server gave to the browser. Finding it in the token request
  // shows that it travelled through the callback into the exchange.
  EXPECT_NE(exchanges[0].find("body")->as_string().find("code=code-1"), std::string::npos);
}

TEST_F(ServerSignInTask, ADeviceCodeServerBindsNoListenerAndOpensNoBrowser) {
  testing::ScriptedHttpServer server(folder.path(),
                                     json::Value(json::Object{{"routes", json::Value(json::Object{
                                         {"/device", answer(400, json::Value(json::Object{
                                                                     {"error", json::Value("invalid_client")}}))}})}}));
  mcp::ServerSignInJob by_code = job(server);
  // These endpoints alone choose the other road; the rest of the job is the same as in the browser
  // test. The device address answers 400, so the sign-in ends at its first step.
  by_code.device_code = mcp::DeviceCodeEndpoints{server.url("/device"), server.url("/token")};
  auto opener = std::make_shared<FollowingOpener>(false);
  const TaskRun done = run(std::move(by_code), opener);
  // Both levels must hold a value before the lines below dereference them: a waiter was there, and
  // it was told an error.
  ASSERT_TRUE(done.report && *done.report);
  EXPECT_NE((*done.report)->find("refused the sign-in"), std::string::npos) << **done.report;
  EXPECT_TRUE(opener->opened().empty());
  // Looks only at the last call, which must carry the very text the waiter got.
  EXPECT_EQ(done.calls.back(), "finish docs main " + **done.report);
}

TEST_F(ServerSignInTask, ATakenCallbackPortIsTheOutcomeForBothTheRecordAndTheWaiter) {
  testing::ScriptedHttpServer server(folder.path(), testing::approving_oauth_server());
  boost::asio::io_context context;
  // Port 0 lets the system choose a free port. The acceptor has to stay in scope through run(),
  // because it is what keeps the port taken.
  boost::asio::ip::tcp::acceptor held(context, {boost::asio::ip::address_v4::loopback(), 0});
  const std::uint16_t taken = held.local_endpoint().port();
  mcp::ServerSignInJob fixed = job(server);
  fixed.settings.callback_port = taken;
  auto opener = std::make_shared<FollowingOpener>(false);
  const TaskRun done = run(std::move(fixed), opener);
  const std::string text =
      "Cannot listen for the sign-in callback on port " + std::to_string(taken) + ": Address already in use";
  EXPECT_EQ(done.report, std::optional<std::optional<std::string>>(text));
  EXPECT_EQ(done.calls, std::vector<std::string>{"finish docs main " + text});
  EXPECT_TRUE(opener->opened().empty());
  // The listener is bound before the authorization server is asked anything, so a taken port costs
  // no request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServerSignInTask, ASlowAuthorizationStartClosesTheListenerBeforeAnyBrowser) {
  // The probe answers after a real second while the App's clock moves past
  // the start's 45 seconds.
  testing::ScriptedHttpServer server(folder.path(), testing::approving_oauth_server(1.0));
  // Finds a free port number and gives it back: the acceptor closes when the lambda returns, so
  // the task can bind that port itself.
  const std::uint16_t fixed_port = [] {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
  }();
  mcp::ServerSignInJob fixed = job(server);
  fixed.settings.callback_port = fixed_port;
  auto opener = std::make_shared<FollowingOpener>(false);
  // run() blocks, so it gets its own thread while this one moves the clock. The lambda refers to
  // `fixed` and `opener`, which are declared earlier and therefore outlive the future, whose
  // destructor waits for the thread.
  auto running = std::async(std::launch::async, [&] { return run(std::move(fixed), opener); });
  testing::ManualClock& clock = p.f.clock();
  // Advancing before the task sleeps would count the 45 s from the later time and never reach
  // them. Waiting for a sleeper at exactly now + 45 s shows that the limit is running.
  ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + 45s));
  // The listener is already up during the start, so the refused connection at the end means closed
  // and not yet to be opened.
  EXPECT_TRUE(testing::RawClient(fixed_port).connected());
  clock.advance(46s);
  const TaskRun done = running.get();
  EXPECT_EQ(done.report, std::optional<std::optional<std::string>>("Docs did not answer the sign-in in time."));
  EXPECT_TRUE(opener->opened().empty());
  EXPECT_FALSE(testing::RawClient(fixed_port).connected());
}

TEST_F(ServerSignInTask, AWaiterThatIsGoneStillGetsTheOutcomeRecorded) {
  testing::ScriptedHttpServer server(folder.path(), testing::approving_oauth_server());
  // The page is not read here. The fetch holds its own share of the promise, so it may still be
  // running after the temporary opener is gone.
  const TaskRun done = run(job(server), std::make_shared<FollowingOpener>(), false);
  EXPECT_FALSE(done.report.has_value());
  EXPECT_EQ(done.calls, std::vector<std::string>{"finish docs main ok"});
}

}  // namespace
}  // namespace zelto::sign_in
