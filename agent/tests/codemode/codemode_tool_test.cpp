/*
 * Runs whole scripts through CodemodeTool and checks what comes back: the status line, the
 * script's output, its value or error, and the record of the calls it made. Most tests build a
 * host with fake tools, start the tool on a small runtime and hand it an executor that notes each
 * nested tool call before running it. Tests of timing use cancellation tokens as signals between
 * tools, so that the order of events does not depend on sleeping. The later tests call the helpers
 * behind a run directly: unknown tool messages, argument parsing, thrown errors and the cutting of
 * long output.
 */
#include "agent/src/codemode/codemode_tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "agent/src/codemode/call_tasks.hpp"
#include "agent/src/codemode/declarations.hpp"
#include "agent/src/codemode/host_loop.hpp"
#include "agent/src/codemode/script_result.hpp"
#include "agent/src/codemode/source.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/script_host.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/json_text.hpp"
#include "base/tests/support/sanitizer_slowdown.hpp"
#include "base/tests/support/text_patterns.hpp"

namespace zelto::codemode {
namespace {

using testing::fake_tool;
using testing::FakeTool;
using testing::json_value;

// Runs each tool directly and records what it ran.
class RecordingExecutor : public agent::ToolInvoker {
 public:
  Task<agent::ToolCallOutcome> invoke(std::shared_ptr<const agent::Tool> tool, std::string call_id,
                                      json::Value arguments, CancellationToken cancel) override {
    {
      // The lock ends with this block, before the co_await below. Holding it while the tool runs
      // would block other calls and could release it on a different thread. The line is also
      // written before the arguments are moved into the tool.
      std::lock_guard lock(mutex);
      calls.push_back(std::string(tool->name()) + " " + call_id + " " + json::write_compact(arguments));
    }
    auto output = co_await tool->execute(call_id, std::move(arguments), cancel, agent::no_tool_updates());
    if (!output.ok()) co_return agent::ToolCallOutcome{agent::tool_error_result(output.error().full_text()), true};
    // Read first because the next line moves the result out, and braced initialisers are evaluated
    // from left to right. The third field tells the codemode tool that the call was blocked; here
    // the tool runs even so, and its result is what the block reports.
    bool is_error = output->is_error;
    co_return agent::ToolCallOutcome{std::move(*output), is_error, blocked_names.contains(std::string(tool->name()))};
  }
  std::mutex mutex;
  std::vector<std::string> calls;
  std::set<std::string> blocked_names;
};

struct Updates {
  std::mutex mutex;
  std::vector<json::Value> details;
  agent::OnToolUpdate sink() {
    // The sink keeps a bare pointer to this object, which therefore has to live until the tool
    // call has ended. The lock is needed because the runtime can have more than one worker thread.
    return std::make_shared<const agent::ToolUpdateSink>([this](agent::ToolResult update) {
      std::lock_guard lock(mutex);
      details.push_back(update.details.get());
    });
  }
};

// Image parts and other kinds are skipped, so the indexes the tests use count text parts, not
// content parts.
std::vector<std::string> texts(const agent::ToolResult& result) {
  std::vector<std::string> out;
  for (const auto& part : result.content) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) out.emplace_back(text->text.view());
  }
  return out;
}

// A tool that sleeps until its token is cancelled.
std::shared_ptr<const agent::Tool> waiting_tool(std::string name) {
  // Never finishes by itself, which makes it fit for tests of time limits: its record can end just
  // through cancellation.
  return std::make_shared<FakeTool>(FakeTool::Options{
      .name = std::move(name), .run = [](json::Value, CancellationToken cancel) -> Task<agent::ToolOutput> {
        co_await cancel.cancelled();
        co_return agent::tool_error_result("cancelled");
      }});
}

struct ScriptRun {
  agent::ToolOutput output;
  std::vector<std::string> executed;
  std::vector<json::Value> updates;
};

// Every script run through here has the call id "x", so its tool calls get the ids x/1, x/2 and so
// on in the expected texts. The executed lines and the updates are copied out after block_on
// returns.
ScriptRun run_tool(const CodemodeTool& tool, std::string code) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  RecordingExecutor executor;
  Updates updates;
  json::Value arguments = json::Object{{"code", std::move(code)}};
  auto output = runtime.block_on(tool.call("x", std::move(arguments), CancellationToken{}, updates.sink(), executor));
  return {std::move(output), executor.calls, updates.details};
}

ScriptRun run_script(const std::shared_ptr<const CodemodeHost>& host, std::string code, CodemodeConfig config = {},
               std::vector<std::shared_ptr<const HostFunction>> functions = {}) {
  // The 100 ms is the grace for calls that go on after the script has ended. It is kept short
  // because a test with a tool that ignores its token has to wait it out.
  CodemodeTool tool = CodemodeTool(host, std::move(config), std::chrono::milliseconds(100))
                          .with_host_functions(std::move(functions));
  return run_tool(tool, std::move(code));
}

// The status is the first text part of a finished run. at() throws if a result has no text at all,
// which fails the test instead of reading past the end.
std::string status_line(const agent::ToolResult& result) { return texts(result).at(0); }

// A call record's text with its measured duration read as 0: a call on a
// busy machine can take a millisecond.
std::string without_duration(const json::Value& record) {
  return testing::replace_matches(json::write_compact(record), R"("duration_ms":[0-9]+)", R"("duration_ms":0)");
}

// A host like the Runner's: tools of all three kinds in namespaces, and a
// find_tool that also finds tools it never lists (and, wrongly, codemode
// itself), counting what it was asked.
class FakeCodemodeHost final : public CodemodeHost {
 public:
  std::vector<ToolEntry> tools() const override { return listed; }
  std::vector<NamespaceInfo> namespaces() const override { return {{"files", "File tools"}, {"web", "The web"}}; }
  Task<std::optional<ToolEntry>> find_tool(std::string name, CancellationToken) const override {
    {
      std::lock_guard lock(mutex);
      // Notes every name asked for, whether found or not, so a test can tell which lookups reached
      // the host and which were answered from the tools already known.
      asked.push_back(name);
    }
    for (const auto& entry : unlisted) {
      if (entry.tool->name() == name) co_return entry;
    }
    co_return std::nullopt;
  }
  Task<Result<std::vector<ToolEntry>>> search(std::string, std::optional<std::string>, std::uint64_t,
                                              CancellationToken) const override {
    // A failing search lets a test check that the host's message reaches the script as the error
    // it catches.
    co_return fail("the search index is not ready");
  }
  Task<std::optional<NamespaceDescription>> describe_namespace(std::string, CancellationToken) const override {
    co_return std::nullopt;
  }

  std::vector<ToolEntry> listed;
  std::vector<ToolEntry> unlisted;
  mutable std::mutex mutex;
  mutable std::vector<std::string> asked;
};

TEST(CodemodeTool, Surface) {
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{});
  CodemodeTool tool(host, CodemodeConfig{});
  EXPECT_EQ(tool.name(), "codemode");
  EXPECT_EQ(tool.label(), "codemode");
  EXPECT_EQ(agent::execution_mode_byte(tool.execution_mode()), 2);
  EXPECT_FALSE(tool.output_schema().has_value());
  EXPECT_EQ(json::write_compact(tool.parameters()),
            R"({"additionalProperties":false,"properties":{"code":{"description":"Raw JavaScript source.","type":"string"}},"required":["code"],"type":"object"})");
  // The arguments pass through unchanged although code is a number and x is no known property.
  // Checking them is left to the call itself, as the next test shows.
  json::Value arguments = json_value(R"({"code":5,"x":1})");
  EXPECT_EQ(tool.prepare_arguments(arguments), arguments);
}

TEST(CodemodeTool, MissingScriptOrBadOptionsFailTheCall) {
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{});
  CodemodeTool tool(host, CodemodeConfig{});
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  RecordingExecutor executor;
  // No code, code that is no string and code of blanks alone are refused with the same message.
  // The output itself is a failure here, unlike a script that starts and then fails, which gives a
  // result with is_error set.
  for (std::string text : {R"({})", R"({"code":5})", R"({"code":"   "})"}) {
    auto output = runtime.block_on(tool.call("x", json_value(text), CancellationToken{}, agent::no_tool_updates(), executor));
    ASSERT_FALSE(output.ok()) << text;
    EXPECT_EQ(output.error().full_text(), kEmptySourceMessage);
  }
  // The options are valid JSON but an array, so the call fails before the script runs. The \n is a
  // JSON escape inside a raw string: it puts the return on a line of its own, after the options
  // comment.
  auto output = runtime.block_on(tool.call("x", json_value(R"({"code":"// @options: []\nreturn 1"})"),
                                           CancellationToken{}, agent::no_tool_updates(), executor));
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().full_text(), kOptionsNotObjectMessage);
}

class NamedFunction : public HostFunction {
 public:
  explicit NamedFunction(std::string name, json::Value answer = json::Value()) : name_(std::move(name)), answer_(std::move(answer)) {}
  std::string_view name() const override { return name_; }
  std::string_view description() const override { return "Asks."; }
  std::string_view signature() const override { return "(...args: unknown[]): Promise<unknown>"; }
  Task<Result<json::Value>> call(json::Array arguments, CancellationToken) const override {
    // Lets one function serve both outcomes: a first argument of "fail" gives an error, anything
    // else the fixed answer, which is null unless the test sets one.
    if (!arguments.empty() && arguments[0] == json::Value("fail")) co_return fail("it failed");
    co_return answer_;
  }

 private:
  std::string name_;
  json::Value answer_;
};

TEST(CodemodeTool, HostFunctionNamesAndGlobals) {
  // A name is one identifier or two joined by a dot. Names that the script's globals already use
  // are refused, also as the part before the dot, since a function called store.x would need an
  // object in the place of store.
  for (std::string_view name : {"models.ask", "ask", "$x.y_1"}) EXPECT_TRUE(is_valid_global_name(name)) << name;
  for (std::string_view name : {"store", "store.x", "a.b.c", "my-fn", ".x", "x.", "undefined", "JSON", "NaN", "2a"}) {
    EXPECT_FALSE(is_valid_global_name(name)) << name;
  }
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{fake_tool("codemode"),
                                                                                           fake_tool("read")});
  std::vector<std::shared_ptr<const HostFunction>> functions;
  for (std::string name : {"models.ask", "store", "a.b.c", "undefined", "JSON"}) {
    functions.push_back(std::make_shared<NamedFunction>(name));
  }
  CodemodeTool tool = CodemodeTool(host, CodemodeConfig{}).with_host_functions(functions);
  // Of the five functions just "models.ask" has a usable name; the others are dropped without
  // failing the tool.
  ASSERT_EQ(tool.host_functions().size(), 1u);
  EXPECT_NE(tool.description().find("declare const models: {"), std::string::npos);
  ScriptJobParts parts = script_job_parts(host->tools(), tool.host_functions());
  std::vector<std::string> globals;
  for (const auto& global : parts.globals) globals.push_back(global.name);
  // The built-in globals come first, then the host's functions. The tool named "codemode" is left
  // out of the script's tools, and out of the description, so a script is not offered a way to
  // start itself.
  EXPECT_EQ(globals, (std::vector<std::string>{"searchTools", "describeTool", "describeNamespace", "models.ask"}));
  ASSERT_EQ(parts.tools.size(), 1u);
  EXPECT_EQ(parts.tools[0].name, "read");
  EXPECT_EQ(tool.description().find("codemode`"), std::string::npos);
}

TEST(CodemodeTool, ReservedNamesAreTheGlobalObjectsOwn) {
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{});
  // getOwnPropertyNames also gives the names that are not enumerable, which for a global object
  // are most of the built-in ones. An engine that brings a new global makes this test fail until
  // the name is reserved.
  ScriptRun run = run_script(host, "return Object.getOwnPropertyNames(globalThis).join(',')");
  ASSERT_TRUE(run.output.ok());
  std::string names = texts(*run.output).back();
  std::size_t start = 0;
  while (start <= names.size()) {
    std::size_t comma = names.find(',', start);
    std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Names that are no plain identifier are passed over, because is_valid_global_name would
    // refuse them for their form and the check would show nothing about the reserved list.
    if (!name.empty() && name.find('.') == std::string::npos && to_js_identifier(name) == name) {
      EXPECT_FALSE(is_valid_global_name(name)) << name << " is on a fresh context's global object";
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

TEST(CodemodeTool, RunTimeLimit) {
  // The script's own limit can shorten the configured one but not extend it: 5000 ms wins over
  // 1800 s, while 3600000 ms, which is 3600 s, is held at 1800 s. Without an option the configured
  // limit stands.
  EXPECT_EQ(run_time_limit(std::chrono::seconds(1800), 5000), std::chrono::seconds(5));
  EXPECT_EQ(run_time_limit(std::chrono::seconds(1800), 3600000), std::chrono::seconds(1800));
  EXPECT_EQ(run_time_limit(std::chrono::seconds(600), std::nullopt), std::chrono::seconds(600));
  // A script that asks for 80000 gets 50000, so the request replaces the configured 10000 but has
  // a ceiling. The ceiling does not touch the configured value, which passes through at 90000 when
  // the script asks for nothing.
  EXPECT_EQ(output_budget(80000, 10000), 50000u);
  EXPECT_EQ(output_budget(std::nullopt, 90000), 90000u);
}

TEST(CodemodeToolRun, ReturnsAValue) {
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{});
  ScriptRun run = run_script(host, "return 1");
  ASSERT_TRUE(run.output.ok()) << run.output.error().full_text();
  auto parts = texts(*run.output);
  // The status and the value are separate parts. Console output, when there is some, stands
  // between them, as the next run shows.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0].starts_with("Script completed\nWall time ")) << parts[0];
  EXPECT_TRUE(parts[0].ends_with(" seconds\nOutput:\n"));
  EXPECT_EQ(parts[1], "1");
  EXPECT_FALSE(run.output->is_error);
  EXPECT_EQ(json::write_compact(run.output->details.get()), R"({"calls":[]})");

  ScriptRun object = run_script(host, "console.log('hi'); return {b: 1, a: 'x'}");
  // The returned object keeps the script's key order, b before a. Tool arguments in the call
  // records are written with sorted keys instead. A returned string appears without quotes.
  EXPECT_EQ(texts(*object.output), (std::vector<std::string>{status_line(*object.output), "hi", R"({"b":1,"a":"x"})"}));
  ScriptRun text = run_script(host, "return 'plain'");
  EXPECT_EQ(texts(*text.output).back(), "plain");
}

TEST(CodemodeToolRun, CallsToolsThroughTheExecutor) {
  auto echo = std::make_shared<FakeTool>(FakeTool::Options{
      .name = "my-echo", .run = [](json::Value arguments, CancellationToken) -> Task<agent::ToolOutput> {
        co_return agent::tool_result_text(json::write_compact(arguments));
      }});
  json::Value schema = json_value(R"({"type":"object","properties":{"n":{"type":"number"}}})");
  auto structured = std::make_shared<FakeTool>(FakeTool::Options{
      .name = "count", .output_schema = schema, .run = [](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
        agent::ToolResult result = agent::tool_result_text("three");
        // The tool has an output schema and a structured value, so the script receives the object
        // and can read .n from it; the text "three" does not reach it.
        result.structured = agent::SharedJson(json::Object{{"n", 3}});
        co_return result;
      }});
  auto failing = std::make_shared<FakeTool>(FakeTool::Options{
      .name = "broken", .run = [](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
        agent::ToolResult result;
        // An error result without any text, which makes the tool supply a message of its own for
        // the script to catch.
        result.is_error = true;
        co_return result;
      }});
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{echo, structured, failing});
  // A tool with a name that is no identifier can be reached both as my_echo and by its real name,
  // and a call without arguments passes an empty object. The slice to 24 characters keeps just the
  // sentence Unknown tool "codemode". and drops the list of tools after it.
  ScriptRun run = run_script(host,
                       "console.log(await tools.my_echo({description: ' say hi ', a: 1}));\n"
                       "console.log(await tools['my-echo']());\n"
                       "console.log((await tools.count({})).n);\n"
                       "try { await tools.broken({}); } catch (e) { console.log(e.message); }\n"
                       "try { await tools.Bash({}); } catch (e) { console.log(e.message); }\n"
                       "try { await tools.codemode({}); } catch (e) { console.log(e.message.slice(0, 24)); }\n"
                       "return 'end'");
  ASSERT_TRUE(run.output.ok());
  auto parts = texts(*run.output);
  // The status, six logged lines and the returned 'end' make eight parts.
  ASSERT_EQ(parts.size(), 8u) << ::testing::PrintToString(parts);
  EXPECT_EQ(parts[1], R"({"a":1,"description":" say hi "})");
  EXPECT_EQ(parts[2], "{}");
  EXPECT_EQ(parts[3], "3");
  EXPECT_EQ(parts[4], "Tool \"broken\" failed");
  EXPECT_EQ(parts[5], "Unknown tool \"Bash\". The tools are broken, count, my-echo, my_echo. ALL_TOOLS lists every "
                      "tool, and searchTools(query) finds one by what it does.");
  EXPECT_EQ(parts[6], "Unknown tool \"codemode\".");
  EXPECT_EQ(run.executed[0], R"(my-echo x/1 {"a":1,"description":" say hi "})");
  EXPECT_EQ(run.executed[1], "my-echo x/2 {}");
  json::Value last = run.updates.back();
  const json::Array& calls = last.find("calls")->as_array();
  // Calls to unknown tools are recorded as well, so there are six records although just four calls
  // reached the executor. The record keeps the real name my-echo, also when the script used the
  // other spelling, and a trimmed description.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(without_duration(calls[0]),
            R"({"args":"{\"a\":1,\"description\":\" say hi \"}","description":"say hi","duration_ms":0,"id":"x/1","name":"my-echo","status":"ok"})");
  EXPECT_EQ(*calls[3].find("status"), json::Value("error"));
  EXPECT_EQ(*calls[4].find("name"), json::Value("Bash"));
}

TEST(CodemodeToolRun, ToolsTheHostFindsButNeverListed) {
  auto host = std::make_shared<FakeCodemodeHost>();
  // The host lists all three kinds of tools, and the script can call each of them directly, the
  // hidden one included.
  host->listed = {{"files", fake_tool("read"), ToolKind::own},
                  {"files", fake_tool("read-file"), ToolKind::listed},
                  {"web", fake_tool("fetch"), ToolKind::hidden}};
  host->unlisted = {{"web", fake_tool("deep-search"), ToolKind::hidden},
                    {std::nullopt, fake_tool("codemode"), ToolKind::listed}};
  ScriptRun run = run_script(host,
                             "const r = [];\n"
                             "r.push(await tools.read({}), await tools.read_file({}), await tools.fetch({}));\n"
                             "r.push(await tools['deep-search']({}), await tools['deep-search']({}));\n"
                             "try { await tools.codemode({}); } catch (e) { r.push(e.message.slice(0, 24)); }\n"
                             "try { await searchTools('x'); } catch (e) { r.push(e.message); }\n"
                             "return r.join(' ');");
  ASSERT_TRUE(run.output.ok());
  EXPECT_EQ(texts(*run.output).back(), "ok ok ok ok ok Unknown tool \"codemode\". the search index is not ready");
  // Listed tools are known from the start; a found one is asked for once.
  EXPECT_EQ(host->asked, (std::vector<std::string>{"deep-search", "codemode"}));
  EXPECT_EQ(run.executed, (std::vector<std::string>{"read x/1 {}", "read-file x/2 {}", "fetch x/3 {}",
                                                    "deep-search x/4 {}", "deep-search x/5 {}"}));
}

TEST(CodemodeToolRun, ProgressFollowsCallsNotOutput) {
  // The first call and the one with a string as its argument each go from running to ok, which
  // gives four updates. Each update lists the calls made so far, so the first call appears again
  // beside the second.
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{fake_tool("a")});
  ScriptRun run = run_script(host,
                             "console.log('x'); await tools.a({}); console.log('y');"
                             "await tools.a('text'); await searchTools('a'); return 1");
  ASSERT_TRUE(run.output.ok());
  // One update as each tool call is recorded and one as it ends; none for
  // output or global calls. Updates carry no content.
  std::vector<std::string> statuses;
  for (const json::Value& update : run.updates) {
    std::string line;
    for (const json::Value& call : update.find("calls")->as_array()) line += call.find("status")->as_string() + " ";
    statuses.push_back(line);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"running ", "ok ", "ok running ", "ok ok "}));
}

// Calls past the full list are only counted: they send no update, so a
// storm of failing calls does not rebuild the whole list for every call.
TEST(CodemodeToolRun, CallsPastTheFullListSendNoUpdate) {
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{});
  ScriptRun run = run_script(host, "for (let i = 0; i < 300; i++) await tools.nothing({}).catch(() => 0); return 1");
  ASSERT_TRUE(run.output.ok());
  EXPECT_TRUE(status_line(*run.output).starts_with("Script completed")) << status_line(*run.output);
  // A recorded call sends one update when it is recorded and one when it fails. With the 256
  // records that the CallList tests fill, that is 512 updates, and the remaining 44 of the 300
  // calls appear just in the count.
  EXPECT_EQ(run.updates.size(), 2u * kMaxCallRecords);
  EXPECT_EQ(run.updates.back().find("calls")->as_array().size(), kMaxCallRecords);
  const json::Value& details = run.output->details.get();
  EXPECT_EQ(*details.find("calls_not_listed"), json::Value(std::uint64_t{300 - kMaxCallRecords}));
}

TEST(CodemodeToolRun, TimeOutCancelsRunningCalls) {
  auto host = std::make_shared<FixedHost>(
      std::vector<std::shared_ptr<const agent::Tool>>{fake_tool("read"), waiting_tool("bash")});
  // The read has ended before the limit and stays ok, while bash waits for its token and is
  // cancelled by the time-out. The line logged between them shows that output made before the
  // time-out is kept.
  ScriptRun run = run_script(host,
                       "// @options: {\"timeout_ms\": 1000}\n"
                       "await tools.read({ path: 'a' });\nconsole.log('read done');\nawait tools.bash({ command: 'sleep 60' });");
  ASSERT_TRUE(run.output.ok());
  auto parts = texts(*run.output);
  ASSERT_EQ(parts.size(), 3u);
  // The start "1." bounds the answer from both sides: not before the limit of 1000 ms, and less
  // than a second after it.
  EXPECT_TRUE(parts[0].starts_with("Script failed\nWall time 1.")) << parts[0];
  EXPECT_EQ(parts[1], "read done");
  EXPECT_EQ(parts[2],
            "Script error:\nScript timed out: Execution timed out after 1000 ms\n\nTool calls made before the script "
            "ended (they are not undone): read (ok), bash (cancelled)");
  // A script that times out still gives an ok output. The failure is in the result, where the
  // model can read it along with the calls that were made.
  EXPECT_TRUE(run.output->is_error);
}

TEST(CodemodeToolRun, ATimedOutSearchInsideTheEngineStopsWithTheAnswer) {
  // One indexOf that would compare for hours: the answer comes at the time
  // limit, and the script's thread ends with it instead of running on.
  ASSERT_TRUE(testing::script_threads_end_within(std::chrono::seconds(20)));
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{});
  // The needle is 2000001 letters long and differs from the text just at its last one. A plain
  // search compares about two million letters at each of about two million places, some 4 * 10^12
  // steps inside a single engine call.
  ScriptRun run = run_script(host,
                             "// @options: {\"timeout_ms\": 300}\n"
                             "const s = 'a'.repeat(4e6); return s.indexOf('a'.repeat(2e6) + 'b');");
  ASSERT_TRUE(run.output.ok());
  EXPECT_EQ(texts(*run.output).back(),
            "Script error:\nScript timed out: Execution timed out after 300 ms\n\nNo tool calls were made.");
  // The search alone would run for hours: seconds tell an ended thread from
  // one that runs on, and leave room for a loaded machine.
  EXPECT_TRUE(testing::script_threads_end_within(std::chrono::seconds(5 * zelto::testing::kSanitizerSlowdown)))
      << "the script ran on after its answer";
}

TEST(CodemodeToolRun, AToolThatIgnoresItsTokenIsStoppedAfterTheGrace) {
  auto stubborn = std::make_shared<FakeTool>(FakeTool::Options{
      .name = "stubborn", .run = [](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
        co_await sleep_for(std::chrono::hours(1));
        co_return agent::tool_result_text("late");
      }});
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{stubborn});
  // The script does not await the tool, so its value is ready while the call still runs. The tool
  // never looks at its token and would sleep for an hour; the run must give up on it after the
  // grace and record it as cancelled.
  ScriptRun run = run_script(host, "tools.stubborn({}); return 'early'");
  ASSERT_TRUE(run.output.ok());
  auto parts = texts(*run.output);
  EXPECT_TRUE(parts[0].starts_with("Script completed"));
  EXPECT_EQ(*run.output->details.get().find("calls")->as_array()[0].find("status"), json::Value("cancelled"));
}

// A host function that answers once the tool given by `hold` has started,
// so that the script knows that tool holds its permits.
class HoldStarted : public HostFunction {
 public:
  std::string_view name() const override { return "holdStarted"; }
  std::string_view description() const override { return "Waits for hold."; }
  std::string_view signature() const override { return "(): Promise<void>"; }
  Task<Result<json::Value>> call(json::Array, CancellationToken cancel) const override {
    // The second half of the race lets the function end with the run when hold never starts;
    // without it, a script could wait here until its time limit.
    co_await race(started.cancelled(), cancel.cancelled());
    co_return json::Value();
  }
  std::shared_ptr<const agent::Tool> hold(std::optional<agent::ToolExecutionMode> mode) const {
    // The token serves as a signal that stays set: cancelling it means "hold has started", and a
    // wait that begins later returns at once. The lambda takes a copy, which shares its state with
    // the member, so the tool does not depend on this object's lifetime.
    return std::make_shared<FakeTool>(FakeTool::Options{
        .name = "hold", .mode = mode, .run = [started = started](json::Value, CancellationToken cancel) -> Task<agent::ToolOutput> {
          started.cancel();
          co_await cancel.cancelled();
          co_return agent::tool_error_result("stopped");
        }});
  }
  CancellationToken started;
};

// The script ends while a call still waits behind the permit another call
// holds: the waiting call never runs, and its record is cancelled without
// a duration or an error, unlike the record of the call that ran.
TEST(CodemodeToolRun, ACallStillWaitingForItsPermitNeverStarts) {
  struct Case {
    const char* name;
    std::uint32_t parallel_calls;
    std::optional<agent::ToolExecutionMode> mode;
  };
  // In the first case the single parallel permit is taken by hold. In the second there are eight,
  // but both tools are Sequential, so one keeps the other out.
  const Case cases[] = {
      {"behind the parallel permit", 1, std::nullopt},
      {"behind the exclusive permit", 8, agent::ToolExecutionMode::Sequential},
  };
  for (const Case& c : cases) {
    auto started = std::make_shared<HoldStarted>();
    auto host = std::make_shared<FixedHost>(
        std::vector<std::shared_ptr<const agent::Tool>>{started->hold(c.mode), FakeTool::make({.name = "queued", .mode = c.mode})});
    // Awaiting holdStarted makes sure that hold has its permit before queued is called; without
    // that order, either tool could be first. It also shows that a host function needs no such
    // permit, since it answers while hold keeps the single one.
    ScriptRun run = run_script(host, "tools.hold({}); await holdStarted(); tools.queued({}); return 'early'",
                               CodemodeConfig{.parallel_calls = c.parallel_calls}, {started});
    ASSERT_TRUE(run.output.ok()) << c.name;
    EXPECT_TRUE(status_line(*run.output).starts_with("Script completed")) << c.name;
    EXPECT_EQ(run.executed, (std::vector<std::string>{"hold x/1 {}"})) << c.name;
    const json::Array& calls = run.output->details.get().find("calls")->as_array();
    // The middle record is the call of holdStarted. It has a place in the list but takes no
    // number, which is why queued is x/2.
    ASSERT_EQ(calls.size(), 3u) << c.name;
    EXPECT_EQ(*calls[0].find("status"), json::Value("cancelled")) << c.name;
    EXPECT_EQ(*calls[0].find("error"), json::Value("stopped")) << c.name;
    EXPECT_NE(calls[0].find("duration_ms"), nullptr) << c.name;
    EXPECT_EQ(*calls[1].find("status"), json::Value("ok")) << c.name;
    // Comparing the whole record, and not single fields, is what shows that there is neither a
    // duration nor an error.
    EXPECT_EQ(json::write_compact(calls[2]), R"({"args":"{}","id":"x/2","name":"queued","status":"cancelled"})")
        << c.name;
  }
}

// A tool that answers once a second call of it is running at the same
// time, or when its call is cancelled; it notes how many ran at once.
struct Meeting {
  std::mutex mutex;
  int inside = 0;
  int most_inside = 0;
  CancellationToken met;
  std::shared_ptr<const agent::Tool> tool() {
    // The lambda uses this object's counters, so the Meeting has to outlive the tool's calls.
    return FakeTool::make({.name = "meet", .run = [this](json::Value, CancellationToken cancel) -> Task<agent::ToolOutput> {
                             {
                               std::lock_guard lock(mutex);
                               // The count goes up before it is compared, so a lone call notes 1
                               // and the second of two notes 2 and sets the signal for both. The
                               // lock is released before the wait; a second call could not enter
                               // otherwise.
                               most_inside = std::max(most_inside, ++inside);
                               if (inside >= 2) met.cancel();
                             }
                             co_await race(met.cancelled(), cancel.cancelled());
                             std::lock_guard lock(mutex);
                             --inside;
                             // The race also ends when the call is cancelled, so the signal itself
                             // decides the answer: unless it is set, no second call came.
                             if (!met.is_cancelled()) co_return agent::tool_error_result("alone");
                             co_return agent::tool_result_text("met");
                           }});
  }
};

// The id, the code and the token are taken by value because the coroutine may first run after its
// caller has moved on. The tool, the executor and the output are references, so the caller has to
// keep them until the call is joined.
Task<void> call_into(const CodemodeTool& tool, std::string id, std::string code, CancellationToken cancel,
                     agent::ToolInvoker& executor, std::optional<agent::ToolOutput>& out) {
  json::Value arguments = json::Object{{"code", std::move(code)}};
  out.emplace(co_await tool.call(std::move(id), std::move(arguments), std::move(cancel), agent::no_tool_updates(),
                                 executor));
}

// Starts one call of `tool` beside the caller; its output lands in `out`.
JoinHandle<void> start_call(const CodemodeTool& tool, std::string id, std::string code, CancellationToken cancel,
                            agent::ToolInvoker& executor, std::optional<agent::ToolOutput>& out,
                            const boost::asio::any_io_executor& on) {
  return spawn(on, call_into(tool, std::move(id), std::move(code), std::move(cancel), executor, out));
}

// Scripts of one tool (one turn) never run at once, so together they stay
// within one script's memory bound: two scripts that could only finish by
// meeting each other each run out their own time instead, one after the
// other. A script aborted while it waits never starts.
TEST(CodemodeToolRun, ScriptsOfOneToolRunOneAfterAnother) {
  auto meeting = std::make_shared<Meeting>();
  auto holding = std::make_shared<HoldStarted>();
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{
      meeting->tool(), holding->hold(std::nullopt)});
  CodemodeTool tool(host, CodemodeConfig{}, std::chrono::milliseconds(100));
  // The limit of 300 ms is what ends these scripts, since neither can meet the other while they
  // take turns.
  const std::string meet = "// @options: {\"timeout_ms\": 300}\nawait tools.meet({}); return 'met';";
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  RecordingExecutor executor;
  std::optional<agent::ToolOutput> first;
  std::optional<agent::ToolOutput> second;
  // The lambda lives until the end of this full expression. Its coroutine reads the captures
  // through it, which works because block_on returns only after the coroutine has ended.
  runtime.block_on([&]() -> Task<void> {
    auto on = co_await boost::asio::this_coro::executor;
    auto a = start_call(tool, "a", meet, CancellationToken{}, executor, first, on);
    auto b = start_call(tool, "b", meet, CancellationToken{}, executor, second, on);
    co_await a.join();
    co_await b.join();
  }());
  // A count of 2 would mean that both scripts had a tool call running at the same time.
  EXPECT_EQ(meeting->most_inside, 1);
  for (const auto* output : {&first, &second}) {
    ASSERT_TRUE(output->has_value() && (*output)->ok());
    // Three steps lead to the result: through the pointer, the optional and the output.
    const agent::ToolResult& result = ***output;
    EXPECT_TRUE(status_line(result).starts_with("Script failed")) << status_line(result);
    // Both scripts report the full 300 ms and a cancelled call of their own, so the one that
    // waited did start, and the time it spent waiting was not taken from its limit.
    EXPECT_EQ(texts(result).back(),
              "Script error:\nScript timed out: Execution timed out after 300 ms\n\nTool calls made before the "
              "script ended (they are not undone): meet (cancelled)");
  }

  CancellationToken stop_holder;
  CancellationToken stop_waiter;
  std::optional<agent::ToolOutput> held;
  std::optional<agent::ToolOutput> waited;
  runtime.block_on([&]() -> Task<void> {
    auto on = co_await boost::asio::this_coro::executor;
    auto holder = start_call(tool, "h", "await tools.hold({});", stop_holder, executor, held, on);
    // The second script must not be started before the first one's tool runs, as it could
    // otherwise get the turn itself.
    co_await holding->started.cancelled();
    auto waiter = start_call(tool, "w", "await tools.meet({});", stop_waiter, executor, waited, on);
    stop_waiter.cancel();
    // The waiter is joined while the holder still runs: an aborted script has to answer at once
    // and not when its turn would come. Just then is the holder stopped, which lets the block end.
    co_await waiter.join();
    stop_holder.cancel();
    co_await holder.join();
  }());
  ASSERT_TRUE(waited.has_value() && waited->ok());
  EXPECT_TRUE(status_line(**waited).starts_with("Script failed")) << status_line(**waited);
  // A waiter that had started would have called meet and left a line after the one from hold.
  EXPECT_EQ(executor.calls.back(), "hold h/1 {}") << "the aborted script ran";
  ASSERT_TRUE(held.has_value() && held->ok());
}

// The image worker's failure loses the whole output, texts too; the value,
// the ending and the details stay as without it.
TEST(CodemodeToolRun, AFailingImageWorkerLeavesOnlyItsFailure) {
  struct Case {
    const char* name;
    OutputPartsMaker maker;
    std::string expected;
  };
  const Case cases[] = {
      {"a fault with a text",
       [](const std::vector<OutputItem>&) -> std::vector<agent::ContentPart> {
         throw std::runtime_error("the decoder crashed");
       },
       "[The script's output was lost making its images: the decoder crashed]"},
      {"a fault without one",
       [](const std::vector<OutputItem>&) -> std::vector<agent::ContentPart> { throw 42; },
       "[The script's output was lost making its images: background task failed]"},
  };
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{fake_tool("read")});
  // The output has a text on each side of the image, and a tool call between them. The texts must
  // vanish with the image, while the call stays in the details.
  const std::string code = "console.log('before'); image('data:image/png;base64,AAAA'); await tools.read({});"
                           "console.log('after'); return 'value'";
  for (const Case& c : cases) {
    CodemodeTool tool = CodemodeTool(host, CodemodeConfig{}, std::chrono::milliseconds(100)).with_output_parts_maker(c.maker);
    ScriptRun run = run_tool(tool, code);
    ASSERT_TRUE(run.output.ok()) << c.name;
    // The three parts are the status, the one line about the failure and the value.
    ASSERT_EQ(run.output->content.size(), 3u) << c.name;
    EXPECT_EQ(texts(*run.output), (std::vector<std::string>{status_line(*run.output), c.expected, "value"})) << c.name;
    EXPECT_TRUE(status_line(*run.output).starts_with("Script completed")) << c.name;
    EXPECT_FALSE(run.output->is_error) << c.name;
    EXPECT_EQ(without_duration(run.output->details.get()),
              R"({"calls":[{"args":"{}","duration_ms":0,"id":"x/1","name":"read","status":"ok"}]})")
        << c.name;
  }
}

TEST(CodemodeToolRun, BlockedCallEndsTheRun) {
  // The executor's second flag on the blocked result becomes the result's.
  for (bool terminate : {false, true}) {
    auto bash = std::make_shared<FakeTool>(FakeTool::Options{
        .name = "bash", .run = [terminate](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
          agent::ToolResult result = agent::tool_result_text("ok");
          result.terminate = terminate;
          co_return result;
        }});
    auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{bash});
    // Calls the tool directly and not through run_tool, which makes its own executor and so leaves
    // no way to block a name.
    Runtime runtime(Runtime::Options{.worker_threads = 2});
    CodemodeTool tool(host, CodemodeConfig{});
    RecordingExecutor executor;
    executor.blocked_names.insert("bash");
    auto output = runtime.block_on(tool.call("x", json::Object{{"code", "await tools.bash({}); return 1"}},
                                             CancellationToken{}, agent::no_tool_updates(), executor));
    ASSERT_TRUE(output.ok());
    auto parts = texts(*output);
    EXPECT_TRUE(parts[0].starts_with("Script stopped\n"));
    // The last part is the text of the blocked result and not the value 1, so the script did not
    // go on to its return. The record reads "not allowed" although the tool answered "ok".
    EXPECT_EQ(parts.back(), "Script stopped: ok\n\nTool calls made before the script ended (they are not undone): bash (not allowed)");
    EXPECT_TRUE(output->is_error);
    EXPECT_EQ(output->terminate, terminate);
  }
}

TEST(CodemodeToolRun, Discovery) {
  auto hidden = fake_tool("web_fetch", "Fetch a page over HTTP.");
  FixedHost fixed({{"web", hidden, ToolKind::hidden}}, {{"web", "The web"}});
  auto host = std::make_shared<FixedHost>(std::move(fixed));
  std::vector<std::shared_ptr<const HostFunction>> functions = {std::make_shared<NamedFunction>("models.ask", json::Value(0)),
                                                                std::make_shared<NamedFunction>("nothing")};
  // tryIt turns each outcome into one line, either the result as JSON or the error's message, so a
  // failing step does not end the script and the steps can be compared in order. The string
  // 'ignored' in place of the search options is accepted and has no effect.
  ScriptRun run = run_script(host,
                       "const r = [];\n"
                       "const tryIt = async (f) => { try { r.push(JSON.stringify(await f())); } catch (e) { r.push(e.message); } };\n"
                       "await tryIt(() => searchTools());\n"
                       "await tryIt(() => searchTools('x', { limit: 0 }));\n"
                       "await tryIt(() => searchTools('x', { limit: 2.5 }));\n"
                       "await tryIt(() => searchTools('x', { limit: '3' }));\n"
                       "await tryIt(() => searchTools('x', { namespace: 1 }));\n"
                       "await tryIt(() => searchTools('fetch page', 'ignored'));\n"
                       "await tryIt(() => tools.web_fetch({}));\n"
                       "await tryIt(() => describeTool());\n"
                       "await tryIt(() => describeTool('nope'));\n"
                       "await tryIt(() => describeNamespace('web'));\n"
                       "await tryIt(() => describeNamespace());\n"
                       "await tryIt(() => models.ask('q'));\n"
                       "await tryIt(() => models.ask('fail'));\n"
                       "return r.join('\\n');",
                       CodemodeConfig{}, functions);
  ASSERT_TRUE(run.output.ok());
  std::string expected_match = R"([{"description":"Fetch a page over HTTP.\n\ncodemode tool declaration:\n```ts\n)"
                               R"(declare const tools: { web_fetch(args: { [key: string]: unknown; }): Promise<string>; };\n```","name":"web_fetch"}])";
  // The empty line belongs to describeTool('nope'): an unknown name gives undefined,
  // JSON.stringify keeps that as undefined, and join writes it as nothing. The 0 after the
  // namespace error is the answer set for models.ask.
  EXPECT_EQ(texts(*run.output).back(),
            "searchTools() expects a query string\n"
            "searchTools() limit must be a positive integer\n"
            "searchTools() limit must be a positive integer\n"
            "searchTools() limit must be a positive integer\n"
            "searchTools() namespace must be a string\n" +
                expected_match +
                "\n\"ok\"\n"
                "describeTool() expects a tool name\n"
                "\n"
                R"({"description":"The web","name":"web","tools":["web_fetch"]})"
                "\n"
                "describeNamespace() expects a namespace name\n"
                "0\n"
                "it failed");
  const json::Array& calls = run.output->details.get().find("calls")->as_array();
  // Searching and describing leave no records, so just the call of web_fetch and the two calls of
  // models.ask are listed. Calls of a host function have its name in their id in place of a
  // number, so both calls share one id.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(*calls[0].find("name"), json::Value("web_fetch"));
  EXPECT_EQ(*calls[1].find("id"), json::Value("x/models.ask"));
  EXPECT_EQ(*calls[2].find("id"), json::Value("x/models.ask"));
  EXPECT_EQ(*calls[2].find("status"), json::Value("error"));

  ScriptRun unknown = run_script(std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{}),
                           "try { await models.ask('q') } catch (e) { return e.message }");
  ASSERT_TRUE(unknown.output.ok());
  // The prelude has no models global without the function; calling it throws there.
  EXPECT_TRUE(texts(*unknown.output).size() >= 2u);
}

TEST(CodemodeToolRun, OutputLimits) {
  zelto::testing::ScopedTmpdir tmpdir;  // the full-output files go with it
  auto host = std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{});
  ScriptRun images = run_script(host, "for (let i = 0; i < 11; i++) image('data:image/png;base64,AAAA'); return 1");
  ASSERT_TRUE(images.output.ok());
  auto parts = texts(*images.output);
  // Ten of the eleven images fit and the last is replaced by this line. The count of one is
  // checked because the note must not repeat.
  EXPECT_EQ(std::count(parts.begin(), parts.end(), "[An image was left out: a script's output holds at most 10 images]"), 1);
  // Going past the bound on a script's whole output is a failure of the script, unlike output over
  // the token budget, which is cut and leaves the script completed.
  ScriptRun big = run_script(host, "text('x'.repeat(16777216)); text('y'); return 1");
  ASSERT_TRUE(big.output.ok());
  EXPECT_NE(texts(*big.output).front().find("Script failed"), std::string::npos);
}

TEST(UnknownToolMessage, Table) {
  const std::string tail = " ALL_TOOLS lists every tool, and searchTools(query) finds one by what it does.";
  // Case is ignored when looking for similar names, and part of a name is enough, so "rea" finds
  // both read and read_file. With nothing similar, the message lists the tools instead.
  EXPECT_EQ(unknown_tool_message("Bash", {"bash", "read"}), "Unknown tool \"Bash\". Did you mean bash?" + tail);
  EXPECT_EQ(unknown_tool_message("rea", {"bash", "read", "read_file"}), "Unknown tool \"rea\". Did you mean read, read_file?" + tail);
  EXPECT_EQ(unknown_tool_message("zzz", {"a", "b"}), "Unknown tool \"zzz\". The tools are a, b." + tail);
  EXPECT_EQ(unknown_tool_message("zzz", {}), "Unknown tool \"zzz\"." + tail);
  std::vector<std::string> many;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 0; i < 21; ++i) many.push_back("t" + std::to_string(100 + i));
#pragma GCC diagnostic pop
  // With 21 names the list would be too long and is left out; after one is removed, the 20 that
  // remain are listed.
  EXPECT_EQ(unknown_tool_message("zzz", many), "Unknown tool \"zzz\"." + tail);
  many.pop_back();
  EXPECT_NE(unknown_tool_message("zzz", many).find(" The tools are t100, "), std::string::npos);
  std::vector<std::string> six = {"ab1", "ab2", "ab3", "ab4", "ab5", "ab6"};
  // All six names are similar, but at most five are suggested.
  EXPECT_EQ(unknown_tool_message("ab", six), "Unknown tool \"ab\". Did you mean ab1, ab2, ab3, ab4, ab5?" + tail);
}

TEST(ParseCallArguments, Table) {
  // Without arguments the third parameter is the answer. Given text is parsed as it stands, and an
  // array is accepted here as well as an object.
  EXPECT_EQ(*parse_call_arguments("t", std::nullopt, json::Object{}), json::Value(json::Object{}));
  EXPECT_EQ(*parse_call_arguments("t", std::string("[1]"), json::Object{}), json_value("[1]"));
  // 8388609 is one more than 8 * 1024 * 1024. The text is all blanks and no valid JSON, so this
  // message also shows that the size is checked before parsing.
  EXPECT_EQ(parse_call_arguments("t", std::string(8388609, ' '), json::Object{}).error().full_text(),
            "The arguments of t are over 8 MB");
  EXPECT_TRUE(parse_call_arguments("t", std::string("{"), json::Object{}).error().full_text().starts_with(
      "The arguments of t could not be read: "));
}

TEST(ThrownErrorText, Table) {
  // The stack is used alone when there is one, since here it already has the name and message.
  // Otherwise the text is built as "name: message", with Error for an absent name.
  EXPECT_EQ(thrown_error_text(R"({"stack":"TypeError: x\n    at <eval>","name":"TypeError"})"), "TypeError: x\n    at <eval>");
  EXPECT_EQ(thrown_error_text(R"({"name":"RangeError","message":"m"})"), "RangeError: m");
  EXPECT_EQ(thrown_error_text(R"({"message":"m"})"), "Error: m");
  // Valid JSON that is no object has no message to take, so nothing follows the colon. Text that
  // is not JSON becomes the message itself.
  EXPECT_EQ(thrown_error_text("[1]"), "Error: ");
  EXPECT_EQ(thrown_error_text("boom"), "Error: boom");
  std::string long_message = "{\"stack\":\"" + std::string(25000, 'a') + "\"}";
  // The limit is 20000 characters, which are 19997 letters and three dots.
  EXPECT_EQ(thrown_error_text(long_message), std::string(19997, 'a') + "...");
}

TEST(AssembleScriptResult, CutsToTheBudgetAndSavesTheFullOutput) {
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  auto assemble = [&](std::vector<OutputItem> items, std::uint64_t budget) {
    CallList calls;
    ScriptResultInput input{budget, 10000, std::move(items), run_outcome::Finished{"[]", std::nullopt},
                            clock_of(runtime.executor()).now(), &calls, nullptr, {}};
    return runtime.block_on(assemble_script_result(std::move(input)));
  };
  // The budget counts a token as four characters, so 400 characters are 100 tokens. Output that
  // meets the budget exactly is left whole.
  ScriptResult exact = assemble({OutputText{std::string(400, 'a')}}, 100);
  EXPECT_EQ(texts(exact.result).at(1), std::string(400, 'a'));
  // These 1000 characters are 250 tokens. The cut gives half of the budget of 100 to each end,
  // which is 50 tokens or 200 characters, and the 600 in the middle become the 150 truncated
  // tokens. Different letters show which part was kept.
  std::string output = std::string(200, 'h') + std::string(600, 'm') + std::string(200, 't');
  ScriptResult cut = assemble({OutputText{output}}, 100);
  auto parts = texts(cut.result);
  ASSERT_EQ(parts.size(), 2u);
  std::string path = cut.result.details.get().find("full_output_path")->as_string();
  EXPECT_EQ(parts[1], "Warning: truncated output (original token count: 250)\nTotal output lines: 1\n\n" +
                          std::string(200, 'h') + "\u2026150 tokens truncated\u2026" + std::string(200, 't') +
                          "\n\n[Full output: " + path + " (read it with offset/limit)]");
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("zelto-codemode-"));
  std::ifstream file(path);
  std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, output);
  // The file holds whatever the script printed, so just its owner may read it. The mask drops file
  // type and other bits that are not permissions.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // This test works in the real temporary folder, so it removes each file it causes to be saved.
  std::filesystem::remove(path);

  // A temporary folder that cannot take the file: the cut stays, and no
  // path is in the details.
  const char* tmpdir = std::getenv("TMPDIR");
  // A copy is taken because the pointer from getenv may no longer hold the old value after setenv.
  // The missing folder's path is also worked out before TMPDIR changes, as temp_directory_path
  // reads it.
  std::string kept_tmpdir = tmpdir != nullptr ? tmpdir : "";
  std::filesystem::path missing = std::filesystem::temp_directory_path() / "zelto-no-such-folder";
  ::setenv("TMPDIR", missing.c_str(), 1);
  ScriptResult unsaved = assemble({OutputText{output}}, 100);
  // TMPDIR is put back before the checks, so that one that fails cannot leave the later tests with
  // a folder that does not exist. A variable that was unset is unset again, since an empty one is
  // not the same.
  if (tmpdir != nullptr) {
    ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  const std::string unsaved_text = texts(unsaved.result).at(1);
  EXPECT_NE(unsaved_text.find("150 tokens truncated"), std::string::npos);
  EXPECT_NE(unsaved_text.find("\n\n[Could not save the full output: "), std::string::npos) << unsaved_text;
  EXPECT_EQ(unsaved.result.details.get().find("full_output_path"), nullptr);

  // Three characters count as one token, so a part of a token is rounded up. With a budget of 0
  // even this is cut, and the full text is still saved.
  ScriptResult none = assemble({OutputText{"abc"}}, 0);
  EXPECT_EQ(texts(none.result).at(1).find("Warning: truncated output (original token count: 1)"), 0u);
  std::filesystem::remove(none.result.details.get().find("full_output_path")->as_string());
}

}  // namespace
}  // namespace zelto::codemode
