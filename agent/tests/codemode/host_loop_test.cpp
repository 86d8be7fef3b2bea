// The host loop and the result assembly, end to end on the real engine.
#include "agent/src/codemode/call_tasks.hpp"
#include "agent/src/codemode/host_loop.hpp"
#include "agent/src/codemode/script_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/runtime.hpp"
#include "agent/src/codemode/codemode_tool.hpp"
#include "agent/src/codemode/script_images.hpp"
#include "agent/src/codemode/script_result.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/run_tool.hpp"
#include "base/src/base/base64.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::codemode {
namespace {

using testing::fake_tool;
using testing::FakeTool;

// Base64 text, the form in which an OutputImage carries its data. OutputParts expects it back
// unchanged.
constexpr std::string_view kTinyPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Images are skipped, so an index here is not an index into content. In the results of run, the
// first text is the status and the last holds the script's value or its error.
std::vector<std::string> texts(const agent::ToolResult& result) {
  std::vector<std::string> out;
  for (const auto& part : result.content) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) out.emplace_back(text->text.view());
  }
  return out;
}

// Counts how many of its calls run at once, each taking a few milliseconds.
struct Concurrency {
  // Raised when a call starts and lowered after its sleep, so it is the number of calls under way.
  std::atomic<int> now{0};
  // The highest value that now has reached.
  std::atomic<int> most{0};
  // The tool keeps a pointer to this object, which must therefore outlive the run. The helper run
  // blocks until the call is over, so a local in the test is enough.
  std::shared_ptr<const agent::Tool> tool(std::string name, std::optional<agent::ToolExecutionMode> mode) {
    return std::make_shared<FakeTool>(FakeTool::Options{
        .name = std::move(name), .mode = mode, .run = [this](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
          int running = ++now;
          int seen = most.load();
          // A failed exchange loads the current peak into seen, so the loop tries again just while
          // this call's count is still higher. A plain store could overwrite a larger peak set by
          // another worker thread.
          while (running > seen && !most.compare_exchange_weak(seen, running)) {
          }
          // The sleep holds the call open long enough for the others to start; without it the
          // calls might not overlap and the peak would come out too low.
          co_await sleep_for(std::chrono::milliseconds(20));
          --now;
          co_return agent::tool_result_text("done");
        }});
  }
};

// Keeps stored values in memory as JSON text. It counts the calls of save and can be told to
// refuse them, so a test can see both what was written and whether the store was asked at all.
class MemoryStore : public ValueStore {
 public:
  StoredValues load() override { return values; }
  Status save(StoreWrites writes) override {
    // Counted before the refusal, so a refused attempt counts too.
    ++saves;
    // Returns before anything is changed, so a refused save leaves the old values whole.
    if (refuse) return fail("the disk is full");
    // Deletes go first, so a key that is in both lists ends up set.
    for (const auto& key : writes.deletes) values.erase(key);
    for (const auto& [key, value] : writes.sets) values[key] = json::write_compact(value);
    return Status();
  }
  StoredValues values;
  int saves = 0;
  bool refuse = false;
};

struct Outcome {
  agent::ToolOutput output;
};

// Runs one script through the complete tool and blocks until its result is there. Every call
// builds its own runtime, host and tool; what lasts from one run to the next is what the caller
// passes in, such as the store.
agent::ToolOutput run(const std::vector<std::shared_ptr<const agent::Tool>>& tools, std::string code,
                      CodemodeConfig config = {}, std::shared_ptr<ValueStore> store = nullptr,
                      CancellationToken cancel = {}) {
  // Declared first and so destroyed last, after the host and the tool that are used on it.
  Runtime runtime(Runtime::Options{.worker_threads = 2});
  auto host = std::make_shared<FixedHost>(tools);
  CodemodeTool tool = CodemodeTool(host, std::move(config), std::chrono::milliseconds(100)).with_value_store(store);
  tools::BuiltinToolInvoker invoker;
  json::Value arguments = json::Object{{"code", std::move(code)}};
  return runtime.block_on(tool.call("r", std::move(arguments), cancel, agent::no_tool_updates(), invoker));
}

TEST(HostLoop, PermitsBoundWhatRunsAtOnce) {
  struct Case {
    std::uint32_t parallel_calls;
    std::optional<agent::ToolExecutionMode> mode;
    int most;
  };
  // The script starts four calls, so 8 permits still give a peak of 4. Zero permits act as one,
  // since otherwise no call could ever start. A sequential tool runs one at a time however many
  // permits there are.
  const Case cases[] = {
      {8, std::nullopt, 4},
      {2, std::nullopt, 2},
      {0, std::nullopt, 1},
      {8, agent::ToolExecutionMode::Sequential, 1},
  };
  for (const Case& c : cases) {
    Concurrency concurrency;
    // The map starts the four calls before anything is awaited, so the host alone decides how many
    // overlap.
    auto output = run({concurrency.tool("t", c.mode)}, "await Promise.all([1, 2, 3, 4].map(() => tools.t({})));",
                      CodemodeConfig{.parallel_calls = c.parallel_calls});
    ASSERT_TRUE(output.ok());
    EXPECT_TRUE(texts(*output)[0].starts_with("Script completed")) << texts(*output).back();
    EXPECT_EQ(concurrency.most.load(), c.most) << c.parallel_calls;
  }
}

TEST(HostLoop, TooManyCallsInFlightStopTheRun) {
  // The tool returns once it is cancelled and not before, so calls pile up until the run is
  // stopped.
  auto waiting = std::make_shared<FakeTool>(FakeTool::Options{
      .name = "wait", .run = [](json::Value, CancellationToken cancel) -> Task<agent::ToolOutput> {
        co_await cancel.cancelled();
        co_return agent::tool_error_result("stopped");
      }});
  // The loop awaits nothing, so the 1001st call is the first one past the limit of 1000.
  auto output = run({waiting}, "for (let i = 0; i < 1001; i++) tools.wait({}); await tools.wait({});");
  ASSERT_TRUE(output.ok());
  auto parts = texts(*output);
  EXPECT_TRUE(parts.back().starts_with(
      "Script error:\nIt started more than 1000 calls without waiting for them, so it was stopped.\n\n"))
      << parts.back().substr(0, 200);
  const json::Value& details = output->details.get();
  // The details list 256 calls and count the rest: 256 + 744 = 1000. The call that broke the limit
  // is in neither number.
  EXPECT_EQ(details.find("calls")->as_array().size(), 256u);
  EXPECT_EQ(details.find("calls_not_listed")->as_u64(), 744u);
  for (const json::Value& call : details.find("calls")->as_array()) {
    // The tool answers the cancellation with an error result, yet the status stays cancelled and
    // does not turn into a failure.
    EXPECT_EQ(*call.find("status"), json::Value("cancelled"));
  }
}

TEST(HostLoop, OutputLimitCountsBytesAndTheValue) {
  zelto::testing::ScopedTmpdir tmpdir;  // the full-output files go with it
  // 16777216 is 16 * 1024 * 1024, and x takes one byte, so this output fills the limit exactly and
  // is still allowed.
  auto kept = run({}, "text('x'.repeat(16777216));");
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(texts(*kept)[0].starts_with("Script completed"));
  // The same output with a returned value on top: the value counts as well and takes it over the
  // limit.
  auto over = run({}, "text('x'.repeat(16777216)); return 1;");
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE(texts(*over)[0].starts_with("Script failed"));
  EXPECT_NE(texts(*over).back().find("Its output passed 16 MB, so it was stopped."), std::string::npos);
}

TEST(HostLoop, AbortEndsTheRun) {
  CancellationToken cancel;
  // The token is cancelled before the run begins, and the script's promise never settles, so
  // nothing but the abort can end it.
  cancel.cancel();
  auto output = run({}, "await new Promise(() => {});", {}, nullptr, cancel);
  // An abort is reported inside the result, not as a failed call of the tool.
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(texts(*output).back(), "Script error:\nScript aborted: the run was stopped\n\nNo tool calls were made.");
}

// The abort comes while the loop waits for the script alone (no call in
// flight, the script busy): it ends that wait too.
TEST(HostLoop, AnAbortWhileNoCallRunsEndsTheRun) {
  CancellationToken cancel;
  // The thread holds its own copy of the token; cancelling the copy also cancels the one given to
  // run.
  std::thread stopper([cancel]() mutable {
    // Leaves time for the read to end and for the script to enter its endless loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel.cancel();
  });
  // The empty loop never gives control back, so the script has to be interrupted from outside.
  auto output = run({fake_tool("read")}, "await tools.read({ path: 'a' }); for (;;) {}", {}, nullptr,
                    cancel);
  // Joined before the first assertion, because a failing one returns at once and destroying a
  // thread that is still joinable ends the program.
  stopper.join();
  ASSERT_TRUE(output.ok());
  const std::string last = texts(*output).back();
  EXPECT_TRUE(last.starts_with("Script error:\nScript aborted: the run was stopped")) << last;
}

// Several things ready at once, on the manual clock with a stand-in for the
// script's thread: three calls whose tools sleep one second all end in the
// same turn. When the first recorded end reaches the progress sink, the
// case makes more ready before the loop looks again: the script's Done, a
// time limit that has passed, the abort. The next pass takes the abort
// first, then the time limit, then the two other ends (they are settled),
// and only then the message.
TEST(HostLoop, WhatIsReadyTogetherIsTakenInTheOrderOfPreference) {
  struct Case {
    const char* name;
    bool pass_the_limit;
    bool abort;
    std::size_t index;  // of the outcome
    std::size_t replies;
  };
  // Outcome 0 is the script's own end, 3 the time limit and 4 the abort. In the first row all
  // three calls are answered before the message is taken. In the others the run ends right after
  // the first answer, so a single reply is left to read.
  const Case cases[] = {
      {"a message", false, false, 0, 3},
      {"the time limit and a message", true, false, 3, 1},
      {"the abort, the time limit and a message", true, true, 4, 1},
  };
  for (const Case& c : cases) {
    testing::TestLoop loop;
    auto sleeper = std::make_shared<FakeTool>(FakeTool::Options{
        .name = "t", .run = [](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
          co_await sleep_for(std::chrono::seconds(1));
          co_return agent::tool_result_text("slept");
        }});
    // The test holds the script's side of both channels: it sends calls and Done through messages
    // and reads the answers from replies.
    auto [messages, message_receiver] = channel<VmMessage>(kScriptMessageCapacity);
    auto [reply_sender, replies] = unbounded_channel<HostReply>();
    ScriptThread thread(std::move(reply_sender), std::move(message_receiver), std::make_shared<std::atomic<bool>>());
    // The calls are queued before the loop starts, and with 8 permits the three can run together.
    for (std::uint64_t id = 1; id <= 3; ++id) ASSERT_TRUE(messages.send_blocking(Call{id, "t", "{}"}).ok());

    CancellationToken abort;
    bool acted = false;
    auto progress = std::make_shared<const agent::ToolUpdateSink>([&](agent::ToolResult update) {
      const auto& calls = update.details.get().find("calls")->as_array();
      // Any status other than running means that a call has ended.
      bool one_ended = std::any_of(calls.begin(), calls.end(), [](const json::Value& call) {
        return call.find("status")->as_string() != "running";
      });
      // Updates that come while the calls are still running are passed over, and acted makes the
      // rest happen once although later ends report progress too.
      if (!one_ended || acted) return;
      acted = true;
      ASSERT_TRUE(messages.send_blocking(Done{"[]", "1"}).ok());
      // The clock stands at one second here, so five more take it past the limit of three.
      if (c.pass_the_limit) loop.clock().advance(std::chrono::seconds(5));
      if (c.abort) abort.cancel();
    });
    tools::BuiltinToolInvoker invoker;
    auto host = std::make_shared<ScriptHost>(std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{sleeper}),
                                             std::vector<std::shared_ptr<const HostFunction>>{}, 8, "r", invoker,
                                             progress, abort);
    host->know(sleeper);
    std::optional<HostLoopResult> result;
    // The lambda captures nothing and takes what it needs as parameters, because these live in the
    // coroutine's frame while the lambda object itself is gone after this statement. The reference
    // to result stays valid, as the loop is driven to its end within this scope.
    spawn_detached(loop.executor(), [](std::shared_ptr<ScriptHost> host, ScriptThread thread, CancellationToken abort,
                                       std::optional<HostLoopResult>& result) -> Task<void> {
      result = co_await run_host_loop(host, std::move(thread), std::chrono::seconds(3), abort,
                                      std::chrono::milliseconds(100));
    }(host, std::move(thread), abort, result));
    // Takes the loop to the point where the three calls are asleep, so that they end in the same
    // turn.
    loop.run_until_idle();
    ASSERT_EQ(loop.clock().sleepers(), 4u) << c.name;  // three tools and the time limit
    // One second wakes the three tools but not the time limit, which is due at three.
    loop.clock().advance(std::chrono::seconds(1));
    loop.run_until_idle();
    ASSERT_TRUE(result) << c.name;
    EXPECT_TRUE(acted) << c.name;
    EXPECT_EQ(result->outcome.index(), c.index) << c.name;
    std::size_t settled = 0;
    // Reads what has already arrived without waiting, so a missing reply shows up as a wrong count
    // and not as a hang.
    while (auto reply = replies.try_receive()) {
      EXPECT_TRUE(reply->ok);
      // A text result reaches the script as JSON, hence the quotes inside the string.
      EXPECT_EQ(reply->payload, "\"slept\"");
      ++settled;
    }
    EXPECT_EQ(settled, c.replies) << c.name;
    // The calls are recorded as ok even in the cases where the run ended before their reply was
    // sent.
    for (const CallRecord& record : host->calls().records()) EXPECT_EQ(record.status, CallStatus::ok) << c.name;
  }
}

// The same order when what is ready wakes the loop: the script's Done is
// sent as a tool ends, so the message wakes the waiting loop first, while
// the call's end is on its way. The call is still settled before the Done.
TEST(HostLoop, ACallThatEndsAsTheMessageArrivesIsSettledFirst) {
  testing::TestLoop loop;
  auto [messages, message_receiver] = channel<VmMessage>(kScriptMessageCapacity);
  auto [reply_sender, replies] = unbounded_channel<HostReply>();
  ScriptThread thread(std::move(reply_sender), std::move(message_receiver), std::make_shared<std::atomic<bool>>());
  // The tool gets a sender of its own, so Done can be sent from inside the running call.
  auto sender = std::make_shared<Sender<VmMessage>>(messages);
  auto ender = std::make_shared<FakeTool>(FakeTool::Options{
      .name = "t", .run = [sender](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
        // By the time the sleep is over, the loop is already waiting, so it is the message that
        // wakes it.
        co_await sleep_for(std::chrono::seconds(1));
        (void)sender->send_blocking(Done{"[]", "1"});
        // Returned after Done was sent, which puts the end of the call behind the message.
        co_return agent::tool_result_text("ended");
      }});
  ASSERT_TRUE(messages.send_blocking(Call{1, "t", "{}"}).ok());
  tools::BuiltinToolInvoker invoker;
  CancellationToken abort;
  auto host = std::make_shared<ScriptHost>(std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{ender}),
                                           std::vector<std::shared_ptr<const HostFunction>>{}, 8, "r", invoker,
                                           agent::no_tool_updates(), abort);
  host->know(ender);
  auto result = loop.run(run_host_loop(host, std::move(thread), std::chrono::seconds(3), abort));
  EXPECT_EQ(result.outcome.index(), 0u);
  // Had the loop taken Done first, it would have ended without answering the call and nothing
  // would be here.
  auto reply = replies.try_receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, "\"ended\"");
}

// A stand-in script thread that sent the given messages and then ended.
HostLoopResult run_loop_over(std::vector<VmMessage> sent, std::vector<HostReply>& replies_out,
                             std::shared_ptr<ScriptHost>& host_out) {
  testing::TestLoop loop;
  auto [messages, message_receiver] = channel<VmMessage>(kScriptMessageCapacity);
  auto [reply_sender, replies] = unbounded_channel<HostReply>();
  ScriptThread thread(std::move(reply_sender), std::move(message_receiver), std::make_shared<std::atomic<bool>>());
  // Nothing receives until the loop runs further down, so the messages given must fit into the
  // channel's capacity.
  for (VmMessage& message : sent) EXPECT_TRUE(messages.send_blocking(std::move(message)).ok());
  // With the last sender gone the channel closes, and the loop sees that once the queued messages
  // are used up.
  messages = Sender<VmMessage>();  // the thread has ended
  tools::BuiltinToolInvoker invoker;
  CancellationToken abort;
  host_out = std::make_shared<ScriptHost>(std::make_shared<FixedHost>(std::vector<std::shared_ptr<const agent::Tool>>{}),
                                          std::vector<std::shared_ptr<const HostFunction>>{}, 8, "r", invoker,
                                          agent::no_tool_updates(), abort);
  auto result = loop.run(run_host_loop(host_out, std::move(thread), std::chrono::seconds(3), abort));
  while (auto reply = replies.try_receive()) replies_out.push_back(std::move(*reply));
  return result;
}

// Output that arrived before the thread ended is kept beside the Broken outcome.
TEST(HostLoop, AThreadThatEndsWithoutAReportIsBroken) {
  std::vector<HostReply> replies;
  std::shared_ptr<ScriptHost> host;
  HostLoopResult result = run_loop_over({Text{"partial"}}, replies, host);
  const auto* broken = std::get_if<run_outcome::Broken>(&result.outcome);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->message, "the script's thread ended without a result");
  EXPECT_EQ(result.output, (std::vector<OutputItem>{OutputText{"partial"}}));
}

TEST(HostLoop, UnreadableArgumentsAreRefusedAtOnceWithoutARecord) {
  std::vector<HostReply> replies;
  std::shared_ptr<ScriptHost> host;
  // The first text is no complete JSON. The second is one byte over the limit and, being blank,
  // would not parse either, so its message shows that the size is checked first. The host has no
  // tools here, so the arguments are also judged before the tool's name. Done then ends the loop.
  run_loop_over({Call{1, "read", "{"}, Call{2, "read", std::string(kMaxArgumentBytes + 1, ' ')}, Done{"[]", {}}},
                replies, host);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_TRUE(replies[0].payload->starts_with("The arguments of read could not be read: ")) << *replies[0].payload;
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[1].payload, "The arguments of read are over 8 MB");
  EXPECT_TRUE(host->calls().records().empty());
}

TEST(ScriptResult, StoreWrites) {
  auto store = std::make_shared<MemoryStore>();
  auto saved = run({}, "store('k', {a: 1}); return 2", {}, store);
  ASSERT_TRUE(saved.ok());
  // Values are handed to the store as compact JSON text, without the space in the script's
  // literal.
  EXPECT_EQ(store->values.at("k"), R"({"a":1})");
  EXPECT_EQ(texts(*saved).back(), "2");

  auto none = run({}, "return 3", {}, store);
  EXPECT_EQ(store->saves, 1);  // empty writes never call save

  store->refuse = true;
  // The script itself succeeds, but the failed save turns the run into an error and the returned 4
  // is not shown.
  auto refused = run({}, "store('k', 5); return 4", {}, store);
  ASSERT_TRUE(refused.ok());
  EXPECT_TRUE(texts(*refused)[0].starts_with("Script failed"));
  EXPECT_EQ(texts(*refused).back(),
            "Script error:\nIts store() writes were not saved: the disk is full\n\nNo tool calls were made.");
  EXPECT_TRUE(refused->is_error);

  // Writes the host's check refuses: the value is dropped.
  auto big = std::make_shared<MemoryStore>();
  big->values["k1"] = "\"" + std::string(600000, 'a') + "\"";
  // The 250000 characters alone would stay below the 262144 in the message, so the check must
  // count more than one for an é.
  auto too_big = run({}, "store('k2', 'é'.repeat(250000)); return 'lost'", {}, big);
  ASSERT_TRUE(too_big.ok());
  auto parts = texts(*too_big);
  EXPECT_EQ(std::count(parts.begin(), parts.end(), "lost"), 0);
  EXPECT_NE(parts.back().find("Its store() writes were not saved: the value of \"k2\" is over 262144 characters of JSON"),
            std::string::npos)
      << parts.back().substr(0, 300);
  // The check comes before the store is asked, so save is not called.
  EXPECT_EQ(big->saves, 0);
}

TEST(ScriptImages, OutputParts) {
  // The unreadable image is replaced by a text in its own place, so four items give four parts in
  // the same order.
  std::vector<agent::ContentPart> parts =
      output_parts({OutputText{"a"}, OutputImage{std::string(kTinyPng)}, OutputImage{"***"}, OutputText{"b"}});
  ASSERT_EQ(parts.size(), 4u);
  const auto* image = std::get_if<agent::ImagePart>(&parts[1]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->data.view(), kTinyPng);
  EXPECT_EQ(image->mime_type.view(), "image/png");
  EXPECT_EQ(std::get<agent::TextPart>(parts[2]).text.view(), "[An image was left out: its data is not base64]");
}

TEST(ScriptImages, AConvertedImageComesAfterItsNote) {
  // A bitmap cannot be passed on as it is: the part that comes out must be PNG or JPEG, with a
  // text before it.
  std::string bmp = testing::bmp_bytes(testing::pattern_image(3000, 40));
  std::vector<agent::ContentPart> parts = output_parts(
      {OutputImage{encode_base64(std::string_view(bmp))}});
  ASSERT_EQ(parts.size(), 2u);
  const auto* note = std::get_if<agent::TextPart>(&parts[0]);
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->text.view().empty());
  const auto* image = std::get_if<agent::ImagePart>(&parts[1]);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->mime_type.view() == "image/png" || image->mime_type.view() == "image/jpeg");
}

TEST(ScriptImages, DecodingIsStrictBase64) {
  // RFC 4648's vectors decode (then the intake refuses what is no image).
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}};
  for (const auto& [text, bytes] : vectors) {
    // Sound base64 fails here too, but for another reason, because the decoded bytes are no image.
    // The test therefore compares the message and not just the failure.
    auto decoded = decode_image_base64(text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_NE(decoded.error().full_text(), "its data is not base64") << text;
    // The decoder under it gives the vector's bytes, which encode back.
    auto raw = decode_base64(text, Base64::standard);
    ASSERT_TRUE(raw) << text;
    EXPECT_EQ(std::string(raw->begin(), raw->end()), bytes);
    EXPECT_EQ(encode_base64(bytes), text);
  }
  // In turn: one padding sign missing, leftover bits that are not zero (h is 33, whose low four
  // bits are 0001), a sign outside the alphabet, a space inside, and no padding at all.
  for (std::string_view text : {"Zg=", "Zh==", "Zm9v!", "Zm 9v", "Zm9vYg"}) {
    auto decoded = decode_image_base64(text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().full_text(), "its data is not base64") << text;
  }
}

TEST(ScriptResult, ImagesFollowTheCutText) {
  // The options line lowers the limit to one token, so the text is cut. The image then comes last,
  // although the script wrote z after it.
  auto output = run({}, std::string("// @options: {\"max_output_tokens\": 1}\n") + "text('abcdefghij'); image('data:image/png;base64," +
                            std::string(kTinyPng) + "'); text('z');");
  ASSERT_TRUE(output.ok());
  ASSERT_EQ(output->content.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<agent::ImagePart>(output->content[2]));
  // Cutting the text writes the full output to a file, which this test has to remove itself.
  std::string path = output->details.get().find("full_output_path")->as_string();
  std::filesystem::remove(path);
}

TEST(ScriptResult, FullOutputNamesAreVersion4Uuids) {
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    // With a limit of zero even a single x is cut, so both runs write a file and have a name to
    // compare.
    auto output = run({}, "// @options: {\"max_output_tokens\": 0}\ntext('x');");
    ASSERT_TRUE(output.ok());
    std::string path = output->details.get().find("full_output_path")->as_string();
    names.push_back(std::filesystem::path(path).filename().string());
    std::filesystem::remove(path);
  }
  EXPECT_NE(names[0], names[1]);
  // Python's uuid module serves as an independent judge. It accepts several spellings of a UUID,
  // so the script also compares the name with str(u), which allows just the lower-case form with
  // hyphens. The slice takes off the prefix and the four characters of .txt.
  auto checked = testing::run_python_oracle(
      "import sys, uuid\n"
      "for name in open(sys.argv[1]).read().split():\n"
      "    assert name.startswith('zelto-codemode-') and name.endswith('.txt'), name\n"
      "    u = uuid.UUID(name[len('zelto-codemode-'):-4])\n"
      "    assert u.version == 4 and u.variant == uuid.RFC_4122, name\n"
      "    assert str(u) == name[len('zelto-codemode-'):-4]\n"
      "print('ok')\n",
      names[0] + "\n" + names[1]);
  ASSERT_TRUE(checked.ok()) << checked.error().full_text();
  EXPECT_EQ(*checked, "ok\n");
}

}  // namespace
}  // namespace zelto::codemode
