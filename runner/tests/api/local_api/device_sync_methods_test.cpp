/*
 * Tests the calls that concern this Device and its relay: renaming, the relay URL, waking the
 * sync, push tokens, waiting for an account sync, and the chat being watched. They run against a
 * fake relay that records requests and gives scripted replies, and a clock that the tests can
 * read. Whether a call gets through depends on the machine record, the relay URL and the pairing,
 * so the tests build these up step by step. Several tables share one app, and their rows must stay
 * in order.
 */
#include "runner/src/api/local_api/device_sync_methods.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/api/provider_api/provider_key_methods.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/tests/devices/sync/methods_on_relay.hpp"

namespace zelto::local_api {
namespace {

using testing::FakeReply;

// The methods against the fake relay.
struct DeviceSyncMethods : sync::testing_support::MethodsOnRelay, ::testing::Test {
  // Filters by target, so other requests to the relay don't disturb the counts taken in the push
  // tests.
  std::vector<testing::RecordedRequest> push_requests() const {
    std::vector<testing::RecordedRequest> out;
    for (testing::RecordedRequest& request : relay.requests())
      if (request.target == "/v1/push/token") out.push_back(std::move(request));
    return out;
  }
};

TEST_F(DeviceSyncMethods, RenameStoresTheTrimmedNameAndRepliesWithTheNameAsSent) {
  EXPECT_EQ(call("device.rename", R"({"name":"Ada"})"), "error: No identity on this Device");
  give_machine(true);
  f.take_events();
  // The reply repeats the name with its spaces, while the record holds the trimmed one. A client
  // that shows the reply can therefore differ from what is stored.
  EXPECT_EQ(call("device.rename", R"({"name":"  Ada "})"), R"({"name":"  Ada "})");
  EXPECT_EQ(identity::machine_record(f.app())->name, "Ada");
  const std::vector<std::string> events = f.take_event_names();
  // Looks for the event instead of comparing the list, so further events do not fail the test.
  EXPECT_NE(std::find(events.begin(), events.end(), "roster.changed"), events.end());
  struct Case {
    const char* params;
    const char* reply;
  };
  // A name of spaces is empty after trimming and gets its own message. A name that is not a string
  // is treated as missing. The stored name must survive these refusals.
  const Case refused[] = {
      {R"({"name":"   "})", "error: Give the Device a name"},
      {R"({})", "error: missing name"},
      {R"({"name":5})", "error: missing name"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(call("device.rename", c.params), c.reply) << c.params;
    EXPECT_EQ(identity::machine_record(f.app())->name, "Ada") << c.params;
  }
}

TEST_F(DeviceSyncMethods, ConfigSetStoresTheNormalisedUrlAndAnswersTheOneInForce) {
  // The environment's URL takes precedence over the setting, so it has to be unset for the replies
  // below to show the stored value.
  f.set_variable("ZELTO_RELAY_URL", std::nullopt);
  struct Case {
    const char* params;
    const char* reply;
    std::optional<std::string> stored;
  };
  // Each row starts from the URL the row before it left. A missing relay_url changes nothing,
  // while "", null and a number clear it. Setting s.test again before a clearing row gives that
  // row something to remove. The first row loses its spaces and the trailing slash.
  const Case cases[] = {
      {R"({"relay_url":" https://r.test/ "})", R"({"relay_url":"https://r.test"})", "https://r.test"},
      {R"({})", R"({"relay_url":"https://r.test"})", "https://r.test"},
      {R"({"relay_url":""})", R"({"relay_url":null})", std::nullopt},
      {R"({"relay_url":"https://s.test"})", R"({"relay_url":"https://s.test"})", "https://s.test"},
      {R"({"relay_url":null})", R"({"relay_url":null})", std::nullopt},
      {R"({"relay_url":"https://s.test"})", R"({"relay_url":"https://s.test"})", "https://s.test"},
      {R"({"relay_url":7})", R"({"relay_url":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("config.set", c.params), c.reply) << c.params;
    EXPECT_EQ(f.app().roster.settings.copy().relay_url, c.stored) << c.params;
  }
  // A setting never hides the environment's URL.
  f.set_variable("ZELTO_RELAY_URL", "https://env.test");
  // The reply names the URL in force, which is the environment's, yet the setting is stored and
  // would apply once the variable is gone.
  EXPECT_EQ(call("config.set", R"({"relay_url":"https://r.test"})"), R"({"relay_url":"https://env.test"})");
  EXPECT_EQ(f.app().roster.settings.copy().relay_url, "https://r.test");
  EXPECT_TRUE(f.wakes_sync([&] { call("config.set", R"({"relay_url":"https://q.test"})"); }));
}

TEST_F(DeviceSyncMethods, SyncWakeRebuildsTheClientAndCountsTheWake) {
  // Both counters may already have moved during setup, so the test compares differences, not
  // absolute values.
  const std::uint64_t before = f.app().sync_wake.generation();
  const int rebuilds = f.relay().client_rebuilds.load();
  EXPECT_EQ(call("sync.wake"), "null");
  EXPECT_EQ(f.app().sync_wake.generation(), before + 1);
  EXPECT_EQ(f.relay().client_rebuilds.load(), rebuilds + 1);
}

TEST_F(DeviceSyncMethods, PushChecksParamsFirstThenTheRelayThenThePairing) {
  struct Case {
    const char* name;
    std::function<void(DeviceSyncMethods&)> setup;
    const char* method;
    const char* params;
    const char* reply;
  };
  // Rows build on each other: the first unsets the relay URL, the "not paired" row sets it, and
  // the last installs a machine record. A row with an empty setup keeps the state it finds. A
  // record whose secret does not decode is answered just like no pairing.
  const Case cases[] = {
      {"no platform", [](auto& t) { t.f.set_variable("ZELTO_RELAY_URL", std::nullopt); }, "push.register",
       R"({"token":"t"})", "error: missing platform"},
      {"no token", {}, "push.register", R"({"platform":"ios"})", "error: missing token"},
      {"no relay", {}, "push.register", R"({"platform":"ios","token":"t"})", "error: No relay configured"},
      {"no relay, unregister", {}, "push.unregister", "null", "error: No relay configured"},
      {"not paired", [](auto& t) { t.f.set_variable("ZELTO_RELAY_URL", t.relay.url()); }, "push.register",
       R"({"platform":"ios","token":"t"})", "error: Not paired"},
      {"not paired, unregister", {}, "push.unregister", "null", "error: Not paired"},
      {"a secret that does not decode",
       [](auto& t) {
         identity::MachineFile record = testing::AppFixture::sample_machine_record();
         record.machine_secret = "not a secret";
         t.f.app().identity.machine.with_lock([&](std::optional<identity::MachineFile>& file) { file = record; });
       },
       "push.register", R"({"platform":"ios","token":"t"})", "error: Not paired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty std::function throws when called, so rows without a setup must be skipped here.
    if (c.setup) c.setup(*this);
    EXPECT_EQ(call(c.method, c.params), c.reply);
  }
  EXPECT_TRUE(push_requests().empty());
}

TEST_F(DeviceSyncMethods, PushRegisterAndUnregisterReachTheRelayAsThisMachine) {
  paired();
  // Captures from trace level up and before the first call, so that the check at the end covers
  // the requests as well as the failure.
  testing::LogCapture capture("trace");
  struct Case {
    const char* method;
    const char* params;
    const char* http_method;
    const char* body;
  };
  // Fields missing from the table's params or of the wrong type are sent as null: environment 5
  // becomes null and the token is still registered. Unregistering has an empty body.
  const Case cases[] = {
      {"push.register", R"({"platform":"ios","token":"secret-push-token","environment":"sandbox"})", "PUT",
       R"({"environment":"sandbox","platform":"ios","token":"secret-push-token"})"},
      {"push.register", R"({"platform":"android","token":"secret-push-token","environment":5})", "PUT",
       R"({"environment":null,"platform":"android","token":"secret-push-token"})"},
      {"push.unregister", "null", "DELETE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    relay.script(std::string(c.http_method) + " /v1/push/token", FakeReply::with_body(200, "{}"));
    const std::size_t before = push_requests().size();
    EXPECT_EQ(call(c.method, c.params), "null");
    const std::vector<testing::RecordedRequest> sent = push_requests();
    // Exactly one request per call. As an ASSERT it also protects the use of back() below.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, c.http_method);
    EXPECT_EQ(sent.back().body, c.body);
    const std::optional<std::string> authorization = testing::header_value(sent.back(), "authorization");
    ASSERT_TRUE(authorization.has_value());
    EXPECT_TRUE(authorization->starts_with("Bearer ")) << *authorization;
  }
  // The relay's own message has to reach the caller inside the error, so the test looks for its
  // text and leaves the rest of the wording open.
  relay.script("PUT /v1/push/token", FakeReply::with_body(500, R"({"error":"push is down"})"));
  const std::string failed = call("push.register", R"({"platform":"ios","token":"secret-push-token"})");
  EXPECT_TRUE(failed.starts_with("error: ")) << failed;
  EXPECT_NE(failed.find("push is down"), std::string::npos) << failed;
  // Runs after the failing call too, since an error path could otherwise log the token along with
  // the request.
  for (const std::string& line : capture.lines()) EXPECT_EQ(line.find("secret-push-token"), std::string::npos) << line;
}

TEST_F(DeviceSyncMethods, SyncAccountWaitsForACatchUpOnlyWhenOneIsToCome) {
  const std::string providers = json::write_compact(provider_api::provider_list_reply(f.app()));
  struct Case {
    std::string name;
    std::function<void(sync::testing_support::MethodsOnRelay&)> set_up;
    Clock::Duration waited;
  };
  // There is no wait without a machine record, or when the sync has already reported this
  // machine's own id. A report under another id does not count, so that case waits the full
  // account_sync_wait, as with a relay out of reach.
  const std::vector<Case> cases{
      {"no machine record", [](sync::testing_support::MethodsOnRelay&) {}, Clock::Duration(0)},
      {"a sync that caught up before",
       [](sync::testing_support::MethodsOnRelay& t) {
         t.paired();
         t.f.app().relay_link.sync_machine_id.send(t.own_id());
       },
       Clock::Duration(0)},
      {"a relay out of reach", [](sync::testing_support::MethodsOnRelay& t) { t.paired(); }, account_sync_wait},
      {"a catch-up of another machine",
       [](sync::testing_support::MethodsOnRelay& t) {
         t.paired();
         t.f.app().relay_link.sync_machine_id.send(std::string("someone else"));
       },
       account_sync_wait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set of objects for each case, so that neither the reported machine id nor the pairing
    // carries over.
    sync::testing_support::MethodsOnRelay t;
    c.set_up(t);
    const Clock::TimePoint before = t.f.clock().now();
    // The provider list is the answer even when the wait ran out: a sync that does not come is not
    // an error.
    EXPECT_EQ(t.call("sync.account"), providers);
    EXPECT_EQ(t.f.clock().now() - before, c.waited);
  }
}

TEST_F(DeviceSyncMethods, UiWatchingSetsOrClearsTheWatchedChat) {
  EXPECT_EQ(call("ui.watching", R"({"chat_id":"c9"})"), "null");
  EXPECT_EQ(f.app().roster.watched_chat.copy(), "c9");
  // A chat_id that is not a string clears the watched chat, as a missing one does below. "c9" is
  // set again in between so that the second clearing can be seen.
  EXPECT_EQ(call("ui.watching", R"({"chat_id":7})"), "null");
  EXPECT_EQ(f.app().roster.watched_chat.copy(), std::nullopt);
  EXPECT_EQ(call("ui.watching", R"({"chat_id":"c9"})"), "null");
  EXPECT_EQ(call("ui.watching", "{}"), "null");
  EXPECT_EQ(f.app().roster.watched_chat.copy(), std::nullopt);
}

}  // namespace
}  // namespace zelto::local_api
