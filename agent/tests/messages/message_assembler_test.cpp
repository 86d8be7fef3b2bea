/*
 * Drives the assembler that folds a provider's stream events into one assistant message. A test
 * feeds events through apply in order, may read the message or the cut flag in between, and ends
 * with finish, which consumes the assembler and settles open tool arguments and the stop reason.
 * The tests cover events that arrive out of place, streams that end early, stall or are cancelled,
 * the size and depth bounds, and snapshots taken while text still grows. Content indexes from the
 * stream are treated as hints, since they may name a part that does not exist.
 */
#include "agent/src/messages/message_assembler.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/src/messages/reply_bounds.hpp"
#include "base/src/json/parse.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "agent/tests/support/message_printers.hpp"

namespace zelto::agent {
namespace {

namespace ev = assistant_event;

// Dereferences the parse result unchecked, so the text must be valid JSON; a typing mistake in a
// test script fails here and not in the assembler.
json::Value object(const char* text) { return *json::parse(text); }

// The default of {} is what a call without argument text ends with, and also what malformed or
// non-object arguments are reduced to.
ToolCall tool_call(const char* id, const char* arguments = "{}") {
  return ToolCall{id, "read", object(arguments)};
}

// Each field set here differs from its default, so a Done event that copied just part of the usage
// would be noticed. The total is 10 + 20 + 3 + 4 = 37; the 5 reasoning tokens are not added on
// top.
Usage sample_usage() {
  Usage usage;
  usage.input = 10;
  usage.output = 20;
  usage.cache_read = 3;
  usage.cache_write = 4;
  usage.total_tokens = 37;
  usage.reasoning_tokens = 5;
  usage.cost = {0.1, 0.2, 0.03, 0.04, 0.37};
  return usage;
}

// Holds what an event script can influence; provider, model and timestamp are supplied by the loop
// below. The defaults describe a normal end, so a row spells out just what departs from it.
struct Expected {
  std::vector<AssistantPart> content;
  StopReason stop_reason = StopReason::Stop;
  std::optional<std::string> error_message;
  Usage usage;
};

TEST(MessageAssembler, FoldsEventScriptsIntoOneMessage) {
  const ev::Done done{StopReason::Stop, {}};
  const SharedJson block = object(R"({"type":"web_search_tool_result","id":"s1"})");
  // With n parts present, an index below n names an existing part and a larger one appends at n.
  // The piece is then stored under its original index, so it is lost if that index still names
  // nothing. Take TextStart{0}, TextDelta{3, "x"}, TextDelta{1, "y"}: the second event appends an
  // empty part at 1 and drops "x", and the third finds that part and fills in "y".
  struct Case {
    const char* name;
    // Argument deltas are collected as raw text per content index, because a chunk can break
    // inside a key, as {"pa and th":"a"} do. The text is parsed at ToolCallEnd or, if still open,
    // in finish, and a cut text is completed: {"b":[2 becomes {"b":[2]}. A second ToolCallStart at
    // a taken index adds no part but still clears the text, so the first call, t1, ends up with
    // {"b":2}.
    std::vector<AssistantEvent> events;
    // Handed to finish, where it matters if the stream brought neither Done nor Error: true ends
    // the reply as Aborted, false as Error, each with its own text. After a Done it changes
    // nothing.
    bool aborted;
    // A Done with Stop turns into ToolUse when the content holds a tool call, while Length and
    // Error are kept as received. ToolUse without a call is kept too.
    Expected expected;
  } cases[] = {
      {"text in two deltas",
       {ev::Start{}, ev::TextStart{0}, ev::TextDelta{0, "A"}, ev::TextDelta{0, "B"}, ev::TextEnd{0}, done},
       false, {{TextPart{"AB"}}}},
      {"a delta without a start places the part",
       {ev::TextDelta{0, "A"}, done}, false, {{TextPart{"A"}}}},
      {"a second start at the same index keeps one part",
       {ev::TextStart{0}, ev::TextStart{0}, done}, false, {{TextPart{""}}}},
      {"a delta beyond the end appends an empty part and drops the text",
       {ev::TextDelta{5, "lost"}, done}, false, {{TextPart{""}}}},
      {"placement at i >= n appends at n",
       {ev::TextStart{0}, ev::TextDelta{3, "x"}, ev::TextDelta{1, "y"}, done}, false,
       {{TextPart{""}, TextPart{"y"}}}},
      {"a thinking delta on a text part changes nothing",
       {ev::TextStart{0}, ev::ThinkingDelta{0, "t"}, ev::ThinkingSignature{0, "s"}, done}, false,
       {{TextPart{""}}}},
      {"thinking with the last of two signatures",
       {ev::ThinkingStart{0}, ev::ThinkingDelta{0, "hm"}, ev::ThinkingSignature{0, "s1"},
        ev::ThinkingSignature{0, "s2"}, ev::ThinkingEnd{0}, done},
       false, {{ThinkingPart{"hm", SharedText("s2")}}}},
      {"a signature without a start places the thinking part",
       {ev::ThinkingSignature{0, "s"}, done}, false, {{ThinkingPart{"", SharedText("s")}}}},
      {"arguments split inside a key, after a text part",
       {ev::TextStart{0}, ev::TextDelta{0, "hi"}, ev::ToolCallStart{1, "t1", "read"},
        ev::ToolCallDelta{1, R"({"pa)"}, ev::ToolCallDelta{1, R"(th":"a"})"}, ev::ToolCallEnd{1}, done},
       false, {{TextPart{"hi"}, tool_call("t1", R"({"path":"a"})")}, StopReason::ToolUse}},
      {"a cut stream parses what arrived",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallDelta{0, R"({"path":"a","content":"hel)"}}, false,
       {{tool_call("t1", R"({"content":"hel","path":"a"})")}, StopReason::Error, std::string(stream_ended_early_text)}},
      {"the same stream cancelled",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallDelta{0, R"({"path":"a","content":"hel)"}}, true,
       {{tool_call("t1", R"({"content":"hel","path":"a"})")}, StopReason::Aborted, std::string(request_aborted_text)}},
      {"no events at all", {}, false, {{}, StopReason::Error, std::string(stream_ended_early_text)}},
      {"Length stays Length with tool calls",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallEnd{0}, ev::Done{StopReason::Length, {}}}, false,
       {{tool_call("t1")}, StopReason::Length}},
      {"ToolUse without calls stays ToolUse",
       {ev::TextDelta{0, "x"}, ev::Done{StopReason::ToolUse, {}}}, false,
       {{TextPart{"x"}}, StopReason::ToolUse}},
      {"a failure stays a failure with tool calls",
       {ev::ToolCallStart{0, "t1", "read"}, ev::Error{StreamErrorReason::Error, "overloaded"}}, false,
       {{tool_call("t1")}, StopReason::Error, "overloaded"}},
      {"a call placed at n whose end names i finds no call there",
       {ev::TextStart{0}, ev::ToolCallStart{3, "t1", "read"}, ev::ToolCallDelta{3, R"({"a":1})"},
        ev::ToolCallEnd{3}, done},
       false, {{TextPart{""}, tool_call("t1")}, StopReason::ToolUse}},
      {"a start resets the text even when its part was not added",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallDelta{0, R"({"a":1})"},
        ev::ToolCallStart{0, "t2", "write"}, ev::ToolCallDelta{0, R"({"b":2})"}, ev::ToolCallEnd{0}, done},
       false, {{tool_call("t1", R"({"b":2})")}, StopReason::ToolUse}},
      {"a delta without a start still collects",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallEnd{0}, ev::ToolCallDelta{0, R"({"late":true})"}, done},
       false, {{tool_call("t1", R"({"late":true})")}, StopReason::ToolUse}},
      {"malformed arguments give {}",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallDelta{0, "not json"}, ev::ToolCallEnd{0}, done},
       false, {{tool_call("t1")}, StopReason::ToolUse}},
      {"arguments that are not an object give {}",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallDelta{0, "[1,2]"}, ev::ToolCallEnd{0}, done},
       false, {{tool_call("t1")}, StopReason::ToolUse}},
      {"arguments for a text part are dropped",
       {ev::TextStart{0}, ev::ToolCallDelta{0, R"({"a":1})"}, ev::ToolCallEnd{0}, done}, false,
       {{TextPart{""}}}},
      {"finishing parses every open argument text",
       {ev::ToolCallStart{0, "t1", "read"}, ev::ToolCallDelta{0, R"({"a":1})"},
        ev::ToolCallStart{1, "t2", "read"}, ev::ToolCallDelta{1, R"({"b":[2)"}, done},
       false, {{tool_call("t1", R"({"a":1})"), tool_call("t2", R"({"b":[2]})")}, StopReason::ToolUse}},
      {"a server block at i < n replaces any part",
       {ev::ThinkingStart{0}, ev::ThinkingDelta{0, "t"}, ev::TextStart{1}, ev::ServerBlock{0, block},
        ev::ServerBlock{1, block}, done},
       false, {{ServerBlockPart{block}, ServerBlockPart{block}}}},
      {"a server block beyond the end is appended",
       {ev::TextStart{0}, ev::ServerBlock{7, block}, done}, false,
       {{TextPart{""}, ServerBlockPart{block}}}},
      {"moments change nothing",
       {ev::Start{}, ev::ServerToolStart{"s1", "web_search", "zelto"},
        ev::ServerToolEnd{"s1", "web_search", "zelto", "3 results"}, ev::TextEnd{4}, ev::ThinkingEnd{2}, done},
       false, {{}}},
      {"Done sets the whole usage and the stop reason",
       {ev::TextDelta{0, "x"}, ev::Done{StopReason::Length, sample_usage()}}, false,
       {{TextPart{"x"}}, StopReason::Length, std::nullopt, sample_usage()}},
      {"Error leaves usage alone and replaces the error text",
       {ev::Done{StopReason::Stop, sample_usage()}, ev::Error{StreamErrorReason::Error, "first"},
        ev::Error{StreamErrorReason::Error, "second"}},
       false, {{}, StopReason::Error, "second", sample_usage()}},
      {"events after Done still apply",
       {ev::TextDelta{0, "a"}, done, ev::TextDelta{0, "b"}, ev::TextDelta{1, "c"}}, false,
       {{TextPart{"ab"}, TextPart{"c"}}}},
      {"a received Error is never overwritten by finishing",
       {ev::TextDelta{0, "partial"}, ev::Error{StreamErrorReason::Aborted, "Stopped by the user"}}, false,
       {{TextPart{"partial"}}, StopReason::Aborted, "Stopped by the user"}},
      {"Done before the cancel keeps Done's reason",
       {ev::TextDelta{0, "all"}, done}, true, {{TextPart{"all"}}}},
  };
  testing::ManualClock clock;
  for (const Case& c : cases) {
    MessageAssembler assembler("anthropic", "claude", clock);
    // The loop does not stop at Done or Error, because later events still apply: text may grow,
    // and a second Error replaces the text of the first.
    for (const AssistantEvent& event : c.events) assembler.apply(event);
    // finish takes an rvalue, so the assembler is spent afterwards; each script therefore gets a
    // new one.
    const AssistantMessage message = std::move(assembler).finish(c.aborted);

    // The clock is not advanced between the two constructions, so both messages carry the same
    // timestamp and the comparison can cover the whole message.
    AssistantMessage expected = new_assistant_message("anthropic", "claude", clock);
    expected.content = c.expected.content;
    expected.stop_reason = c.expected.stop_reason;
    // Set only when the row names a text, since an empty error text and an absent one compare
    // unequal.
    if (c.expected.error_message) expected.error_message = SharedText(*c.expected.error_message);
    expected.usage = c.expected.usage;
    EXPECT_EQ(message, expected) << c.name;
    EXPECT_EQ(message.content.size(), expected.content.size()) << c.name;
  }
}

TEST(MessageAssembler, LogsDroppedPiecesAtDebug) {
  // Must be in place before the first apply, as dropped pieces are reported while events are being
  // handled. It asks for debug level on the stream target.
  testing::LogCapture capture("zelto_agent::stream=debug");
  testing::ManualClock clock;
  MessageAssembler assembler("anthropic", "claude", clock);
  assembler.apply(ev::TextDelta{0, "kept"});
  // Index 5 lies past the single part, so an empty part is appended first and the text is dropped
  // after that. This is why the log line reports two parts although one was there before.
  assembler.apply(ev::TextDelta{5, "lost"});
  // Part 0 holds text, so these arguments have no call to go to and are reported as dropped.
  assembler.apply(ev::ToolCallDelta{0, "{}"});
  // No ToolCallEnd was sent, and finish is what settles argument text still open, so the log is
  // read after it.
  std::move(assembler).finish(false);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("dropping streamed piece that fits no part piece=text content_index=5 parts=2"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("piece=arguments content_index=0 parts=2"), std::string::npos) << lines[1];
}

// A model decides how much it sends: past the bounds the reply is cut or the
// call refused, and nothing it sent past them is kept.
TEST(MessageAssembler, HoldsTheReplyAndEachCallToTheirBounds) {
  // Each chunk is 65536 bytes. Dividing the reply bound by this size rounds down, so that many
  // chunks fit and one more goes past the bound, which is what the last row uses.
  const std::string chunk(64 << 10, 'x');
  // The brackets alone reach the depth bound exactly; the object wrapped around them in too_deep
  // adds the one level that exceeds it.
  const std::string nested = std::string(kMaxToolArgumentDepth, '[') + std::string(kMaxToolArgumentDepth, ']');
  const std::string too_deep = "{\"path\":" + nested + "}";
  // A depth count has to skip string contents, or these 1000 brackets would be taken for nesting
  // and a harmless call refused.
  const std::string deep_in_a_string = "{\"path\":\"" + std::string(1000, '[') + "\"}";
  // The filler alone is as long as the bound, and the key, quotes and braces add 14 bytes, so the
  // whole is 14 over.
  const std::string big_string = "{\"content\":\"" + std::string(kMaxToolArgumentBytes, 'a') + "\"}";
  // With 20 bytes less filler and the same 14 bytes around it, the text ends 6 bytes under the
  // bound.
  const std::string fitting_string = "{\"content\":\"" + std::string(kMaxToolArgumentBytes - 20, 'a') + "\"}";
  struct Case {
    const char* name;
    std::vector<std::string> argument_deltas;  // one tool call's, when not empty
    std::size_t text_chunks;                    // 64 KiB text deltas
    // The refusal belongs to one call and leaves the reply running, whereas a cut ends the whole
    // reply. The last row expects both, as its single call outgrows its own bound and then the
    // reply's.
    std::optional<std::string_view> refusal;
    bool cut;
  } cases[] = {
      {"text up to the bound is kept", {}, kMaxReplyBytes / chunk.size(), std::nullopt, false},
      {"text past the bound cuts the reply", {}, kMaxReplyBytes / chunk.size() + 100, std::nullopt, true},
      {"arguments nesting deeper than the bound are refused", {too_deep}, 0, kToolArgumentsTooDeepText, false},
      {"brackets inside a string are not nesting", {deep_in_a_string}, 0, std::nullopt, false},
      {"arguments past the call's bound are refused", {big_string.substr(0, 100), big_string.substr(100)}, 0,
       kToolArgumentsTooLargeText, false},
      {"arguments just under the call's bound run", {fitting_string}, 0, std::nullopt, false},
      {"arguments past the reply's bound cut it",
       std::vector<std::string>(kMaxReplyBytes / chunk.size() + 1, chunk), 0, kToolArgumentsTooLargeText, true},
  };
  testing::ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageAssembler assembler("anthropic", "claude", clock);
    for (std::size_t i = 0; i < c.text_chunks; ++i) assembler.apply(ev::TextDelta{0, chunk});
    // Text deltas occupy part 0 when there are any, so a call would come after them at 1.
    const std::size_t call_index = c.text_chunks > 0 ? 1 : 0;
    if (!c.argument_deltas.empty()) {
      assembler.apply(ev::ToolCallStart{call_index, "c1", "write"});
      for (const std::string& delta : c.argument_deltas) assembler.apply(ev::ToolCallDelta{call_index, delta});
    }
    // Has to be read before finish, which consumes the assembler.
    EXPECT_EQ(assembler.cut(), c.cut);
    // Without a Done, finish would report a stream that ended early, and the uncut rows expect no
    // error. A cut reply gets none, so its error must come from the cut itself.
    if (!c.cut) assembler.apply(ev::Done{StopReason::ToolUse, {}});
    const AssistantMessage message = std::move(assembler).finish(false);
    // Holds for cut and uncut replies alike; how much text a cut reply keeps below the bound is
    // left open.
    EXPECT_LE(assistant_text(message).size(), kMaxReplyBytes);
    if (c.cut) {
      EXPECT_EQ(message.stop_reason, StopReason::Error);
      EXPECT_EQ(message.error_message, SharedText(kReplyTooLongText));
    } else {
      EXPECT_EQ(message.error_message, std::nullopt);
      EXPECT_EQ(assistant_text(message).size(), c.text_chunks * chunk.size());
    }
    if (c.argument_deltas.empty()) continue;
    // Fatal, because the next line indexes the call's part.
    ASSERT_EQ(message.content.size(), call_index + 1);
    const auto& call = std::get<ToolCall>(message.content[call_index]);
    // A refused call stays in the content with the refusal text and empty arguments, so the
    // oversized or too deep input is not kept.
    if (c.refusal) {
      EXPECT_EQ(call.refusal, SharedText(*c.refusal));
      EXPECT_EQ(call.arguments.get(), json::Value(json::Object{}));
    } else {
      EXPECT_EQ(call.refusal, std::nullopt);
      EXPECT_TRUE(call.arguments.get().is_object());
      // Malformed arguments would also give {}, so a non-empty object is what shows that the text
      // was parsed.
      EXPECT_NE(call.arguments.get(), json::Value(json::Object{}));
    }
  }
}

TEST(MessageAssembler, AStalledStreamFailsWithItsTextUnlessItEnded) {
  testing::ManualClock clock;
  MessageAssembler stalled("anthropic", "claude", clock);
  stalled.apply(ev::TextDelta{0, "half"});
  // Records the stall as the failure, so finish(false) keeps this text and does not report an
  // early end. The text received so far stays in the message.
  stalled.end_stalled();
  const AssistantMessage failed = std::move(stalled).finish(false);
  EXPECT_EQ(failed.stop_reason, StopReason::Error);
  EXPECT_EQ(failed.error_message, SharedText(kReplyStalledText));
  EXPECT_EQ(assistant_text(failed), "half");

  MessageAssembler ended("anthropic", "claude", clock);
  ended.apply(ev::Done{StopReason::Stop, {}});
  // Done has already settled the reply, so a stall noticed afterwards must not turn it into a
  // failure.
  ended.end_stalled();
  EXPECT_EQ(std::move(ended).finish(false).error_message, std::nullopt);
}

// Snapshots taken between events keep what they saw while the text grows.
TEST(MessageAssembler, SnapshotsAreIndependentCopies) {
  testing::ManualClock clock;
  MessageAssembler assembler("anthropic", "claude", clock);
  std::vector<AssistantMessage> snapshots;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string delta = "piece " + std::to_string(i) + " ";
    assembler.apply(ev::TextDelta{0, delta});
    expected += delta;
    // Copies the message while the assembler goes on appending to the same text part, so all 200
    // snapshots are alive during the later growth.
    snapshots.push_back(assembler.message());
  }
  const AssistantMessage final_message = std::move(assembler).finish(false);
  EXPECT_EQ(assistant_text(final_message), expected);
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    seen += "piece " + std::to_string(i) + " ";
    // Compared after the last append and finish, so a write that reached the bytes of an earlier
    // snapshot would show up here. Snapshot i must hold exactly the pieces 0 to i.
    EXPECT_EQ(assistant_text(snapshots[i]), seen);
  }
}

}  // namespace
}  // namespace zelto::agent
