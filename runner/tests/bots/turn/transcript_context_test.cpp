/*
 * Checks how stored chat messages become the message list a model receives. The ContextTest cases
 * fill a real store with messages from three bots and the user, build the context as bot b1 sees
 * it, and compare it with agent messages written out by hand. The TurnMessages cases need no app:
 * they pass hand-made messages to the steps that find reply boundaries, add notes, expand
 * compaction summaries and convert times. Stored times are seconds held as doubles while agent
 * timestamps are whole milliseconds, so a message stored at 2 is expected back at 2000.
 */
#include "runner/src/bots/turn/transcript_context.hpp"

#include <gtest/gtest.h>

#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/messages/custom_kinds.hpp"
#include "base/src/text/byte_size.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_attachment_files.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::turn {
namespace {

using agent::AgentMessage;
using testing::AppFixture;

agent::UserMessage user(std::vector<agent::ContentPart> parts, agent::TimestampMs timestamp) {
  return agent::UserMessage{std::move(parts), timestamp};
}
agent::UserMessage user(std::string_view text, agent::TimestampMs timestamp) {
  return user_text_message(text, timestamp);
}
agent::AssistantMessage said(std::string_view text, agent::TimestampMs timestamp) {
  agent::AssistantMessage message;
  message.content.push_back(agent::TextPart{text});
  message.timestamp = timestamp;
  return message;
}
// The ToolUse stop reason belongs to the expected form of a replayed call. Each call is paired in
// the expected list with a result of the same id, name and timestamp.
agent::AssistantMessage call(std::string_view id, std::string_view name, json::Value arguments,
                             agent::TimestampMs timestamp) {
  agent::AssistantMessage message;
  message.content.push_back(agent::ToolCall{id, name, std::move(arguments)});
  message.stop_reason = agent::StopReason::ToolUse;
  message.timestamp = timestamp;
  return message;
}
agent::ToolResultMessage result(std::string_view id, std::string_view name, std::string_view text, bool is_error,
                                agent::TimestampMs timestamp) {
  agent::ToolResultMessage message;
  message.tool_call_id = id;
  message.tool_name = name;
  message.content.push_back(agent::TextPart{text});
  message.is_error = is_error;
  message.timestamp = timestamp;
  return message;
}

// Builds a tool card in chat c1. With a run, message m09 gets the call id "call-m09"; without one
// the call id stays empty, and the context is then expected to use the message's own id, as it
// does for m11.
chat::Message tool_message(std::string_view id, std::string_view bot_id, std::string name, json::Value arguments,
                           std::optional<std::string> text, std::optional<chat::CommandRun> run, double at) {
  chat::Message message = testing::tool_card(id, "c1", bot_id, false, at);
  auto& body = std::get<chat::ToolBody>(message.body);
  body.name = std::move(name);
  body.call_id = run ? "call-" + std::string(id) : "";
  body.arguments = std::move(arguments);
  body.result = std::move(text);
  body.run = std::move(run);
  return message;
}

// The command is fixed because only the session, state and outcome decide whether the replayed
// result gains a note about the session's end.
chat::CommandRun run_in(std::string session, std::string state, std::optional<std::string> outcome) {
  chat::CommandRun run;
  run.session_id = std::move(session);
  run.command = "make";
  run.state = std::move(state);
  run.outcome = std::move(outcome);
  return run;
}

// Holds one chat with bots b1, b2 and b3, plus a routine owned by b1. The member chat is handed
// straight to the code under test, so a case can change its compaction records without storing the
// chat again.
struct ContextTest : ::testing::Test {
  ContextTest() {
    f.add_bot(AppFixture::sample_bot("b1", "Ada"));
    f.add_bot(AppFixture::sample_bot("b2", "Bea"));
    f.add_bot(AppFixture::sample_bot("b3", "Cy"));
    chat = AppFixture::sample_chat("c1", {"b1", "b2", "b3"});
    f.add_chat(chat);
    roster::Routine routine;
    routine.id = "r1";
    routine.bot_id = "b1";
    routine.name = "Brief";
    // The blanks and the line break around the prompt are there to be trimmed: the expected notice
    // reads "Task: Sum up the day]".
    routine.prompt = "  Sum up the day\n";
    f.app().roster.state.with_lock([&](roster::RosterState& state) { state.routines.push_back(routine); });
    // Copies the bot out of the roster, so this has to follow add_bot; a lookup that found nothing
    // would be dereferenced here.
    bot = *roster::find_bot(f.app(), "b1");
  }
  void put(const chat::Message& message) { testing::put_message(f.app().store, message); }
  // A limit of nullopt asks for the whole chat, while leaving the argument out applies
  // kTurnWindow. The "/w" is the directory that shows up in the attachment paths, as in
  // "/w/a.png".
  std::vector<AgentMessage> context(std::optional<std::uint64_t> limit = kTurnWindow) {
    return build_transcript_context(f.app(), files, chat, bot, "/w", limit);
  }
  AppFixture f;
  testing::FakeAttachmentFiles files;
  chat::Chat chat;
  roster::Bot bot;
};

TEST_F(ContextTest, ConvertsEveryKindOfMessage) {
  // Only the first "@ada" should gain an id. The later "@Ada" repeats the same bot, and "@bea2" is
  // not Bea although b2 is among the mentions, because the name runs on past "bea". The id "ghost"
  // belongs to no bot and changes nothing.
  chat::Message asked = testing::user_text("m01", "c1", "@ada please check @Ada and @bea2", 1.5);
  auto& asked_body = std::get<chat::TextBody>(asked.body);
  asked_body.mentions = {"b1", "ghost", "b2"};
  asked_body.attachments = {chat::Attachment{"att1", "a.png", "image/png", 2048, {}, {}},
                            chat::Attachment{"att2", "b.txt", "text/plain", 1572864, {}, {}}};
  // A failed copy leaves att2 with a note that gives its name and type but no size or path, since
  // there is no file in the workspace to point to.
  files.failing_copies = {"att2"};
  put(asked);
  put(testing::bot_text("m02", "c1", "b2", "Hi", 2));
  // The three handoffs cover each direction as b1 sees it: one addressed to b1 reads "[Message
  // from Bea]", one between two other bots names both, and b1's own handoff, m05, has no entry in
  // the expected list.
  chat::Message to_me = testing::handoff("m03", "c1", "b2", "do X", 3);
  std::get<chat::HandoffBody>(to_me.body).to = "b1";
  put(to_me);
  chat::Message between = testing::handoff("m04", "c1", "b2", "hmm", 4);
  std::get<chat::HandoffBody>(between.body).to = "b3";
  put(between);
  chat::Message mine = testing::handoff("m05", "c1", "b1", "yours", 5);
  std::get<chat::HandoffBody>(mine.body).to = "b2";
  put(mine);
  // A notice counts only when it carries a routine id. With r1 the text is built from the
  // routine's name and prompt; with the unknown id "gone" it falls back to the notice's own
  // trimmed text; without an id, m08 is left out.
  put(testing::system_notice("m06", "c1", "Brief", 6, "r1"));
  put(testing::system_notice("m07", "c1", " Old run ", 7, "gone"));
  put(testing::system_notice("m08", "c1", "Not a routine", 8));
  // The stored output still says the session started, though its run has since exited. The
  // replayed result therefore gets a closing line with the outcome, while m10, still running,
  // keeps its output unchanged.
  put(tool_message("m09", "b1", "bash", json::Object{{"command", "make"}}, "started in session s1",
                   run_in("s1", "exited", "Command exited with code 0"), 9));
  put(tool_message("m10", "b1", "bash", json::Object{{"command", "make"}}, "running in session s2",
                   run_in("s2", "running", "Running"), 10));
  // A stored "remember" card is replayed as a memory_update call that appends the note. It has no
  // result text, yet a result with an empty text must still follow, so that the call does not
  // stand unanswered.
  put(tool_message("m11", "b1", "remember", json::Object{{"note", "likes tea"}}, std::nullopt, std::nullopt, 11));
  // Neither this card nor the next reaches the context: web_search is left out even though b1 made
  // the call, and m13 is another bot's tool use.
  put(tool_message("m12", "b1", "web_search", json::Object{}, "found", std::nullopt, 12));
  put(tool_message("m13", "b2", "read", json::Object{}, "theirs", std::nullopt, 13));
  // Only completed replies count as b1's own words, so neither the half-streamed m14 nor the
  // failed m15 is expected.
  chat::Message streaming = testing::bot_text("m14", "c1", "b1", "half", 14);
  streaming.state = chat::StreamingState{};
  put(streaming);
  chat::Message failed = testing::bot_text("m15", "c1", "b1", "broken", 15);
  failed.state = chat::FailedState{"boom"};
  put(failed);
  // The time is cut, not rounded: 16.0009 seconds is 16000.9 ms, which becomes 16000.
  put(testing::bot_text("m16", "c1", "b1", "Done", 16.0009));
  // The promotion time replaces the creation time. The message was created at 12.25, before the
  // reply at 16.0009, but is expected after that reply and stamped 17125.
  chat::Message steered = testing::user_text("m17", "c1", "and then?", 12.25);
  steered.promoted_at = 17.125;
  put(steered);

  const json::Value remembered = json::Object{{"action", "append"}, {"text", "likes tea"}};
  const std::vector<AgentMessage> expected = {
      user({agent::TextPart{"@ada (id b1) please check @Ada and @bea2"},
            agent::TextPart{"[Attached: a.png (image/png, 2 KB) at /w/a.png]"},
            agent::ImagePart{"aW1n", "image/png"},  // the provider's default model takes images
            agent::TextPart{"[Attachment b.txt (text/plain) could not be fetched on this Runner]"}},
           1500),
      user("[Bea]: Hi", 2000),
      user("[Message from Bea]: do X", 3000),
      user("[Bea \u2192 Cy]: hmm", 4000),
      user("[Routine \"Brief\" ran on its schedule. Task: Sum up the day]", 6000),
      user("[Old run ran on its schedule]", 7000),
      call("call-m09", "bash", json::Object{{"command", "make"}}, 9000),
      result("call-m09", "bash", "started in session s1\n\n[Session s1 has since ended: Command exited with code 0.]",
             false, 9000),
      call("call-m10", "bash", json::Object{{"command", "make"}}, 10000),
      result("call-m10", "bash", "running in session s2", false, 10000),
      call("m11", "memory_update", remembered, 11000),
      result("m11", "memory_update", "", false, 11000),
      said("Done", 16000),
      user("and then?", 17125),
  };
  const std::vector<AgentMessage> got = context();
  // Stops the test on a size mismatch, because the loop below indexes both lists with the same
  // counter.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "message " << i;
}

TEST_F(ContextTest, WindowFollowsTheBotsCheckpoint) {
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 0; i < 450; ++i) put(testing::user_text("m" + std::to_string(1000 + i), "c1", "x", 100 + i));
#pragma GCC diagnostic pop
  // No record: the newest 400, or all without a limit.
  EXPECT_EQ(context().size(), 400u);
  // The ids run from m1000 to m1449, and without a limit all 450 messages come back.
  EXPECT_EQ(context(std::nullopt).size(), 450u);

  // A record whose anchor exists: the summary, then everything after it.
  chat.compactions.push_back(chat::Compaction{"b1", "the summary", "m1010", 77, 1});
  // The anchor m1010 is the eleventh message, so 439 follow it, m1011 to m1449, and the summary in
  // front makes 440. That is more than 400, so the window does not cut what comes after a
  // checkpoint.
  const std::vector<AgentMessage> after = context();
  ASSERT_EQ(after.size(), 440u);
  const auto* summary = std::get_if<agent::CustomMessage>(&after[0]);
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->kind.view(), agent::compaction_kind);
  // The summary message carries the record's text and its token count, 77, and nothing else; the
  // comparison is with the whole JSON value, so an extra key would fail it.
  EXPECT_EQ(summary->data.get(), json::Value(json::Object{{"summary", "the summary"}, {"tokens_before", 77}}));
  // Counts the messages after the anchor without the summary, hence one less than the context's
  // size.
  EXPECT_EQ(messages_since_checkpoint(f.app(), chat, bot), 439);

  // Another bot's record is not this bot's; a gone anchor counts as none.
  chat.compactions = {chat::Compaction{"b2", "theirs", "m1010", 1, 1}};
  EXPECT_EQ(context().size(), 400u);
  chat.compactions = {chat::Compaction{"b1", "mine", "gone", 1, 1}};
  const std::vector<AgentMessage> gone = context();
  EXPECT_EQ(gone.size(), 400u);
  // With the anchor gone, the summary must not be used either: the list has to open with a plain
  // user message, not a custom one.
  EXPECT_TRUE(std::holds_alternative<agent::UserMessage>(gone[0]));
  // The count is not held to the window: without a usable checkpoint it covers all 450 messages,
  // not the 400 that the context shows.
  EXPECT_EQ(messages_since_checkpoint(f.app(), chat, bot), 450);
}

TEST_F(ContextTest, StoreFailureGivesAnEmptyContextAndAnError) {
  put(testing::user_text("m1", "c1", "x", 1));
  // The table goes only after a message was stored, so an empty result can come from the failed
  // read alone and not from an empty chat.
  testing::execute_sql(f.app().store, "DROP TABLE messages");
  testing::LogCapture log("error");
  EXPECT_TRUE(context().empty());
  // The failure is logged once, and the line has to name both the step and the chat.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("building transcript context"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("chat_id=c1"), std::string::npos);
  // The count has no way to report an error, so a store that cannot be read counts as no messages.
  EXPECT_EQ(messages_since_checkpoint(f.app(), chat, bot), 0);
}

// One stored message that no longer reads (here nested past every reader's
// limit) costs the model that message only, never the chat's history or
// the user's newest words.
TEST_F(ContextTest, AnUnreadableStoredMessageIsReplacedByANote) {
  put(testing::user_text("m1", "c1", "first", 1));
  put(testing::bot_text("m2", "c1", "b1", "reply", 2));
  put(testing::user_text("m3", "c1", "again", 3));
  // The brackets balance, so the text is well-formed JSON and fails only because of its depth.
  const std::string nested = std::string(200, '[') + std::string(200, ']');
  // Writes to the row directly, since a message stored in the usual way would be readable.
  testing::execute_sql(f.app().store,
                       "UPDATE messages SET message_json = '{\"id\":\"m2\",\"x\":" + nested + "}' WHERE id = 'm2'");
  testing::LogCapture log("warn");
  const std::vector<AgentMessage> messages = context();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], AgentMessage(user("first", 1000)));
  // The note is a user message although the row it replaces was b1's own reply, and it keeps that
  // row's place between the two user texts.
  const auto* note = std::get_if<agent::UserMessage>(&messages[1]);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->content, std::vector<agent::ContentPart>{agent::TextPart{kUnreadableMessageNote}});
  EXPECT_EQ(messages[2], AgentMessage(user("again", 3000)));
  // The loss is reported as one warning, so a single bad row gives a single line.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("leaving out a stored message that does not read"), std::string::npos);
}

TEST_F(ContextTest, MentionsAreAnnotatedOncePerBot) {
  struct Case {
    std::string text;
    std::vector<std::string> mentions;
    std::string expected;
  };
  const Case cases[] = {
      {"@ada please check", {"b1"}, "@ada (id b1) please check"},
      {"@Ada and @ada", {"b1"}, "@Ada (id b1) and @ada"},
      {"mail@ada.com then @ada", {"b1"}, "mail@ada.com then @ada (id b1)"},
      {"@adam is not @ada_x nor @ada", {"b1"}, "@adam is not @ada_x nor @ada (id b1)"},
      {"@bea @ada", {"b1", "b2"}, "@bea (id b2) @ada (id b1)"},
      {"@ghost @ada", {"ghost", "b1"}, "@ghost @ada (id b1)"},
      {"@ada", {}, "@ada"},
      {"@", {"b1"}, "@"},
  };
  for (const Case& c : cases) EXPECT_EQ(annotate_mentions(f.app(), c.text, c.mentions), c.expected) << c.text;
}

TEST_F(ContextTest, AttachmentParts) {
  // Kilobytes are rounded to whole numbers, so 1536 bytes, or 1.5 KB, gives "2 KB". The unit
  // follows the byte count and not the rounded figure: 1048575 bytes stays "1024 KB", and one byte
  // more gives "1.0 MB".
  const std::pair<std::uint64_t, std::string> sizes[] = {
      {1023, "1023 B"},   {1024, "1 KB"},      {1536, "2 KB"},        {2048, "2 KB"},
      {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(text::format_byte_size(bytes), text) << bytes;

  const chat::Attachment png{"p1", "a.png", "image/png", 10, {}, {}};
  const chat::Attachment pdf{"d1", "a.pdf", "application/pdf", 1048575, {}, {}};
  const chat::Attachment bad{"p2", "b.png", "image/png", 10, {}, {}};
  // The copy of p2 still succeeds and only loading it as an image fails, so its path is given and
  // a second text takes the place of the image.
  files.failing_images = {"p2"};
  using Parts = std::vector<agent::ContentPart>;
  // The last argument says whether the model takes images. When it is false, the same png gives
  // its text line alone.
  EXPECT_EQ(attachment_content_parts(f.app(), files, png, "/w", false),
            (Parts{agent::TextPart{"[Attached: a.png (image/png, 10 B) at /w/a.png]"}}));
  EXPECT_EQ(attachment_content_parts(f.app(), files, png, "/w", true),
            (Parts{agent::TextPart{"[Attached: a.png (image/png, 10 B) at /w/a.png]"},
                   agent::ImagePart{"aW1n", "image/png"}}));
  // A file that is not an image gets no image part, and no note about it, even when the model
  // takes images.
  EXPECT_EQ(attachment_content_parts(f.app(), files, pdf, "/w", true),
            (Parts{agent::TextPart{"[Attached: a.pdf (application/pdf, 1024 KB) at /w/a.pdf]"}}));
  EXPECT_EQ(attachment_content_parts(f.app(), files, bad, "/w", true),
            (Parts{agent::TextPart{"[Attached: b.png (image/png, 10 B) at /w/b.png]"},
                   agent::TextPart{"[b.png is not shown as an image: not an image]"}}));
}

// A user's text is converted with the same mention ids and millisecond time as in the full
// context; a bot's reply and a system notice give no value at all.
TEST_F(ContextTest, SyncedTurnInputIsOnlyForUserTexts) {
  chat::Message text = testing::user_text("m1", "c1", "@ada hi", 2);
  std::get<chat::TextBody>(text.body).mentions = {"b1"};
  const auto made = build_synced_turn_input(f.app(), files, text, "/w", false);
  ASSERT_TRUE(made);
  EXPECT_TRUE(*made == AgentMessage(user("@ada (id b1) hi", 2000)));
  EXPECT_FALSE(build_synced_turn_input(f.app(), files, testing::bot_text("m2", "c1", "b1", "x", 1), "/w", false));
  EXPECT_FALSE(build_synced_turn_input(f.app(), files, testing::system_notice("m3", "c1", "x", 1), "/w", false));
}

TEST(TurnMessages, ReplyBoundaries) {
  const AgentMessage u = user("u", 0);
  const AgentMessage a = said("a", 0);
  const AgentMessage t = result("c", "read", "r", false, 0);
  struct Case {
    std::vector<AgentMessage> messages;
    std::vector<std::size_t> expected;
  };
  // The list holds the length of the messages first, then the index where the last run of
  // assistant and tool messages begins. For u, a, t, u that run begins at 1, giving 4 and 1; for
  // u, a, t, u, a it is the final a, giving 5 and 4. A run beginning at index 0 is not listed,
  // since nothing would come before it, and an empty list has no boundaries.
  const Case cases[] = {
      {{}, {}},
      {{u, u}, {2}},
      {{u, a, t, u, a}, {5, 4}},
      {{u, a, t, u}, {4, 1}},
      {{a, t, u}, {3}},
      {{a}, {1}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reply_boundaries(cases[i].messages), cases[i].expected) << "case " << i;
  }
}

TEST(TurnMessages, AssembleAddsNotesAndContinue) {
  testing::ManualClock clock;
  // The clock is not moved during the test, so a time read here must equal the stamp on the added
  // message.
  const agent::TimestampMs now = agent::now_ms(clock);
  const AgentMessage u = user("u", 1);
  const AgentMessage a = said("a", 2);
  // Reduces a turn to its texts so that order is easy to compare. It reads only the first part of
  // a user message and expects text there; other kinds of message all show as "(assistant)".
  const auto texts = [](const TurnMessages& turn) {
    std::vector<std::string> out;
    for (const AgentMessage& message : turn.messages) {
      if (const auto* m = std::get_if<agent::UserMessage>(&message)) {
        out.emplace_back(std::get<agent::TextPart>(m->content[0]).text.view());
      } else {
        out.emplace_back("(assistant)");
      }
    }
    return out;
  };
  using Texts = std::vector<std::string>;
  // With neither history nor notes there would be nothing to send, so a single "Continue." stamped
  // with the current time is expected.
  const TurnMessages empty = assemble_turn_messages({}, {}, clock);
  EXPECT_EQ(texts(empty), Texts{"Continue."});
  EXPECT_TRUE(empty.boundaries.empty());
  EXPECT_EQ(std::get<agent::UserMessage>(empty.messages[0]).timestamp, now);
  // History that already ends with a user message needs no added prompt.
  EXPECT_EQ(texts(assemble_turn_messages({u}, {}, clock)), Texts{"u"});
  // The middle slot is empty and the history ends with the assistant, so "Continue." stands in
  // that slot, between the first and last notes.
  EXPECT_EQ(texts(assemble_turn_messages({u, a}, {"first", std::nullopt, "last"}, clock)),
            (Texts{"u", "(assistant)", "first", "Continue.", "last"}));
  const TurnMessages full = assemble_turn_messages({u, a}, {"first", "middle", "last"}, clock);
  EXPECT_EQ(texts(full), (Texts{"u", "(assistant)", "first", "middle", "last"}));
  // Boundaries refer to the history alone: 2 is its length and 1 the start of its reply. The three
  // notes added behind it do not shift them.
  EXPECT_EQ(full.boundaries, (std::vector<std::size_t>{2, 1}));
}

TEST(TurnMessages, CompactionViewExpandsTheSummaryAndDropsOtherCustomMessages) {
  testing::ManualClock clock;
  const AgentMessage summary = agent::compaction_summary_message("S", 5, clock);
  // A steering message is a custom message too, but not a summary, so it has to vanish from the
  // view.
  const AgentMessage steering = agent::steering_message(json::Object{}, 1);
  const AgentMessage u = user("u", 1);
  const std::vector<AgentMessage> view = expand_compaction_messages(std::vector<AgentMessage>{summary, steering, u});
  ASSERT_EQ(view.size(), 2u);
  // The expected value is built from the summary's own data and timestamp, so the expansion must
  // keep the stored time and not take a new one.
  EXPECT_TRUE(view[0] == AgentMessage(agent::compaction_summary_for_model(
                             std::get<agent::CustomMessage>(summary).data.get(),
                             std::get<agent::CustomMessage>(summary).timestamp)));
  EXPECT_TRUE(view[1] == u);
}

TEST(TurnMessages, TimestampsTruncateAndClamp) {
  // 1.9999 seconds is 1999.9 ms and must be cut to 1999.
  chat::Message message = testing::user_text("m", "c", "", 1.9999);
  EXPECT_EQ(message_timestamp_ms(message), 1999);
  message.created_at = -5;
  EXPECT_EQ(message_timestamp_ms(message), 0);
  // Converting a double that does not fit the integer type is undefined behaviour in C++, so a
  // huge time has to be clamped before the conversion.
  message.created_at = 1e300;
  EXPECT_EQ(message_timestamp_ms(message), std::numeric_limits<agent::TimestampMs>::max());
  // The creation time is still 1e300 here, so 3500 can come only from the promotion time.
  message.promoted_at = 3.5;
  EXPECT_EQ(message_timestamp_ms(message), 3500);
}

}  // namespace
}  // namespace zelto::turn
