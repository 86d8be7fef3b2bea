/*
 * Tests how a message history is rewritten before it goes to one provider and model. The builders
 * make small messages with fixed timestamps, and check runs tables of them through the transform,
 * comparing each resulting entry and the index of the input message it came from. The tables cover
 * replies from other models, the pairing of tool calls with results, and images for a model that
 * takes none. Further tests cover the limits on images in one request, the sharing of image data
 * and the time on supplied results.
 */
#include "agent/src/providers/message_transform.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/src/messages/tool_id.hpp"
#include "base/tests/support/manual_clock.hpp"

namespace zelto::agent {
namespace {

// The wall time of a fresh manual clock, which stamps synthetic results.
constexpr TimestampMs kMessageTime = 1'700'000'000'000;

// Message builders that keep the tables readable.
ContentPart text(std::string_view t) { return TextPart{SharedText(t)}; }
// The size is the length of the stored text, which is the figure the limit tests below work with,
// not the size of a decoded picture.
ContentPart image(std::size_t bytes) { return ImagePart{SharedText(std::string(bytes, 'A')), "image/png"}; }
AssistantPart reply_text(std::string_view t) { return TextPart{SharedText(t)}; }
// A missing signature and an empty one are different inputs: nullopt leaves the member unset, ""
// sets it to an empty text. The transform must treat both as unusable.
AssistantPart thinking(std::string_view t, std::optional<std::string_view> signature = std::nullopt) {
  ThinkingPart part{SharedText(t), std::nullopt};
  if (signature) part.signature = SharedText(*signature);
  return part;
}
AssistantPart call(std::string_view id, std::string_view name = "read") {
  return ToolCall{SharedText(id), SharedText(name), json::Value(json::Object{})};
}
AssistantPart server_block() {
  json::Object block;
  block.set("type", "server_tool_use");
  return ServerBlockPart{json::Value(std::move(block))};
}

// The builders stamp users with 1, replies with 2, results with 3 and custom messages with 4.
// Messages are compared whole, so a transform that set a new time on a kept message would fail.
AgentMessage user(std::vector<ContentPart> content) { return UserMessage{std::move(content), 1}; }
AgentMessage user(std::string_view t) { return user({text(t)}); }
AgentMessage reply(std::string_view provider, std::string_view model, std::vector<AssistantPart> content,
                   StopReason stop = StopReason::Stop) {
  AssistantMessage message;
  message.content = std::move(content);
  message.provider = provider;
  message.model = model;
  message.stop_reason = stop;
  if (is_failed(stop)) message.error_message = SharedText("failed");
  message.timestamp = 2;
  return message;
}
// A reply of the receiving provider and model.
AgentMessage own(std::vector<AssistantPart> content, StopReason stop = StopReason::Stop) {
  return reply("anthropic", "claude-opus-5", std::move(content), stop);
}
// Differs from the target in both provider and model. Cases where just one of them differs call
// reply directly.
AgentMessage foreign(std::vector<AssistantPart> content) {
  return reply("openai", "gpt-6", std::move(content));
}
AgentMessage result(std::string_view id, std::vector<ContentPart> content = {text("ok")}) {
  ToolResultMessage message;
  message.tool_call_id = id;
  message.tool_name = "read";
  message.content = std::move(content);
  message.timestamp = 3;
  return message;
}
// The result the transform must supply for a call that has none: an error with a fixed text and
// the name of the call. Its time is the start of the manual clock, which check does not advance.
AgentMessage synthetic(std::string_view id, std::string_view name = "read") {
  ToolResultMessage message;
  message.tool_call_id = id;
  message.tool_name = name;
  message.content = {text("No result provided")};
  message.is_error = true;
  message.timestamp = kMessageTime;
  return message;
}
AgentMessage custom() { return CustomMessage{"note", json::Value("x"), 4}; }

// The third member renames tool call ids of foreign replies. With the null function of
// plain_target ids stay as they are. Both targets name the provider and model that own uses.
TransformTarget anthropic_target(bool images = true) {
  return {"anthropic", "claude-opus-5", sanitize_tool_id, images};
}
TransformTarget plain_target(bool images = true) { return {"anthropic", "claude-opus-5", nullptr, images}; }

struct Case {
  const char* name;
  std::vector<AgentMessage> input;
  TransformTarget target;
  // Each entry pairs a source, the index of the input message, with the message to send. Sources
  // skip the index of a dropped message and repeat for supplied results.
  std::vector<TransformEntry> expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The copy is compared after the run, to show that the transform leaves the caller's list
    // alone.
    const std::vector<AgentMessage> before = c.input;
    const testing::ManualClock clock;
    const auto entries = transform_messages_with_sources(c.input, c.target, clock);
    // The loop below indexes both lists, so a difference in length has to stop here. It also
    // leaves check, and later rows of the same table do not run.
    ASSERT_EQ(entries.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].source, c.expected[i].source) << c.name << " entry " << i;
      EXPECT_TRUE(entries[i].message == c.expected[i].message) << c.name << " entry " << i;
    }
    EXPECT_TRUE(c.input == before) << c.name << ": the input changed";
    // This variant takes no clock, so the time on its supplied results may differ from the
    // expected one; just the number of messages is compared.
    const auto plain = transform_messages_for_request(c.input, c.target);
    ASSERT_EQ(plain.size(), entries.size()) << c.name;
  }
}

// A reply counts as own only if provider and model both match. Otherwise its server blocks go and
// its thinking becomes plain text without the signature. A reply that loses all its parts this way
// stays in the list with empty content, as entry 2 of the server block case shows.
TEST(MessageTransform, RepliesFromOtherSources) {
  const auto long_id = std::string(70, 'x');
  // In the case of the earlier reply, the foreign call a:1 becomes a_1, and from then on each
  // result for a:1 is renamed too. Result 3 therefore answers the own call a_1. Own calls are not
  // renamed, so the last call stays a:1, its result turns into a_1 and answers nothing, and a
  // synthetic result for a:1 is supplied. The renaming is kept even if the reply that caused it
  // failed and was dropped.
  check({
      {"own thinking with a signature is kept, even empty",
       {own({thinking("", "sig"), reply_text("")})},
       plain_target(),
       {{0, own({thinking("", "sig"), reply_text("")})}}},
      {"own blank thinking without a usable signature is dropped",
       {own({thinking(" \n ", ""), thinking("\t"), thinking("kept"), reply_text("a")})},
       plain_target(),
       {{0, own({thinking("kept"), reply_text("a")})}}},
      {"foreign thinking: empty dropped, text kept untrimmed, signature dropped",
       {foreign({thinking("", "sig"), thinking(" why ", "sig")})},
       plain_target(),
       {{0, foreign({reply_text(" why ")})}}},
      {"a server block survives only the same provider and model",
       {own({server_block()}), reply("openai", "claude-opus-5", {server_block(), reply_text("b")}),
        reply("anthropic", "other", {server_block()})},
       plain_target(),
       {{0, own({server_block()})},
        {1, reply("openai", "claude-opus-5", {reply_text("b")})},
        {2, reply("anthropic", "other", {})}}},
      {"foreign call ids are normalised and their results follow",
       {foreign({call("call:1/x"), call(long_id)}), result("call:1/x"), result(long_id)},
       anthropic_target(),
       {{0, foreign({call("call_1_x"), call(std::string(64, 'x'))})},
        {1, result("call_1_x")},
        {2, result(std::string(64, 'x'))}}},
      {"a renaming of an earlier reply still holds for a later result",
       {foreign({call("a:1")}), result("a:1"), own({call("a_1")}), result("a:1"), own({call("a:1")}),
        result("a:1")},
       anthropic_target(),
       {{0, foreign({call("a_1")})},
        {1, result("a_1")},
        {2, own({call("a_1")})},
        {3, result("a_1")},
        {4, own({call("a:1")})},
        {4, synthetic("a:1")}}},
      {"a failed reply's renaming holds for a later result",
       {reply("openai", "gpt-6", {call("a:1")}, StopReason::Error), own({call("a_1")}), result("a:1")},
       anthropic_target(),
       {{1, own({call("a_1")})}, {2, result("a_1")}}},
      {"own call ids stay",
       {own({call("call:1")}), result("call:1")},
       anthropic_target(),
       {{0, own({call("call:1")})}, {1, result("call:1")}}},
      {"without a normaliser ids stay",
       {foreign({call("call:1/x")}), result("call:1/x")},
       plain_target(),
       {{0, foreign({call("call:1/x")})}, {1, result("call:1/x")}}},
      {"custom messages are dropped",
       {user("a"), custom(), user("b")},
       plain_target(),
       {{0, user("a")}, {2, user("b")}}},
  });
}

// Just the calls of the latest reply are open. The next user message, the next reply or the end of
// the list closes them, and each call still unanswered then gets a synthetic result at that point.
// Failed and aborted replies open nothing and are left out.
TEST(MessageTransform, ToolResultsFollowTheirCalls) {
  check({
      {"a missing result is supplied before the next user message",
       {user("q"), own({call("A"), call("B", "ls")}), result("A"), user("next")},
       plain_target(),
       {{0, user("q")}, {1, own({call("A"), call("B", "ls")})}, {2, result("A")}, {2, synthetic("B", "ls")},
        {3, user("next")}}},
      {"the list grows while the results of many calls are supplied",
       {own({call("A"), call("B"), call("C"), call("D")})},
       plain_target(),
       {{0, own({call("A"), call("B"), call("C"), call("D")})}, {0, synthetic("A")}, {0, synthetic("B")},
        {0, synthetic("C")}, {0, synthetic("D")}}},
      {"a call at the end gets its result at the end",
       {user("q"), own({call("A")})},
       plain_target(),
       {{0, user("q")}, {1, own({call("A")})}, {1, synthetic("A")}}},
      {"the synthetic result takes the source of the entry before it",
       {user("q"), own({call("A")}), user("r")},
       plain_target(),
       {{0, user("q")}, {1, own({call("A")})}, {1, synthetic("A")}, {2, user("r")}}},
      {"a failed first reply leaves no result for its call",
       {own({call("A")}, StopReason::Error), user("r")},
       plain_target(),
       {{1, user("r")}}},
      {"an aborted reply and the result of its call are dropped",
       {user("q"), own({call("A")}, StopReason::Aborted), result("A"), user("r")},
       plain_target(),
       {{0, user("q")}, {3, user("r")}}},
      {"two replies in a row: the result comes between them",
       {own({call("A")}), own({reply_text("done")})},
       plain_target(),
       {{0, own({call("A")})}, {0, synthetic("A")}, {1, own({reply_text("done")})}}},
      {"results that answer no pending call are dropped",
       {user("q"), result("stray"), own({call("A")}), result("A"), result("A"), result("B"), user("r"),
        result("A")},
       plain_target(),
       {{0, user("q")}, {2, own({call("A")})}, {3, result("A")}, {6, user("r")}}},
      {"a result answers only the latest reply",
       {own({call("A")}), own({call("B")}), result("A"), result("B")},
       plain_target(),
       {{0, own({call("A")})}, {0, synthetic("A")}, {1, own({call("B")})}, {3, result("B")}}},
      {"an empty list stays empty", {}, plain_target(), {}},
  });
}

TEST(MessageTransform, ImagesForAModelWithoutImages) {
  // The notes are written out here rather than taken from the header, so a change of their wording
  // fails this test.
  const std::string_view user_note = "(image omitted: model does not support images)";
  const std::string_view tool_note = "(tool image omitted: model does not support images)";
  EXPECT_EQ(user_note.size(), 46u);
  EXPECT_EQ(tool_note.size(), 51u);
  // An image is replaced by the note unless the part before it in the new list is already that
  // note. So two images in a row give one note, and a text in between, such as b, makes the next
  // image add the note again.
  check({
      {"a run of images becomes one note",
       {user({text("a"), image(3), image(3), text("b")})},
       plain_target(false),
       {{0, user({text("a"), text(user_note), text("b")})}}},
      {"an image after the note itself adds nothing",
       {user({text(user_note), image(3), text("b"), image(3)})},
       plain_target(false),
       {{0, user({text(user_note), text("b"), text(user_note)})}}},
      {"tool results get their own note",
       {own({call("A")}), result("A", {image(3), image(3)})},
       plain_target(false),
       {{0, own({call("A")})}, {1, result("A", {text(tool_note)})}}},
  });
}

// One image per message makes the message index equal to the image index, which the order check in
// RequestImageLimits relies on.
std::vector<AgentMessage> image_messages(std::size_t count, std::size_t bytes) {
  std::vector<AgentMessage> messages;
  for (std::size_t i = 0; i < count; ++i) messages.push_back(user({image(bytes)}));
  return messages;
}

// Counts notes in user messages alone; tool results are passed over.
std::size_t replaced_images(const std::vector<TransformEntry>& entries) {
  std::size_t notes = 0;
  for (const auto& entry : entries)
    if (const auto* message = std::get_if<UserMessage>(&entry.message))
      for (const auto& part : message->content)
        if (const auto* t = std::get_if<TextPart>(&part); t && t->text == kOlderImageOmittedNote) ++notes;
  return notes;
}

// Above 20 images the oldest go in steps of 10 until at most 20 are left: 25 becomes 15, and 31
// becomes 21 and then 11. The data may also total at most 16 MiB: three of 10 MB make 30 MB, then
// 20 MB, and fit at 10 MB after two are gone, while two of 8 MiB meet the limit exactly. The last
// image stays even if it is too large alone.
TEST(MessageTransform, RequestImageLimits) {
  struct LimitCase {
    const char* name;
    std::size_t count, bytes, replaced;
  } cases[] = {
      {"25 images lose 10", 25, 1000, 10},
      {"31 images lose 20", 31, 1000, 20},
      {"20 images lose none", 20, 1000, 0},
      {"21 images lose 10", 21, 1000, 10},
      {"three of 10 MB lose two", 3, 10'000'000, 2},
      {"one of 20 MB is kept", 1, 20'000'000, 0},
      {"two of 8 MiB fit exactly", 2, 8 * 1024 * 1024, 0},
      {"no images", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto input = image_messages(c.count, c.bytes);
    const auto entries = transform_messages_with_sources(input, plain_target());
    EXPECT_EQ(replaced_images(entries), c.replaced) << c.name;
    // The oldest go first: every replaced message comes before every kept one.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& content = std::get<UserMessage>(entries[i].message).content;
      // Each message holds a single part, so a text part there means that its image was replaced.
      EXPECT_EQ(std::holds_alternative<TextPart>(content.at(0)), i < c.replaced) << c.name << " " << i;
    }
  }
}

TEST(MessageTransform, ReplacedImagesOfOneMessageMerge) {
  const std::string_view older = kOlderImageOmittedNote;
  std::vector<ContentPart> many{text("look")};
  // 25 images are over the limit, so the ten oldest go. They are neighbours in one message and
  // leave one note, followed by the 15 that stay.
  for (int i = 0; i < 25; ++i) many.push_back(image(10));
  std::vector<ContentPart> expected{text("look"), text(older)};
  for (int i = 0; i < 15; ++i) expected.push_back(image(10));
  check({
      {"ten oldest of one message become one note", {user(many)}, plain_target(), {{0, user(expected)}}},
  });

  // Tool-result images count and are replaced too; a note already in place
  // before the first replaced image is not repeated.
  std::vector<AgentMessage> input{own({call("A")}), result("A", {text(older), image(10), image(10)})};
  // The tool result comes first in the list, so its two images are the oldest of the 22.
  for (int i = 0; i < 20; ++i) input.push_back(user({image(10)}));
  const auto entries = transform_messages_with_sources(input, plain_target());
  EXPECT_TRUE(entries[1].message == result("A", {text(older)}));
  // 22 images: the 2 of the tool result and the 8 oldest user images go.
  EXPECT_TRUE(entries[2].message == user({text(older)}));
  // Entries 2 to 9 are the eight replaced user images; entry 10 is the first one kept.
  EXPECT_TRUE(entries[9].message == user({text(older)}));
  EXPECT_TRUE(entries[10].message == user({image(10)}));
}

TEST(MessageTransform, ImageDataIsSharedNotCopied) {
  // Three small images are under both limits. If one were replaced, std::get would throw below
  // instead of comparing data.
  const auto input = image_messages(3, 1000);
  const auto entries = transform_messages_with_sources(input, plain_target());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto& in = std::get<ImagePart>(std::get<UserMessage>(input[i]).content[0]);
    const auto& out = std::get<ImagePart>(std::get<UserMessage>(entries[i].message).content[0]);
    // Compares addresses, not contents: a copy would have equal contents too, but would double the
    // memory for large images.
    EXPECT_EQ(in.data.data(), out.data.data());
  }
}

TEST(MessageTransform, SyntheticResultsCarryTheTimeOfTheClock) {
  const std::vector<AgentMessage> input{own({call("A")})};
  testing::ManualClock clock;
  // Moves the clock off its start, so a result stamped with a fixed start time would fail: the
  // expected time is 1'700'000'001'500.
  clock.advance(std::chrono::milliseconds(1500));
  const auto entries = transform_messages_with_sources(input, plain_target(), clock);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(std::get<ToolResultMessage>(entries[1].message).timestamp, kMessageTime + 1500);
}

TEST(MessageTransform, ReplaceImagesWithNote) {
  // The first image becomes the first n, and the text n after it is kept, since existing texts are
  // not merged. The next two images follow a text equal to the note and add nothing.
  const std::vector<ContentPart> parts{image(1), text("n"), image(1), image(1), text("x")};
  const std::vector<ContentPart> expected{text("n"), text("n"), text("x")};
  EXPECT_TRUE(replace_images_with_note(parts, "n") == expected);
}

}  // namespace
}  // namespace zelto::agent
