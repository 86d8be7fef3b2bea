#include "runner/src/api/local_api/method_registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/api/local_api/session_methods.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/tests/support/api_dispatch.hpp"

namespace zelto::local_api {
namespace {

using testing::AppFixture;

// Takes the value without looking at the result first, so it is meant for text that must be valid
// JSON; an "error: ..." answer does not belong here.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// GoogleTest builds a new fixture object for each test, so state set through it is set up again
// for the next one.
struct DispatchFixture : ::testing::Test, testing::ApiDispatch {
  using ApiDispatch::call;
};

// Only "registered" means that the method answers. The other two are both expected to give
// "unknown method"; "unknown" is the fallback for a name of the table that neither set below
// lists.
enum class Stage { registered, bots_issue, unknown };

// Every name of the method table with the stage it has in this build. Each
// change that registers a method moves its name here.
const std::vector<std::pair<std::string_view, Stage>>& method_stages() {
  // Built once, on the first call. The list holds views, not copies, so the names in the method
  // table must stay alive as long as it does.
  static const std::vector<std::pair<std::string_view, Stage>> stages = [] {
    const std::set<std::string_view> registered = {"hello", "bootstrap", "bots.create", "bots.update",
                                                   "bots.delete", "auto_review.set", "chats.create", "chats.dm",
                                                   "chats.rename", "chats.pin", "chats.add_bot", "chats.remove_bot",
                                                   "chats.set_owner", "chats.delete", "chats.mark_read", "chats.send",
                                                   "files.path", "chats.messages", "chats.search", "bash.stdin",
                                                   "bash.stop", "chats.stop", "chats.compact", "providers.api_key",
                                                   "providers.connect_deepseek", "providers.connect_anthropic",
                                                   "providers.connect_opencode", "providers.connect_opencode_go",
                                                   "providers.list_models", "providers.connect_custom",
                                                   "providers.connect_grok", "providers.connect_chatgpt",
                                                   "providers.auth.cancel", "providers.disconnect",
                                                   "identity.create", "identity.restore", "identity.forget",
                                                   "identity.delete", "bots.memory", "bots.memory.write",
                                                   "routines.create", "routines.update", "routines.delete",
                                                   "routines.run", "routines.describe", "pair.start", "pair.status",
                                                   "pair.cancel", "pair.accept", "pair.abort", "marketplace",
                                                   "marketplace.reload", "models.reload", "device.rename",
                                                   "sync.wake", "config.set", "push.register", "push.unregister",
                                                   "device.unpair", "sync.account", "ui.watching",
                                                   "plugins.install", "plugins.uninstall",
                                                   "plugins.set_variables", "plugins.sign_out", "plugins.detail",
                                                   "plugins.auth.cancel", "plugins.connect", "chats.permission",
                                                   "mcp.parse", "mcp.get", "mcp.list",
                                                   "mcp.hide_tool", "mcp.reconnect", "mcp.reload", "mcp.remove",
                                                   "mcp.save", "mcp.set_enabled", "mcp.sign_in", "mcp.sign_out"};
    // Empty, so no name has this stage now. A name put here would be expected to answer "unknown
    // method".
    const std::set<std::string_view> bots_issue = {};
    std::vector<std::pair<std::string_view, Stage>> all;
    // Walks the table and not the sets, so the stages come in table order and a name missing from
    // both sets still gets an entry.
    for (const MethodEntry& method : api_methods()) {
      const std::string_view name = method.name;
      all.emplace_back(name, registered.contains(name)   ? Stage::registered
                             : bots_issue.contains(name) ? Stage::bots_issue
                                                         : Stage::unknown);
    }
    return all;
  }();
  return stages;
}

TEST_F(DispatchFixture, EveryNameOfTheTableHasTheStageOfThisBuild) {
  ASSERT_EQ(api_methods().size(), 80u);
  std::set<std::string_view> names;
  for (const MethodEntry& method : api_methods()) names.insert(method.name);
  // Catches a name entered twice: the table would still have 80 rows, but the set would hold fewer
  // names.
  EXPECT_EQ(names.size(), 80u);
  for (const auto& [name, stage] : method_stages()) {
    SCOPED_TRACE(std::string(name));
    // Fails in both directions: when a listed name has no method, and when a method was registered
    // without its name being added to the list.
    EXPECT_EQ(methods.has_own_method(name), stage == Stage::registered);
    if (stage != Stage::registered) {
      EXPECT_EQ(call(std::string(name)), "error: unknown method " + std::string(name));
    }
  }
}

TEST_F(DispatchFixture, NamesMatchExactlyAndSapNamesGoToTheBridge) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chats.x", "error: unknown method chats.x"},
      {"", "error: unknown method "},
      {"Hello", "error: unknown method Hello"},
      {"hell", "error: unknown method hell"},
      {"hello ", "error: unknown method hello "},
      {"sap", "error: unknown method sap"},
      // The SAP bridge's own answer to names it does not have.
      {"sap.", "error: unknown method sap."},
      {"sap.orgs", "error: unknown method sap.orgs"},
  };
  // Case, a missing letter and a trailing space each make a different name. The two "sap." rows
  // read just like the dispatcher's own refusal, so this table cannot show who answered; the
  // handler set next can.
  for (const auto& [name, expected] : cases) EXPECT_EQ(call(name), expected) << name;

  // A bridge that answers shows which names reach it.
  methods.set_sap_handler([](MethodCall c) -> Task<MethodOutcome> { co_return json::Value("bridge " + c.method); });
  // The dot decides the routing: "sap." reaches the handler even with nothing after it, while
  // "sap" and "sapx" do not. The echoed name shows that the prefix is passed on, not cut off.
  EXPECT_EQ(call("sap."), "\"bridge sap.\"");
  EXPECT_EQ(call("sap.orgs"), "\"bridge sap.orgs\"");
  EXPECT_EQ(call("sap"), "error: unknown method sap");
  EXPECT_EQ(call("sapx"), "error: unknown method sapx");
}

TEST(ApiParams, TextGettersReadOnlyNonEmptyStringsOfAnObject) {
  struct Case {
    const char* params;
    const char* require;  // the text or the failure
    const char* optional;
    const char* or_empty;
  };
  // An empty string counts as absent, just like a wrong type or a missing member. The last three
  // rows are not objects at all; an array is not searched for an object inside it.
  const std::vector<Case> cases = {
      {R"({"chat_id":"c1"})", "c1", "c1", "c1"},
      {R"({"chat_id":""})", "missing chat_id", "(none)", ""},
      {R"({"chat_id":5})", "missing chat_id", "(none)", ""},
      {R"({"chat_id":null})", "missing chat_id", "(none)", ""},
      {R"({"chat_id":[]})", "missing chat_id", "(none)", ""},
      {R"({"chat_id":{}})", "missing chat_id", "(none)", ""},
      {R"({})", "missing chat_id", "(none)", ""},
      {R"(null)", "missing chat_id", "(none)", ""},
      {R"([{"chat_id":"c1"}])", "missing chat_id", "(none)", ""},
      {R"("chat_id")", "missing chat_id", "(none)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const json::Value params = parsed(c.params);
    const auto required = api_params::require_string_param(params, "chat_id");
    // Folds both outcomes into one string, so a single column can hold either the text or the
    // failure message.
    EXPECT_EQ(required ? required.value() : required.error().message(), c.require);
    // "(none)" marks an absent value, which an empty text in the table could not be told from.
    EXPECT_EQ(api_params::optional_string_param(params, "chat_id").value_or("(none)"), c.optional);
    EXPECT_EQ(api_params::string_or_empty_param(params, "chat_id"), c.or_empty);
  }
}

TEST_F(DispatchFixture, ABlockingMethodRunsOffTheThreadThatServes) {
  // Static so that the lambda below can write it without a capture.
  static std::thread::id ran_on;
  methods.add("test.where", blocking_method([](app::App&, const json::Value& params) -> MethodOutcome {
    ran_on = std::this_thread::get_id();
    return params;
  }));
  // The method returns its params, so this also shows that they reach the other thread and the
  // result comes back unchanged.
  EXPECT_EQ(call("test.where", parsed(R"({"a":1})")), R"({"a":1})");
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(DispatchFixture, AFailureAnswersItsOutermostMessageOnly) {
  methods.add("test.fail", [](MethodCall) -> Task<MethodOutcome> {
    // The context wraps the first message, which makes "Unknown chat" the outermost one. The inner
    // "reading the roster" must not appear in the answer.
    co_return fail(Error("reading the roster").context("Unknown chat"));
  });
  EXPECT_EQ(call("test.fail"), "error: Unknown chat");
}

TEST_F(DispatchFixture, HelloAnswersItsEightMembersWhateverTheParams) {
  // Read from the app rather than written out, so the expected text follows the relay setting in
  // force, with null when there is none.
  const auto url = relay_link::relay_url(fixture.app());
  const std::string fresh =
      R"({"device_id":null,"has_identity":false,"is_identity_device":false,"relay_connected":false,)"
      R"("relay_error":null,"relay_update_required":false,"relay_url":)" +
      (url ? json::write_compact(json::Value(*url)) : std::string("null")) + R"(,"version":"0.1.9"})";
  // Null, an array and a bare string are accepted like an object, because hello does not look at
  // its params.
  for (const char* params : {"null", "{}", "[1]", R"({"x":1})", "\"text\""}) {
    EXPECT_EQ(call("hello", parsed(params)), fresh) << params;
  }

  // The machine record supplies the device id and the identity, but does not make this the
  // identity device, so that member stays false.
  fixture.give_machine_record();
  fixture.app().relay_connected = true;
  // The error is replaced under its lock; its two values come back as "message" and
  // "unknown_machine".
  fixture.app().relay_error.with_lock([](auto& error) { error = roster::RelayError{"gone", true}; });
  const json::Value hello = parsed(call("hello"));
  EXPECT_EQ(*hello.find("has_identity"), json::Value(true));
  EXPECT_EQ(*hello.find("is_identity_device"), json::Value(false));
  EXPECT_EQ(*hello.find("device_id"), json::Value(fixture.device_id()));
  EXPECT_EQ(*hello.find("relay_connected"), json::Value(true));
  EXPECT_EQ(json::write_compact(*hello.find("relay_error")), R"({"message":"gone","unknown_machine":true})");
}

TEST_F(DispatchFixture, BootstrapAnswersTheSnapshotAndRefreshesOnlyWhenUpdatesAreOn) {
  EXPECT_EQ(call("bootstrap"), json::write_compact(roster::status_snapshot(fixture.app())));
  // A refresh would run on the loop, not inside the answer. Without this step the zero below could
  // merely mean that it had not run yet.
  loop.run_until_idle();
  EXPECT_EQ(fixture.catalog().refreshes.load(), 0);

  fixture.catalog().set_updates_enabled(true);
  EXPECT_EQ(call("bootstrap", parsed(R"({"x":1})")), json::write_compact(roster::status_snapshot(fixture.app())));
  loop.run_until_idle();
  // The counter runs through the whole test, so 1 means that the first call added nothing and the
  // second added one.
  EXPECT_EQ(fixture.catalog().refreshes.load(), 1);
}

TEST_F(DispatchFixture, TheLogNamesTheMethodAndOutcomeButNeverParamsOrResults) {
  // Captures down to debug level, so that a leak in a low-level line would be seen too.
  testing::LogCapture capture("debug");
  // The result and the params both carry text starting with "sk-", so one search per line covers
  // them together.
  methods.add("test.keyed", [](MethodCall) -> Task<MethodOutcome> { co_return json::Value("sk-result-secret"); });
  call("test.keyed", parsed(R"({"api_key":"sk-param-secret"})"));
  call("nope", parsed(R"({"api_key":"sk-param-secret"})"));
  const auto lines = capture.lines();
  // One line per call, in call order, which the checks by index below rely on. The unknown method
  // is logged too, and its params must stay out just the same.
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("sk-"), std::string::npos) << line;
    EXPECT_NE(line.find("local API request"), std::string::npos) << line;
  }
  EXPECT_NE(lines[0].find("method=test.keyed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("unknown method"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace zelto::local_api
