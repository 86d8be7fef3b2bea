// The device-code sign-in against scripted device and token endpoints, its
// waits in virtual time: the code shown, the polling rules, the texts of
// its endings and the document it gives.
#include "runner/src/plugins/mcp_tools/device_code_sign_in.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/src/base/async/runtime.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/recording_sign_in_operations.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::shared_runtime;

// Wraps bodies as the list of responses one scripted route gives, in order. The status is 200
// throughout, error bodies included, so the sign-in has to tell an error by its "error" member and
// not by the HTTP status.
json::Value answers(std::vector<json::Value> bodies) {
  json::Array out;
  for (json::Value& body : bodies) out.push_back(json::Value(json::Object{{"status", json::Value(200)}, {"body", std::move(body)}}));
  return json::Value(std::move(out));
}

// Gives no "interval" or "expires_in" unless `extra` names them, so a bare code_answer({}) runs on
// the defaults: 5 s between polls and a lifetime of 900 s. A name in `extra` that is already in
// the body replaces its value.
json::Value code_answer(std::initializer_list<json::Object::Member> extra) {
  json::Object body{{"device_code", json::Value("dev")},
                    {"user_code", json::Value("ABCD-EFGH")},
                    {"verification_uri", json::Value("https://login.example/device")},
                    {"verification_uri_complete", json::Value("https://login.example/device?code=ABCD")}};
  for (const auto& [name, value] : extra) body.set(name, value);
  return json::Value(std::move(body));
}

json::Value error_answer(std::string error) { return json::Value(json::Object{{"error", json::Value(std::move(error))}}); }

json::Value token_answer() { return json::Value(json::Object{{"access_token", json::Value("a")}}); }

// One sign-in with its app, its recorded card calls and its scripted server. Member order matters:
// `server` is built from the home directory of `fixture`, so `fixture` has to be declared first,
// and it is also destroyed last.
struct Flow {
  // "/device" has a single answer, while "/token" has one for each expected poll, given out in the
  // order of `tokens`.
  Flow(json::Value code, std::vector<json::Value> tokens, std::vector<std::string> scopes = {"read", "write"})
      : server(fixture.f.home(),
               json::Value(json::Object{{"routes", json::Value(json::Object{{"/device", answers({std::move(code)})},
                                                                            {"/token", answers(std::move(tokens))}})}})) {
    // The plugin and server names here have to match the first two fields of `sign_in` below.
    installed::with_plugin_lock(fixture.app(), [&](installed::PluginState& state) {
      state.installed.push_back(testing::installed_plugin("remote", {{"main", testing::http_server("https://r.example/mcp")}}));
    });
    sign_in = DeviceCodeSignIn{"remote", "main", {server.url("/device"), server.url("/token")}, std::move(scopes),
                               "Remote", "client", std::nullopt};
  }

  // Runs the sign-in, moving the clock through each wait in `waits`
  // (seconds from the previous one) while it polls.
  Result<json::Value> run(const std::vector<int>& waits) {
    testing::ManualClock& clock = fixture.f.clock();
    // The sign-in blocks its thread in block_on until it ends, so it runs on a second thread while
    // this one moves the clock.
    auto future = std::async(std::launch::async, [&] {
      return shared_runtime().block_on(run_device_code_sign_in(fixture.f.shared_app(), operations, sign_in));
    });
    for (int wait : waits) {
      // The due time is taken before the clock moves. Advancing only once the sign-in sleeps until
      // then matters: an earlier advance would pass before the wait began, and the wait would then
      // count from the later time.
      const Clock::TimePoint due = clock.now() + std::chrono::seconds(wait);
      if (!clock.wait_for_sleeper(due, std::chrono::seconds(5))) {
        ADD_FAILURE() << "no wait of " << wait << " s";
        break;
      }
      clock.advance(std::chrono::seconds(wait));
    }
    // Blocks until the sign-in returns, so `waits` has to cover each wait up to its end; nothing
    // moves the clock after the loop.
    return future.get();
  }

  testing::PluginAppFixture fixture;
  testing::RecordingSignInOperations operations;
  testing::ScriptedHttpServer server;
  DeviceCodeSignIn sign_in;
};

TEST(DeviceCodeSignIn, ReadsTheIntervalAndTheLifetime) {
  struct Case {
    std::string answer;
    long interval, lifetime;
  };
  // An interval of 0 becomes 1 so that polling still pauses, while a fraction, a negative number
  // or no value falls back to 5. A lifetime of 0 is kept and means expired at once; 3600, a
  // negative number or no value gives 900.
  for (const Case& c : std::vector<Case>{{R"({"interval":0,"expires_in":0})", 1, 0},
                                         {R"({"interval":2.5,"expires_in":600})", 5, 600},
                                         {R"({"interval":-1,"expires_in":3600})", 5, 900},
                                         {R"({"interval":7,"expires_in":-5})", 7, 900},
                                         {R"({})", 5, 900}}) {
    const json::Value answer = *json::parse(c.answer);
    EXPECT_EQ(device_code_interval(answer).count(), c.interval) << c.answer;
    EXPECT_EQ(device_code_lifetime(answer).count(), c.lifetime) << c.answer;
  }
}

TEST(DeviceCodeSignIn, PollsUntilTheTokensCome) {
  Flow flow(code_answer({{"interval", json::Value(5)}}),
            {error_answer("authorization_pending"), error_answer("slow_down"), error_answer("slow_down"), token_answer()});
  // The first wait is the interval, 5 s. "authorization_pending" leaves it at 5, the first
  // "slow_down" raises it to 10 and the second to 15, after which the tokens come on the fourth
  // poll.
  auto done = flow.run({5, 5, 10, 15});
  ASSERT_TRUE(done.ok()) << done.error().message();
  // The waits add up to 35 s, hence signed_in_at is 35 past a start of 1700000000. The token
  // answer held just an access token: the absent members are written as null, but token_type
  // becomes "bearer".
  EXPECT_EQ(json::write_compact(*done),
            R"({"client_id":"client","device_flow":true,"signed_in_at":1700000035.0,"tokens":{"access_token":"a",)"
            R"("expires_in":null,"refresh_token":null,"refresh_token_expires_in":null,"scope":null,"token_type":"bearer"}})");
  const json::Value code_request = flow.server.requests("POST", "/device").front();
  // The body is form-encoded: the scopes are joined with a space, which is written as "+".
  EXPECT_EQ(code_request.find("body")->as_string(), "client_id=client&scope=read+write");
  EXPECT_EQ(testing::logged_header(code_request, "accept"), "application/json");
  const std::vector<json::Value> polls = flow.server.requests("POST", "/token");
  ASSERT_EQ(polls.size(), 4u);
  EXPECT_EQ(polls.front().find("body")->as_string(),
            "client_id=client&device_code=dev&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_TRUE(flow.fixture.state().device_code_prompts.empty()) << "its prompt is gone at the end";
}

TEST(DeviceCodeSignIn, EndsWithTheTextOfWhatHappened) {
  struct Case {
    std::string name;
    json::Value code;
    std::vector<json::Value> tokens;
    std::vector<int> waits;
    std::string expected;
    // The number of token requests expected, which tells an ending before the first poll from one
    // that a token answer caused.
    std::size_t polls;
  };
  // With a lifetime of 0 the sign-in still waits its 5 s, then ends without polling, although a
  // token answer is ready. Where both are given, error_description ("Nope") wins over the error
  // code ("x"). The cases that fail on the code response have no waits, since polling never
  // starts.
  for (const Case& c : std::vector<Case>{
           {"expired at once", code_answer({{"expires_in", json::Value(0)}}), {token_answer()}, {5},
            "The code expired before it was entered.", 0},
           {"interval 0", code_answer({{"interval", json::Value(0)}}), {error_answer("access_denied")}, {1},
            "The sign-in was denied.", 1},
           {"expired token", code_answer({}), {error_answer("expired_token")}, {5}, "The code expired before it was entered.", 1},
           {"another error",
            code_answer({}),
            {json::Value(json::Object{{"error", json::Value("x")}, {"error_description", json::Value("Nope")}})},
            {5},
            "Remote refused the sign-in: Nope",
            1},
           {"neither", code_answer({}), {json::Value(json::Object{})}, {5}, "Remote refused the sign-in: ", 1},
           {"no device code", json::Value(json::Object{}), {}, {}, "Remote refused the sign-in: no device code", 0},
           {"an error instead of a code", error_answer("invalid_client"), {}, {}, "Remote refused the sign-in: invalid_client", 0},
           {"not JSON", json::Value("<html>"), {}, {}, "Remote sent an unreadable code response: ", 0},
       }) {
    // A new Flow for each case gives it a fresh clock and an empty request log, which the poll
    // count relies on.
    Flow flow(c.code, c.tokens);
    auto done = flow.run(c.waits);
    ASSERT_FALSE(done.ok()) << c.name;
    // Only the beginning is compared, so a case such as "not JSON" leaves the detail after the
    // colon open.
    EXPECT_TRUE(done.error().message().starts_with(c.expected)) << c.name << ": " << done.error().message();
    EXPECT_EQ(flow.server.requests("POST", "/token").size(), c.polls) << c.name;
  }
}

TEST(DeviceCodeSignIn, ShowsTheCodeInTheStatusAndKeepsANewerPrompt) {
  Flow flow(code_answer({}), {token_answer()}, {});
  // With a card set, the sign-in also reports the code through `operations`, which is checked
  // below.
  flow.sign_in.card = mcp::SignInCard{"chat-1", "message-1"};
  // Flow::run is not used here because the state has to be looked at in the middle of the first
  // wait.
  auto future = std::async(std::launch::async, [&] {
    return shared_runtime().block_on(run_device_code_sign_in(flow.fixture.f.shared_app(), flow.operations, flow.sign_in));
  });
  testing::ManualClock& clock = flow.fixture.f.clock();
  // Once the sign-in sleeps, its prompt, status and card are in place, so the checks below do not
  // race with it.
  ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + std::chrono::seconds(5)));
  installed::PluginState state = flow.fixture.state();
  EXPECT_EQ(state.status_overrides["remote"], (installed::StatusOverride{"connecting", "Enter the code at login.example"}));
  // The prompt takes verification_uri_complete, which carries the code, whereas the card text
  // below names the plain verification_uri and spells the code out. The status above shows just
  // the host.
  EXPECT_EQ(state.device_code_prompts["remote"],
            (installed::DeviceCodePrompt{"main", "ABCD-EFGH", "https://login.example/device?code=ABCD"}));
  EXPECT_EQ(flow.operations.take_calls(),
            (std::vector<std::string>{"card chat-1 allowed Enter the code ABCD-EFGH at https://login.example/device."}));
  EXPECT_EQ(flow.server.requests("POST", "/device").front().find("body")->as_string(), "client_id=client&scope=")
      << "the scope goes even when empty";
  // Stands for a second sign-in of the same plugin that began meanwhile. The first one must remove
  // a prompt only if it is still its own; removing by plugin name alone would fail the last check.
  installed::with_plugin_lock(flow.fixture.app(), [](installed::PluginState& s) {
    s.device_code_prompts["remote"] = installed::DeviceCodePrompt{"main", "NEWER", "https://login.example/other"};
  });
  clock.advance(std::chrono::seconds(5));
  ASSERT_TRUE(future.get().ok());
  EXPECT_EQ(flow.fixture.state().device_code_prompts["remote"].user_code, "NEWER");
}

TEST(DeviceCodeSignIn, CodesGoOnlyOverHttps) {
  Flow flow(code_answer({}), {token_answer()});
  // Only the token endpoint is changed, so the test also shows that both endpoints are checked
  // before the first request: not even "/device" is asked. No wait is reached either, so the
  // sign-in can run on this thread without moving the clock.
  flow.sign_in.endpoints.token_endpoint = "http://tokens.example/token";
  auto done = shared_runtime().block_on(run_device_code_sign_in(flow.fixture.f.shared_app(), flow.operations, flow.sign_in));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().message(), "Remote uses plain http, and Zelto sends sign-ins and tokens only over https.");
  EXPECT_TRUE(flow.server.requests().empty());
}

}  // namespace
}  // namespace zelto::mcp_tools
