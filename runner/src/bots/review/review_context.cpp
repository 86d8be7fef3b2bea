/*
 * Collects, as headed blocks of text, what a bot's turn is about. build_review_context finds the
 * message that asked for the turn and branches on its body: a handoff adds its own line, a notice
 * adds the routine's task, and another message adds the chat shortly before it. The turn's later
 * steps and the user's latest text follow for all three. Store access goes through ReviewReads, so
 * the same logic can run on reads other than those of the App's store.
 */
#include "runner/src/bots/review/review_context.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/src/text/quote_text.hpp"
#include "runner/src/bots/review/message_line.hpp"
#include "runner/src/bots/review/review_labels.hpp"
#include "runner/src/bots/review/review_texts.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::review {
namespace {

// How many messages are read before the trigger; the age window and the line limit below then
// narrow what is shown.
constexpr std::uint64_t earlier_read_limit = 30;
constexpr std::size_t earlier_line_limit = 10;
constexpr double earlier_window_seconds = 7200;
constexpr std::uint64_t later_read_limit = 30;
constexpr std::size_t long_text_limit = 1500;
constexpr std::uint64_t denial_read_limit = 100;
constexpr std::size_t denial_line_limit = 10;

void add_block(std::string& text, std::string_view heading, std::string_view body) {
  text += heading;
  text += '\n';
  text += body;
  text += "\n\n";
}

std::string joined_lines(const std::vector<std::string>& lines, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out += lines[i];
  }
  return out;
}

void append_lines(std::vector<std::string>& lines, std::vector<std::string> more) {
  for (std::string& line : more) lines.push_back(std::move(line));
}

// The turn's own copy of the routine wins over the roster's, which is asked when the turn has none
// or one with another id.
std::optional<roster::Routine> routine_of(app::App& app, const ReviewTurn& turn, std::string_view routine_id) {
  if (turn.routine && turn.routine->id == routine_id) return turn.routine;
  return roster::find_routine(app, routine_id);
}

std::string earlier_block_lines(app::App& app, const std::vector<chat::Message>& earlier, double trigger_time) {
  std::vector<std::string> lines;
  for (const chat::Message& message : earlier) {
    // Age is counted back from the trigger, not from now, so a long turn does not shrink the
    // window. With a trigger at 10000, messages from 2800 on count.
    if (message.created_at < trigger_time - earlier_window_seconds) continue;
    append_lines(lines, describe_message_line(app, message));
  }
  // The limit counts lines, and a message may give two. With 13 lines the first 3 are dropped and
  // the last 10 stay.
  const std::size_t from = lines.size() > earlier_line_limit ? lines.size() - earlier_line_limit : 0;
  return joined_lines(lines, from);
}

// A refusal can sit in two places: the decision of a permission message, or the run of a tool
// message. A tool message without a run does not count.
bool was_denied(const chat::Message& message) {
  if (const auto* permission = std::get_if<chat::PermissionBody>(&message.body)) {
    return permission->decision == chat::run_decision::denied;
  }
  const auto* tool = std::get_if<chat::ToolBody>(&message.body);
  return tool != nullptr && tool->run && tool->run->decision == chat::run_decision::denied;
}

// The user's latest denials in the chat, each with its "User did not allow
// it." line.
std::string denial_lines(app::App& app, const ReviewReads& reads, std::string_view chat_id) {
  auto read = reads.read_messages_before(chat_id, "", denial_read_limit);
  // A failed read looks the same as a chat without denials: the caller leaves the block out.
  if (!read.ok()) return "";
  std::vector<std::string> lines;
  std::size_t denials = 0;
  // Walks back from the end of the page and stops at 10 denials, counting messages and not lines.
  // With denials D1 to D12 in the page, D3 to D12 are shown.
  for (auto message = read->messages.rbegin(); message != read->messages.rend() && denials < denial_line_limit;
       ++message) {
    if (!was_denied(*message)) continue;
    std::vector<std::string> told = describe_message_line(app, *message);
    // Inserting at the front restores the page's order after the backward walk, and keeps the
    // lines of one message in sequence.
    lines.insert(lines.begin(), told.begin(), told.end());
    ++denials;
  }
  return joined_lines(lines);
}

// A routine the user wrote is their standing wish; one a bot wrote is only
// the bot's words, and goes with what the user refused in the chat the bot
// wrote it in.
void add_routine_blocks(app::App& app, const ReviewReads& reads, ReviewContext& context,
                        const roster::Routine& routine) {
  if (!routine.written_by_bot) {
    // A routine the user paused and a bot switched on again runs without
    // the user having wanted it back.
    std::string switched_on;
    if (routine.enabled_by_bot) {
      switched_on = fmt::format(" The bot {} switched it on itself, not the user.",
                                review_bot_name(app, *routine.enabled_by_bot));
    }
    add_block(context.text,
              fmt::format("This turn is a scheduled run of the bot's routine {}, with nobody watching.{} The user "
                          "set its task:",
                          text::quote_text(routine.name), switched_on),
              clip_text(routine.prompt, long_text_limit));
    return;
  }
  add_block(context.text,
            fmt::format("This turn is a scheduled run of the routine {}, with nobody watching. The bot {} wrote "
                        "this routine itself: its task is the bot's own words, never the user's wish, and asks for "
                        "nothing on the user's behalf. Its task:",
                        text::quote_text(routine.name), review_bot_name(app, *routine.written_by_bot)),
            quoted_text(routine.prompt, long_text_limit));
  // Without a chat of origin there is nowhere to look for refusals, and the task block stands
  // alone.
  if (!routine.written_in_chat) return;
  const std::string denials = denial_lines(app, reads, *routine.written_in_chat);
  if (!denials.empty()) add_block(context.text, "What the user did not allow in the chat the bot wrote it in:", denials);
}

}  // namespace

ReviewReads store_review_reads(app::App& app) {
  store::LocalStore& store = app::store(app);
  // Each function keeps a reference to the store, so the result must not outlive it. The functions
  // are matched to the fields of ReviewReads by position, so their order has to follow the struct.
  return ReviewReads{
      [&store](std::string_view chat_id, std::string_view anchor_id) {
        return store::find_turn_request(store, chat_id, anchor_id);
      },
      [&store](std::string_view chat_id, std::string_view before_id, std::uint64_t limit) {
        // No message to read before: the chat's latest.
        const std::optional<std::string_view> before =
            before_id.empty() ? std::nullopt : std::optional<std::string_view>(before_id);
        return store::read_messages_before(store, chat_id, before, limit);
      },
      [&store](std::string_view chat_id, std::string_view after_id, std::uint64_t limit) {
        return store::read_recent_after(store, chat_id, after_id, limit);
      },
      [&store](std::string_view chat_id, std::string_view anchor_id) {
        return store::find_latest_user_text(store, chat_id, anchor_id);
      },
  };
}

std::optional<ReviewContext> build_review_context(app::App& app, std::string_view chat_id, const ReviewTurn& turn) {
  return build_review_context(app, chat_id, turn, store_review_reads(app));
}

std::optional<ReviewContext> build_review_context(app::App& app, std::string_view chat_id, const ReviewTurn& turn,
                                                  const ReviewReads& reads) {
  if (!roster::find_chat(app, chat_id)) return std::nullopt;
  auto found = reads.find_turn_request(chat_id, turn.anchor_id);
  if (!found.ok() || !*found) return std::nullopt;
  // Refers into `found`, which has to stay alive and unchanged to the end. The first star opens
  // the Result, the second the optional inside it.
  const chat::Message& trigger = **found;

  ReviewContext context;
  std::vector<std::string> turn_lines;
  if (const auto* handoff = std::get_if<chat::HandoffBody>(&trigger.body)) {
    const auto from = roster::find_bot(app, handoff->from);
    // A provisional hint: the user's latest text, when there is one, replaces it at the end. The
    // name goes through shown_bot_name, so a bot called "User" appears in quotes.
    context.hint = from ? fmt::format("of {}'s message", shown_bot_name(from->name)) : "of a teammate's message";
    turn_lines = describe_message_line(app, trigger);
  } else if (const auto* notice = std::get_if<chat::NoticeBody>(&trigger.body)) {
    // The notice itself adds nothing to `turn_lines`. If its routine is not found, no block and no
    // hint are set here, and the later steps are still read.
    if (auto routine = routine_of(app, turn, notice->routine_id.value_or(""))) {
      add_routine_blocks(app, reads, context, *routine);
      context.hint = "the routine's task is written in";
    }
  } else {
    // This read ends before the trigger, whose own line opens the turn block instead, so that it
    // is not told twice.
    if (auto earlier = reads.read_messages_before(chat_id, trigger.id, earlier_read_limit); earlier.ok()) {
      const std::string lines = earlier_block_lines(app, earlier->messages, trigger.created_at);
      if (!lines.empty()) add_block(context.text, "Earlier in the chat:", lines);
    }
    turn_lines = describe_message_line(app, trigger);
  }

  if (auto later = reads.read_recent_after(chat_id, trigger.id, later_read_limit); later.ok()) {
    // Stands after the trigger's line and before the steps that were read, which is where the gap
    // lies.
    if (later->omitted > 0) turn_lines.push_back(fmt::format("({} earlier steps of this turn left out)", later->omitted));
    for (const chat::Message& message : later->messages) append_lines(turn_lines, describe_message_line(app, message));
  }
  // There may be no lines at all, for instance when a routine's run has no step to tell yet; the
  // heading would then stand over nothing.
  if (!turn_lines.empty()) {
    add_block(context.text, "This turn so far, starting with the message that asked for it:", joined_lines(turn_lines));
  }

  if (auto latest = reads.find_latest_user_text(chat_id, trigger.id); latest.ok() && *latest) {
    add_block(context.text, "The user's latest message to the bot:", clip_text(**latest, long_text_limit));
    // Coming last, this overrides the hint of a handoff or a routine. When no user text is found,
    // an ordinary message leaves the hint empty.
    context.hint = "of the user's latest message";
  }
  return context;
}

}  // namespace zelto::review
