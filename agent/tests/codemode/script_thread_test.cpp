#include "agent/src/codemode/sandbox/script_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "base/src/base/async/runtime.hpp"
#include "agent/src/codemode/sandbox/script_vm.hpp"
#include "base/src/json/parse.hpp"
#include "agent/tests/support/script_host.hpp"
#include "base/tests/support/sanitizer_slowdown.hpp"

namespace zelto::codemode {
namespace {

using namespace std::chrono_literals;
using testing::message_line;
using testing::run_script_lines;
using testing::script_job;

// Generous: these wait for the end of a thread, never for a time.
constexpr auto kGuard = 20s;

std::shared_ptr<ScriptThread> spawn(std::string source) {
  auto thread = spawn_script_thread(script_job(std::move(source)));
  EXPECT_TRUE(thread.ok());
  return std::make_shared<ScriptThread>(std::move(*thread));
}

// The messages until the thread ends, read within the guard.
std::optional<std::vector<std::string>> lines_until_end(std::shared_ptr<ScriptThread> thread,
                                                        std::chrono::milliseconds guard = kGuard) {
  auto lines = std::make_shared<std::vector<std::string>>();
  bool ended = testing::finishes_within(guard, [thread, lines] {
    while (auto message = thread->next_message_blocking()) lines->push_back(message_line(*message));
  });
  if (!ended) return std::nullopt;
  return *lines;
}

TEST(ScriptThread, RunsOnADetachedNamedThreadWithItsStack) {
  struct Seen {
    std::string name;
    std::size_t stack = 0;
    int detach = -1;
  };
  auto seen = std::make_shared<Seen>();
  auto launch = [seen](std::function<void()> body) {
    return launch_codemode_thread([seen, body = std::move(body)] {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seen->name = name;
      pthread_attr_t attributes;
      pthread_getattr_np(pthread_self(), &attributes);
      pthread_attr_getstacksize(&attributes, &seen->stack);
      pthread_attr_getdetachstate(&attributes, &seen->detach);
      pthread_attr_destroy(&attributes);
      body();
    });
  };
  auto thread = spawn_script_thread(script_job("return 1"), launch);
  ASSERT_TRUE(thread.ok());
  std::vector<std::string> lines;
  while (auto message = thread->next_message_blocking()) lines.push_back(message_line(*message));
  EXPECT_EQ(lines, std::vector<std::string>{"done [] 1"});
  EXPECT_EQ(seen->name, "codemode");
  EXPECT_GE(seen->stack, kScriptThreadStackBytes);
  EXPECT_EQ(seen->detach, PTHREAD_CREATE_DETACHED);
}

TEST(ScriptThread, ARefusedThreadLeavesNothingRunning) {
  auto refuse = [](std::function<void()> body) -> Status {
    body = nullptr;  // dropped without running, with the thread's channel ends
    return fail("Resource temporarily unavailable");
  };
  auto thread = spawn_script_thread(script_job("return 1"), refuse);
  ASSERT_FALSE(thread.ok());
  EXPECT_EQ(thread.error().message(), "Cannot start the script's thread: Resource temporarily unavailable");
}

TEST(ScriptThread, SixtyFourMessagesWaitForTheHost) {
  // The script times its 65th line; the host reads its first line, then
  // nothing for 300 ms. The wait starts at that first line, not at the
  // spawn: the engine's start alone can take longer than the wait (under a
  // sanitizer on a busy machine it did), and then the host was reading again
  // before the script got to its 65th line.
  auto thread = spawn(
      "console.log('started');"
      "for (let i = 0; i < 64; i++) console.log(String(i));"
      "const before = Date.now(); console.log('64'); return Date.now() - before;");
  const auto started = thread->next_message_blocking();
  ASSERT_TRUE(started);
  ASSERT_EQ(message_line(*started), "text started");
  std::this_thread::sleep_for(300ms * testing::kSanitizerSlowdown);
  auto lines = lines_until_end(thread);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 66u);
  EXPECT_EQ((*lines)[64], "text 64");
  const std::string& done = lines->back();
  ASSERT_TRUE(done.starts_with("done [] ")) << done;
  EXPECT_GE(std::stoi(done.substr(8)), 100) << "the 65th line did not wait for the host";
}

TEST(ScriptThread, RepliesNeverWaitAndManyCallsCanBeInFlight) {
  std::string script =
      "const calls = [];"
      "for (let i = 0; i < 200; i++) calls.push(tools.echo({ i }));"
      "const results = await Promise.all(calls);"
      "return results.reduce((sum, r) => sum + r.i, 0);";
  auto lines = run_script_lines(script_job(script));
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines.front(), "call 1 echo {\"i\":0}");
  EXPECT_EQ(lines.back(), "done [] 19900");
}

TEST(ScriptThread, AThreadWaitingForAReplyEndsWhenTheHostEndsTheRun) {
  auto thread = spawn("await tools.slow(); console.log('never');");
  auto first = thread->next_message_blocking();
  ASSERT_TRUE(first);
  EXPECT_EQ(message_line(*first), "call 1 slow");
  thread->end();
  auto rest = lines_until_end(thread);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
}

TEST(ScriptThread, EndingsOfTheJobLoop) {
  struct Case {
    std::string script;
    std::vector<std::string> lines;
  };
  const std::string stalled =
      "failed Error: The script is waiting on a promise that can never settle: no tool call is pending, and "
      "timers do not exist here.";
  const Case cases[] = {
      {"", {"done []"}},
      {"return undefined", {"done []"}},
      {"store('k', 1); exit(); console.log('after');", {"done [[\"k\",\"1\"]]"}},
      {"await new Promise(() => {});", {stalled}},
      {"await tools.a(); await new Promise(() => {});", {"call 1 a", stalled}},
      {"const x = ", {"failed SyntaxError: unexpected token in expression: '}'"}},
      {"return 1n", {"failed TypeError: bigint are forbidden in JSON.stringify"}},
      {"function f() { return f() + 1; } return f();", {"failed InternalError: stack overflow"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_script_lines(script_job(c.script)), c.lines) << c.script;
  }
}

TEST(ScriptThread, SyntaxErrorIsOneFailedMessage) {
  auto lines = run_script_lines(script_job("let a = 1;\nlet = = 2;"));
  ASSERT_EQ(lines.size(), 1u);
  auto messages = testing::run_script(script_job("let a = 1;\nlet = = 2;"));
  ASSERT_EQ(messages.size(), 1u);
  const auto* failed = std::get_if<Failed>(&messages[0]);
  ASSERT_NE(failed, nullptr);
  auto error = json::parse(failed->error);
  ASSERT_TRUE(error.ok());
  EXPECT_EQ(error->find("name")->as_string(), "SyntaxError");
  EXPECT_TRUE(error->find("stack")->as_string().starts_with("SyntaxError: ")) << failed->error;
}

TEST(ScriptThread, SourceLinesAreScriptLines) {
  auto messages = testing::run_script(script_job("const a = 1;\n\nthrow new Error('line three');"));
  ASSERT_EQ(messages.size(), 1u);
  const auto* failed = std::get_if<Failed>(&messages[0]);
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->error.find("codemode.js:3"), std::string::npos) << failed->error;
  EXPECT_EQ(failed->error.find("codemode-prelude.js"), std::string::npos) << failed->error;
}

// Scripts that only the interrupt ends: the flag is set once the script is
// surely inside its endless part, and the thread then ends without a word
// (a surrounding try/catch catches nothing), its thread gone within two
// seconds.
TEST(ScriptThread, InterruptEndsEndlessScripts) {
  const char* endless[] = {
      "while (true) {}",
      "while (true) await 1;",
      "/(a+)+$/.test('a'.repeat(40) + 'b')",
      "Array.prototype.indexOf.call({ length: 2 ** 53 - 1 }, 1)",
      // recursion with catch: only calls, no loop
      "function f() { try { f() } catch (e) { f() } } f()",
  };
  for (const char* body : endless) {
    std::string script = std::string("console.log('start'); try { ") + body +
                         " } catch (e) { console.log('caught ' + e); } console.log('after');";
    auto thread = spawn(script);
    auto first = thread->next_message_blocking();
    ASSERT_TRUE(first) << body;
    EXPECT_EQ(message_line(*first), "text start");
    std::this_thread::sleep_for(100ms);
    thread->interrupt();
    auto rest = lines_until_end(thread, 2s);
    ASSERT_TRUE(rest) << body << " did not end within 2 s of the interrupt";
    EXPECT_TRUE(rest->empty()) << body << ": " << (*rest)[0];
  }
}

TEST(ScriptThread, AtomicsWaitCannotBlock) {
  auto lines = run_script_lines(script_job(
      "const a = new Int32Array(new SharedArrayBuffer(4));"
      "try { Atomics.wait(a, 0, 0); return 'blocked'; } catch (e) { return e.name; }"));
  EXPECT_EQ(lines, std::vector<std::string>{"done [] \"TypeError\""});
}

TEST(ScriptThread, MemoryLimitFailsTheScript) {
  ScriptJob job = script_job("const parts = []; while (true) parts.push('x'.repeat(1 << 20) + parts.length);");
  job.memory_limit = 32 << 20;
  auto lines = run_script_lines(std::move(job));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("failed InternalError: out of memory")) << lines[0];
}

TEST(ScriptThread, AnAsyncHostReadsAndReplies) {
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  auto lines = runtime.block_on([]() -> Task<std::vector<std::string>> {
    auto thread = spawn_script_thread(script_job("const r = await tools.a({ x: 1 }); console.log(r.x); return 2;"));
    std::vector<std::string> seen;
    if (!thread.ok()) co_return seen;
    while (auto message = co_await thread->next_message()) {
      if (const auto* call = std::get_if<Call>(&*message)) thread->reply(HostReply{call->id, true, call->args});
      seen.push_back(message_line(*message));
    }
    thread->end();
    co_return seen;
  }());
  EXPECT_EQ(lines, (std::vector<std::string>{"call 1 a {\"x\":1}", "text 1", "done [] 2"}));
}

TEST(ScriptThread, AMachineThatCannotStartIsAVmError) {
  ScriptJob job = script_job("return 1");
  job.memory_limit = 1024;
  auto lines = run_script_lines(std::move(job));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("vmerror Cannot start QuickJS: ")) << lines[0];
}

// The driver's own endings, with preludes that break its rules or a job
// runner that fails. Calls are answered with the payload "7".
std::vector<std::string> drive(std::string_view prelude, std::string source = "",
                               const PendingJobRunner& run_pending_job = {},
                               std::shared_ptr<std::atomic<bool>> interrupted = std::make_shared<std::atomic<bool>>()) {
  auto [sender, receiver] = channel<VmMessage>(kScriptMessageCapacity);
  auto [reply_sender, reply_receiver] = unbounded_channel<HostReply>();
  std::thread thread([&, sender = std::move(sender), reply_receiver = std::move(reply_receiver)]() mutable {
    drive_script_jobs(script_job(source), std::move(sender), std::move(reply_receiver), interrupted, prelude,
                      run_pending_job);
  });
  std::vector<std::string> lines;
  while (auto message = receiver.receive_blocking()) {
    if (const auto* call = std::get_if<Call>(&*message)) reply_sender.push(HostReply{call->id, true, "7"});
    lines.push_back(message_line(*message));
  }
  thread.join();
  return lines;
}

TEST(ScriptThread, DriverEndings) {
  const std::string api_head = "(function (bridge) { return { run(fn) { fn(); }, settle() {}, ";
  EXPECT_EQ(drive(api_head + "stalled() { return 'finished'; } }; })"),
            std::vector<std::string>{"vmerror the script ended without reporting its result"});
  auto thrown = drive(api_head + "stalled() { throw new RangeError('stuck'); } }; })");
  ASSERT_EQ(thrown.size(), 1u);
  EXPECT_TRUE(thrown[0].starts_with("vmerror RangeError: stuck")) << thrown[0];
  auto no_run = drive("(function (bridge) { return {}; })");
  ASSERT_EQ(no_run.size(), 1u);
  EXPECT_TRUE(no_run[0].starts_with("vmerror TypeError")) << no_run[0];
  EXPECT_EQ(drive("(function () { return 1; })"),
            std::vector<std::string>{"vmerror the codemode prelude failed: its result is not an object"});
  // Replies reach settle(); a settle that throws ends the run.
  auto settle_throws = drive(
      "(function (bridge) { let waiting = true; return { run(fn) { bridge('call', 1, 'x'); }, "
      "settle(id, ok, has, payload) { throw new Error('settled ' + id + ok + has + payload); }, "
      "stalled() { return 'waiting'; } }; })");
  ASSERT_EQ(settle_throws.size(), 2u);
  EXPECT_EQ(settle_throws[0], "call 1 x");
  EXPECT_TRUE(settle_throws[1].starts_with("vmerror Error: settled 1truetrue7")) << settle_throws[1];
}

// A job runner that runs the real jobs; the first one then fails as
// `fault` says: a JavaScript exception of the job, or a C++ exception out of
// the thread body. In the script below that job is the one that resumes
// the script after the reply to its first call.
enum class Fault { job_throws, body_throws };
PendingJobRunner failing_job_runner(Fault fault, std::shared_ptr<std::atomic<bool>> interrupted = nullptr) {
  return [=](JSRuntime* runtime, JSContext** job_context) {
    int ran = JS_ExecutePendingJob(runtime, job_context);
    if (ran <= 0) return ran;
    if (interrupted) interrupted->store(true);
    if (fault == Fault::body_throws) throw std::runtime_error("a fault of the host");
    JS_ThrowTypeError(*job_context, "the job broke");
    return -1;
  };
}

const std::string kTwoCalls = "await tools.x(); await tools.y(); return 2;";

TEST(ScriptThread, AJobThatFailsEndsTheRunWithItsDescription) {
  auto lines = drive(codemode_prelude_text(), kTwoCalls, failing_job_runner(Fault::job_throws));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "call 1 x");
  EXPECT_EQ(lines[1], "call 2 y");
  EXPECT_TRUE(lines[2].starts_with("vmerror a job of the script's VM failed: TypeError: the job broke")) << lines[2];
  // The same failure once the host has asked the script to stop is quiet.
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  auto quiet = drive(codemode_prelude_text(), kTwoCalls, failing_job_runner(Fault::job_throws, interrupted), interrupted);
  EXPECT_EQ(quiet, (std::vector<std::string>{"call 1 x", "call 2 y"}));
}

TEST(ScriptThread, AnExceptionOutOfTheBodyIsAPanic) {
  // Also while the host has asked the script to stop. The machine is freed
  // on the way out: QuickJS's asserts would abort on a leaked value.
  auto interrupted = std::make_shared<std::atomic<bool>>(false);
  for (auto flag : {std::shared_ptr<std::atomic<bool>>(), interrupted}) {
    auto lines = drive(codemode_prelude_text(), kTwoCalls, failing_job_runner(Fault::body_throws, flag), interrupted);
    EXPECT_EQ(lines, (std::vector<std::string>{"call 1 x", "call 2 y", "vmerror the script's VM panicked"}));
  }
}

}  // namespace
}  // namespace zelto::codemode
