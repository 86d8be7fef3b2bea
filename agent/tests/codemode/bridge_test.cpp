// The bridge and the load, seen from inside a QuickJS context of the test's
// own (the prelude keeps the bridge out of a script's reach).
#include "agent/src/codemode/sandbox/bridge.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "agent/src/codemode/sandbox/prelude_load.hpp"
#include "base/src/json/scalar_text.hpp"
#include "agent/tests/support/script_host.hpp"

namespace zelto::codemode {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    auto [sender, receiver] = channel<VmMessage>(kScriptMessageCapacity);
    state_ = std::make_unique<BridgeState>(std::move(sender));
    receiver_ = std::move(receiver);
    runtime_ = JS_NewRuntime();
    context_ = JS_NewContext(runtime_);
    // The context keeps a bare pointer to the state, so the state has to outlive it. The
    // destructor body frees the context before the members, state_ among them, are destroyed.
    JS_SetContextOpaque(context_, state_.get());
  }
  ~BridgeTest() override {
    JS_FreeContext(context_);
    JS_FreeRuntime(runtime_);  // asserts that no value leaked
  }

  void install_bridge() {
    auto bridge = new_bridge_function(context_);
    quickjs::Value global(context_, JS_GetGlobalObject(context_));
    // JS_SetPropertyStr takes over the reference it is given. The duplicate goes to the global
    // object, and the local value still releases its own at the end of the scope.
    JS_SetPropertyStr(context_, global.get(), "bridge", JS_DupValue(context_, bridge.get()));
  }

  // The script's completion as text, or "throws: {message}".
  std::string eval(const std::string& script) {
    quickjs::Value result(context_, JS_Eval(context_, script.c_str(), script.size(), "test.js", JS_EVAL_TYPE_GLOBAL));
    if (result.is_exception()) {
      auto exception = quickjs::take_exception(context_);
      return "throws: " + quickjs::to_text(context_, exception.get()).value_or("?");
    }
    return quickjs::to_text(context_, result.get()).value_or("?");
  }

  // Drains what is in the channel without waiting for more, so a second call returns just the
  // messages sent since the first.
  std::vector<std::string> sent() {
    std::vector<std::string> lines;
    while (auto message = receiver_.try_receive()) lines.push_back(testing::message_line(*message));
    return lines;
  }

  std::unique_ptr<BridgeState> state_;
  Receiver<VmMessage> receiver_;
  JSRuntime* runtime_ = nullptr;
  JSContext* context_ = nullptr;
};

TEST_F(BridgeTest, ChecksItsArguments) {
  install_bridge();
  EXPECT_EQ(eval("bridge.length"), "3");
  // Covers too few arguments, a kind that is no string, an id that is a string or a BigInt, and
  // texts that are no strings. An explicit undefined as the fourth argument is refused too,
  // although leaving that argument out is allowed, as SendsByKind shows for 'call'.
  const char* throwing[] = {
      "bridge('text', 0)",
      "bridge(1, 0, 'x')",
      "bridge('text', '0', 'x')",
      "bridge('text', 1n, 'x')",
      "bridge('text', 0, 5)",
      "bridge('call', 1, 'read', 5)",
      "bridge('call', 1, 'read', undefined)",
      "bridge('text', 0, 'x', undefined)",
  };
  for (const char* call : throwing) EXPECT_TRUE(eval(call).starts_with("throws: TypeError")) << call;
  EXPECT_TRUE(sent().empty());
}

TEST_F(BridgeTest, SendsByKind) {
  install_bridge();
  EXPECT_EQ(eval("String(bridge('call', 2.9, 'read', '{\"a\":1}'))"), "undefined");
  eval("bridge('call', -1, 'read')");
  eval("bridge('global', NaN, 'models.ask', '[]')");
  eval("bridge('global', 1e30, 'x')");
  eval("bridge('text', 7, 'hello', 'ignored')");
  eval("bridge('image', 0, 'AAAA')");
  eval("bridge('nothing', 0, 'x', 'y')");
  // Neither the messages so far nor the unknown kind count as a report; the 'done' message sets
  // the flag. A 'failed' message sent after it still reaches the channel.
  EXPECT_FALSE(state_->reported);
  eval("bridge('done', 0, '[]', '1')");
  EXPECT_TRUE(state_->reported);
  eval("bridge('failed', 0, '{\"message\":\"m\"}', 'ignored')");
  // Nine bridge calls give eight lines, because the unknown kind 'nothing' sends none. The fourth
  // argument of 'text' and 'failed' is dropped.
  std::vector<std::string> expected = {
      "call 2 read {\"a\":1}", "call 0 read", "global 0 models.ask []", "global 18446744073709551615 x",
      "text hello", "image AAAA", "done [] 1", "failed m"};
  EXPECT_EQ(sent(), expected);
}

// JavaScript numbers are doubles, and casting NaN, a negative or a too large double to an unsigned
// integer is undefined in C++. The conversion therefore drops the fraction (2.9 gives 2), turns
// NaN and -1 into 0 and holds large values at the maximum. 2^53 still converts exactly.
TEST(BridgeId, Conversion) {
  EXPECT_EQ(bridge_id(2.9), 2u);
  EXPECT_EQ(bridge_id(-1), 0u);
  EXPECT_EQ(bridge_id(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(bridge_id(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(bridge_id(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(bridge_id(9007199254740992.0), 9007199254740992u);
}

TEST_F(BridgeTest, TextsLeaveAsValidUtf8) {
  install_bridge();
  eval("bridge('text', 0, 'a\\ud800b\\udc00')");
  eval("bridge('call', 1, '\\udfff', '\"\\ud83d\\ude00\"')");
  // Each lone surrogate becomes U+FFFD (EF BF BD), while the pair d83d de00 joins into one
  // four-byte character. The literal is split before "b" because b is a hex digit and would be
  // read as part of the \xBD escape.
  std::vector<std::string> expected = {"text a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "call 1 \xEF\xBF\xBD \"\xF0\x9F\x98\x80\""};
  EXPECT_EQ(sent(), expected);
  const std::string make_error = "new Error('x\\ud800')";
  quickjs::Value error(context_, JS_Eval(context_, make_error.c_str(), make_error.size(), "t.js", JS_EVAL_TYPE_GLOBAL));
  std::string described = quickjs::describe_thrown(context_, error.get());
  EXPECT_TRUE(described.starts_with("Error: x\xEF\xBF\xBD")) << described;
  EXPECT_TRUE(json::is_valid_utf8(described));
}

TEST_F(BridgeTest, MessagesToAClosedChannelAreDropped) {
  install_bridge();
  receiver_.close();
  // A send that finds the channel closed does not throw into the script, so the last expression is
  // still reached. The 'done' call sets the reported flag even though its message is lost.
  EXPECT_EQ(eval("bridge('text', 0, 'one'); bridge('done', 0, '[]'); 'went on'"), "went on");
  EXPECT_TRUE(state_->reported);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BridgeTest, PreludeThatGivesNoObjectFailsTheLoad) {
  ScriptJob job = testing::script_job("return 1");
  struct Case {
    std::string prelude;
    std::string error_start;
  };
  // The three preludes fail at different stages: the first runs but returns a number, the second
  // throws when called, and the third does not parse. Each has to come back as an error of the
  // load, with no message sent.
  const Case cases[] = {
      {"(function () { return 5; })", "the codemode prelude failed: "},
      {"(function () { throw new TypeError('no'); })", "the codemode prelude failed: TypeError: no"},
      {"(function () {", "the codemode prelude failed: SyntaxError"},
  };
  for (const auto& c : cases) {
    auto loaded = load_codemode_prelude(context_, job, *state_, c.prelude);
    ASSERT_FALSE(loaded.ok()) << c.prelude;
    EXPECT_TRUE(loaded.error().message().starts_with(c.error_start)) << loaded.error().message();
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(BridgeTest, PreludeReceivesItsFiveArguments) {
  ScriptJob job = testing::script_job("");
  job.tools = {{"read", "read", "declare function read(): string;"}};
  job.globals = {{"searchTools", true}};
  job.store = {{"k", "[1]"}};
  // join() would print a plain object as [object Object], so the expected text also shows that the
  // last four arguments arrive as JSON text and not as objects.
  const std::string prelude =
      "(function (bridge, tools, globals, store, limits) {"
      "  bridge('text', 0, [typeof bridge, tools, globals, store, limits].join('|'));"
      "  return { run() {} };"
      "})";
  auto loaded = load_codemode_prelude(context_, job, *state_, prelude);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_TRUE(loaded->has_value());
  loaded->reset();
  std::vector<std::string> expected = {
      "text function|[{\"name\":\"read\",\"jsName\":\"read\",\"description\":\"declare function read(): "
      "string;\"}]|[{\"name\":\"searchTools\",\"spread\":true}]|{\"k\":\"[1]\"}|"
      "{\"storeValueChars\":262144,\"storeTotalChars\":1048576}"};
  EXPECT_EQ(sent(), expected);
  // The line break before the closing brace keeps a // comment on the script's last line from
  // swallowing the "})". The source starts on the wrapper's first line, so its line numbers stay
  // the same.
  EXPECT_EQ(wrap_script_source("a\nb"), "(async (tools, console) => {a\nb\n})");
}

}  // namespace
}  // namespace zelto::codemode
