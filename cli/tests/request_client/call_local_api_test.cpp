/*
 * Checks where a command's request runs: at the serve that answers on the app's port, or in this
 * process when none does, with a sync after local runs only. RouteFixture sets up an app on a
 * closed port or on that of a FakeServe, and its local methods and its sync write to one shared
 * Trail. An empty Trail therefore shows that nothing ran here. The last test runs run_brief_sync
 * on a test loop's clock to check its time limit and that it swallows failures.
 */
#include "cli/src/request_client/call_local_api.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/test_loop.hpp"
#include "base/tests/support/socket_owner.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "cli/tests/support/fake_serve.hpp"
#include "cli/tests/support/recording_sync.hpp"

namespace zelto::request_client {
namespace {

using testing::FakeServe;
using testing::ServeScript;
using testing::text;
using testing::Trail;
using testing::RecordingSync;

// The sync keeps to the trail declared before it, and the method handlers capture this, so the
// fixture must stay where it was built while its methods can be called.
struct RouteFixture {
  Trail trail;
  RecordingSync sync{trail};
  local_api::MethodRegistry methods;
  // Starts unopened so that the constructor can set the port before the app opens.
  testing::AppFixture fixture{testing::AppFixture::Unopened{}};

  explicit RouteFixture(std::uint16_t port) {
    fixture.set_port(port);
    fixture.open();
    // Answers "here" where the fake serves answer "there", so the value alone tells which side ran
    // the method.
    methods.add("providers.api_key", [this](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
      trail.add(call.method);
      co_return json::Value("here");
    });
    // Writes to the trail before it fails, so a failed local run still counts as a run.
    methods.add("chats.set_owner", [this](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
      trail.add(call.method);
      co_return fail("Unknown chat");
    });
  }
  // Points into this fixture's methods, so it must not outlive the fixture. The owner lookup
  // always gives our own user, which lets a FakeServe pass the owner check.
  LocalApiRoute route() {
    LocalApiRoute route;
    route.methods = &methods;
    route.client.owner_of = testing::owned_by(::geteuid());
    route.client.upgrade_limit = std::chrono::milliseconds(300);
    return route;
  }
  // Takes the app as an argument because one test calls with an app opened beside the fixture's
  // own.
  Result<LocalApiAnswer> call(std::shared_ptr<app::App> app, std::string method) {
    Runtime runtime;
    return runtime.block_on(call_local_api(std::move(app), std::move(method), json::Value(json::Object{}), route()));
  }
  Result<json::Value> routed(std::string method) {
    Runtime runtime;
    return runtime.block_on(
        route_command_request(fixture.shared_app(), std::move(method), json::Value(json::Object{}), sync, route()));
  }
};

// Only the lack of a serve leads to a local run, whose error is passed on unchanged. A serve's
// result, its error reply and a connection lost after the upgrade are all final: each leaves the
// trail empty.
TEST(CallLocalApi, RunsHereOnlyWhenNoServeAnswers) {
  RouteFixture here(testing::closed_port());
  auto local = here.call(here.fixture.shared_app(), "providers.api_key");
  ASSERT_TRUE(local.ok()) << local.error().message();
  EXPECT_EQ(local->value, json::Value("here"));
  EXPECT_FALSE(local->served);
  auto failing = here.call(here.fixture.shared_app(), "chats.set_owner");
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().message(), "Unknown chat");

  FakeServe serve(ServeScript{ServeScript::Mode::websocket, {text(R"({"id":1,"result":"there"})")}});
  RouteFixture served(serve.port());
  auto remote = served.call(served.fixture.shared_app(), "providers.api_key");
  ASSERT_TRUE(remote.ok());
  EXPECT_EQ(remote->value, json::Value("there"));
  EXPECT_TRUE(remote->served);
  EXPECT_TRUE(served.trail.entries().empty());

  FakeServe refusing(ServeScript{ServeScript::Mode::websocket, {text(R"({"id":1,"error":{"message":"Bad key"}})")}});
  RouteFixture refused(refusing.port());
  auto reply = refused.call(refused.fixture.shared_app(), "providers.api_key");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), "Bad key");
  EXPECT_TRUE(refused.trail.entries().empty());

  // With no steps in its script the serve upgrades and then ends without a reply. That is a
  // failure, not "no serve", so the method is not run here instead.
  FakeServe closing(ServeScript{ServeScript::Mode::websocket, {}});
  RouteFixture broken(closing.port());
  auto failed = broken.call(broken.fixture.shared_app(), "providers.api_key");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "zelto serve closed the connection");
  EXPECT_TRUE(broken.trail.entries().empty());
}

// Nothing listens on the port, which alone would allow a local run, but the one-shot app has seen
// that a serve holds the folder. The call must then fail and name the folder and port.
TEST(CallLocalApi, ASilentServeOfTheFolderIsNotBypassed) {
  const auto port = testing::closed_port();
  RouteFixture f(port);
  // The constructor has already opened the app, so it is closed and opened again in the serve role
  // before a second app joins it on the same folder.
  f.fixture.close();
  f.fixture.open(app::AppRole::serve);
  auto beside = f.fixture.open_beside(app::AppRole::one_shot);
  ASSERT_TRUE(beside.ok()) << beside.error().message();
  ASSERT_TRUE((*beside)->serve_running);
  auto outcome = f.call(*beside, "providers.api_key");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "A zelto serve is using " + f.fixture.home().string() +
                                           " but does not answer on port " + std::to_string(port) +
                                           ". Give this command the port that serve took, with --port N or ZELTO_PORT=N.");
  EXPECT_TRUE(f.trail.entries().empty());
}

TEST(RouteCommandRequest, SyncsAfterALocalRunOnly) {
  RouteFixture here(testing::closed_port());
  auto failing = here.routed("chats.set_owner");
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().message(), "Unknown chat");
  auto local = here.routed("providers.api_key");
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(*local, json::Value("here"));
  // The sync follows each local run, the failed one included, and comes after the method. Two
  // calls thus leave four entries.
  EXPECT_EQ(here.trail.entries(),
            (std::vector<std::string>{"chats.set_owner", "sync", "providers.api_key", "sync"}));

  FakeServe serve(ServeScript{ServeScript::Mode::websocket, {text(R"({"id":1,"result":{"providers":[]}})")}});
  RouteFixture served(serve.port());
  auto remote = served.routed("providers.api_key");
  ASSERT_TRUE(remote.ok());
  EXPECT_TRUE(served.trail.entries().empty());

  FakeServe refusing(ServeScript{ServeScript::Mode::websocket, {text(R"({"id":1,"error":{"message":"Bad key"}})")}});
  RouteFixture refused(refusing.port());
  auto reply = refused.routed("providers.api_key");
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().message(), "Bad key");
  EXPECT_TRUE(refused.trail.entries().empty());
}

// Never ends on its own; notes whether it got past its wait.
class EndlessSync final : public BriefSyncSupervisor {
 public:
  // The two flags tell a sync that was never started from one that was stopped at its wait.
  bool started = false;
  bool went_on = false;
  Task<void> run(std::shared_ptr<app::App>) override {
    started = true;
    co_await sleep_for(std::chrono::hours(1));
    went_on = true;
  }
};

class FailingSync final : public BriefSyncSupervisor {
 public:
  Task<void> run(std::shared_ptr<app::App>) override {
    // Waits first, so the exception comes out of a resumed coroutine and well inside the eight
    // seconds.
    co_await sleep_for(std::chrono::seconds(1));
    throw std::runtime_error("relay down");
  }
};

TEST(RunBriefSync, StopsTheSupervisorAfterEightSecondsAndNeverFails) {
  testing::TestLoop loop;
  EndlessSync endless;
  const auto start = loop.clock().now();
  // A null app will do, as EndlessSync and FailingSync ignore their argument.
  loop.run(run_brief_sync(nullptr, endless));
  EXPECT_TRUE(endless.started);
  EXPECT_EQ(loop.clock().now() - start, std::chrono::seconds(8));
  // Goes past the one-hour wait. A sync that was only left behind would wake now and set went_on;
  // false shows it was really stopped.
  loop.advance(std::chrono::hours(2));
  EXPECT_FALSE(endless.went_on);

  FailingSync failing;
  const auto second = loop.clock().now();
  EXPECT_NO_THROW(loop.run(run_brief_sync(nullptr, failing)));
  // The limit is no fixed wait: a supervisor that ends after one second, even by throwing, ends
  // the brief sync at that moment.
  EXPECT_EQ(loop.clock().now() - second, std::chrono::seconds(1));
  EXPECT_NO_THROW(loop.run(run_brief_sync(nullptr, no_sync_supervisor())));
}

}  // namespace
}  // namespace zelto::request_client
