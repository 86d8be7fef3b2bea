/*
 * Rebuilds from a chat's stored messages the list of agent messages a bot's model gets, and adds a
 * turn's own notes at its end. The roster is copied first; then the store walks the window and
 * hands each message to a Converter, which appends to one list and only reserves a place for user
 * messages with attachments. After the read a readiness check may call the build off; otherwise
 * finish() fills the reserved places, and tool results at the front without a call are dropped.
 * assemble_turn_messages later marks the reply boundaries and appends the notes. A single synced
 * message and bare mention text go through the same conversion code.
 */
#include "runner/src/bots/turn/transcript_context.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "base/src/base/log.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/byte_size.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/messages/custom_kinds.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/bots/turn/attachment_files.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/store/message_reads.hpp"

namespace zelto::turn {
namespace {

constexpr std::string_view kBuildingContext = "building transcript context";
// Stored cards with this tool name are shown to the model as kMemoryUpdate calls;
// add_tool_exchange does the mapping.
constexpr std::string_view kLegacyRemember = "remember";
constexpr std::string_view kMemoryUpdate = "memory_update";

// Plain ASCII ranges do not depend on the locale and accept negative chars, unlike std::isalnum.
// The bytes of a non-ASCII letter count as neither letter nor digit, so such a letter right before
// an "@" does not rule a mention out.
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// At `at` (an "@"): no letter or digit before it, the name after it in
// either case, and no letter, digit or underscore after the name.
bool is_mention_at(std::string_view text, std::size_t at, std::string_view name) {
  // The length test also keeps every index in the loop below inside the text.
  if (name.empty() || at + 1 + name.size() > text.size()) return false;
  // An "@" inside a word, as in a mail address, is no mention.
  if (at > 0 && is_ascii_alnum(text[at - 1])) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (text::ascii_lower(text[at + 1 + i]) != text::ascii_lower(name[i])) return false;
  }
  // For the name "Ada", "@Ada's" is a mention, since the character at `end` is an apostrophe, but
  // "@Adam" is not. The test for the end of the text must come first, as `text[end]` would lie
  // outside it.
  const std::size_t end = at + 1 + name.size();
  return end == text.size() || !(is_ascii_alnum(text[end]) || text[end] == '_');
}

// A tool result makes sense only after its call, so results at the very front have to go. With a
// summary, message 0 stays and the search starts behind it: summary, result, result, user gives
// start 1 and end 3, which leaves summary and user.
std::vector<agent::AgentMessage> drop_leading_tool_results(std::vector<agent::AgentMessage> messages,
                                                           bool after_summary) {
  const std::size_t start = after_summary && !messages.empty() ? 1 : 0;
  std::size_t end = start;
  while (end < messages.size() && std::holds_alternative<agent::ToolResultMessage>(messages[end])) ++end;
  messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(start), messages.begin() + static_cast<std::ptrdiff_t>(end));
  return messages;
}

struct BotName {
  std::string id;
  std::string name;
};

// What converting needs of the roster, copied before the store is read: the
// read holds the store's lock, and the roster is not asked under it.
struct RosterView {
  std::vector<BotName> bots;
  // A routine's notice marker by routine id.
  std::vector<std::pair<std::string, std::string>> routine_markers;

  // Bots and routines are copied under one lock, so they show the same moment. The markers are
  // formatted here, because the prompts are not at hand once the lock is released.
  static RosterView of(app::App& app) {
    return app.roster.state.with_lock([](const roster::RosterState& state) {
      RosterView view;
      view.bots.reserve(state.bots.size());
      for (const roster::Bot& bot : state.bots) view.bots.push_back({bot.id, bot.name});
      view.routine_markers.reserve(state.routines.size());
      for (const roster::Routine& routine : state.routines) {
        view.routine_markers.emplace_back(routine.id,
                                          fmt::format("[Routine \"{}\" ran on its schedule. Task: {}]", routine.name,
                                                      text::trim_unicode(routine.prompt)));
      }
      return view;
    });
  }

  // The bot's name; its id when the roster has no such bot.
  std::string_view bot_name(std::string_view id) const {
    for (const BotName& bot : bots) {
      if (bot.id == id) return bot.name;
    }
    // Here the result is the caller's own view, in the other case one into this object; it must
    // outlive neither.
    return id;
  }

  // Null when the roster does not have the routine, for instance because it was deleted after the
  // run; the caller then falls back on the notice's own text.
  const std::string* routine_marker(std::string_view routine_id) const {
    for (const auto& [id, marker] : routine_markers) {
      if (id == routine_id) return &marker;
    }
    return nullptr;
  }
};

// Adds the id behind the first mention of each mentioned bot. With Ada as b1, "hi @Ada and @ada"
// becomes "hi @Ada (id b1) and @ada": the match ends at 7, Ada is taken off the list, the empty
// list ends the loop, and the rest is copied as it stands. Ids the roster does not know are
// skipped.
std::string annotate_with(std::span<const BotName> roster_bots, std::string_view text,
                          std::span<const std::string> mentions) {
  // Pointers into `roster_bots`, in the order of `mentions`. Erasing one below only marks the bot
  // as done and leaves the roster copy untouched.
  std::vector<const BotName*> bots;
  for (const std::string& id : mentions) {
    const auto known = std::find_if(roster_bots.begin(), roster_bots.end(), [&](const BotName& b) { return b.id == id; });
    if (known != roster_bots.end()) bots.push_back(&*known);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t sign = text.find('@', at);
    if (sign == std::string_view::npos || bots.empty()) break;
    out.append(text.substr(at, sign - at));
    // When two names fit at the same "@", the bot that comes first in `mentions` is taken.
    const auto match =
        std::find_if(bots.begin(), bots.end(), [&](const BotName* bot) { return is_mention_at(text, sign, bot->name); });
    // The sign is copied and the search goes on behind it, so an "@" that mentions nobody cannot
    // hold the loop in place.
    if (match == bots.end()) {
      out.push_back('@');
      at = sign + 1;
      continue;
    }
    const std::size_t end = sign + 1 + (*match)->name.size();
    // Copied from the text, not from the bot's name, which keeps the case the user typed.
    out.append(text.substr(sign, end - sign));
    out.append(fmt::format(" (id {})", (*match)->id));
    bots.erase(match);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

// A user's text message as the model sees it: mentions annotated, each
// attachment copied into the working folder and described (with its image
// parts where the model takes images).
class UserMessageMaker {
 public:
  // Keeps references to everything but the flag, so the roster view and the folder path must
  // outlive the maker.
  UserMessageMaker(app::App& app, AttachmentFiles& attachment_files, const RosterView& roster,
                   const std::filesystem::path& working_folder, bool accepts_images)
      : app_(app),
        attachment_files_(attachment_files),
        roster_(roster),
        working_folder_(working_folder),
        accepts_images_(accepts_images) {}

  agent::UserMessage make(const chat::TextBody& body, agent::TimestampMs timestamp) const {
    // Declared outside the branch because `text` may point into it until the message is made.
    // Without mentions the body's text is used directly, with no copy.
    std::string annotated;
    std::string_view text = body.text;
    if (!body.mentions.empty()) {
      annotated = annotate_with(roster_.bots, body.text, body.mentions);
      text = annotated;
    }
    if (body.attachments.empty()) return user_text_message(text, timestamp);
    agent::UserMessage message;
    message.timestamp = timestamp;
    // With attachments an empty text gives no part at all, so the message starts with the first
    // attachment. Without attachments user_text_message adds the text part even when it is empty.
    if (!body.text.empty()) message.content.push_back(agent::TextPart{text});
    for (const chat::Attachment& attachment : body.attachments) {
      for (agent::ContentPart& part :
           attachment_content_parts(app_, attachment_files_, attachment, working_folder_, accepts_images_)) {
        message.content.push_back(std::move(part));
      }
    }
    return message;
  }

 private:
  app::App& app_;
  AttachmentFiles& attachment_files_;
  const RosterView& roster_;
  const std::filesystem::path& working_folder_;
  bool accepts_images_;
};

// Turns the window's messages into the bot's agent messages as the store
// reads them. A user message with attachments needs files copied, which
// waits until the read is over: it keeps its place in the list and is made
// by finish().
class Converter final : public store::TranscriptVisitor {
 public:
  // `compaction` may be null. The rest is held by reference and must outlive the converter, which
  // appends its results straight to `out`.
  Converter(app::App& app, const roster::Bot& bot, const chat::Compaction* compaction, const RosterView& roster,
            const UserMessageMaker& users, std::vector<agent::AgentMessage>& out)
      : app_(app), bot_(bot), compaction_(compaction), roster_(roster), users_(users), out_(out) {}

  // The window starts after the bot's checkpoint: its summary comes first.
  bool after_summary() const { return after_summary_; }

  void begin(std::size_t rows, bool anchored) override {
    // For 10 rows this reserves 21 places.
    out_.reserve(2 * rows + 1);  // a tool card gives two, the summary one
    // A checkpoint alone is not enough: unless the store reports the window as anchored, no
    // summary is added. The flag is kept because drop_leading_tool_results needs it after the
    // read.
    after_summary_ = compaction_ && anchored;
    if (after_summary_) {
      out_.push_back(agent::compaction_summary_message(compaction_->summary, compaction_->tokens_before, app_.clock));
    }
  }

  // Sorts by author first, then by body. The bot's own words become assistant messages, while
  // everything said by the user, the system or other bots reaches the model as user messages.
  // Kinds that no branch names add nothing.
  void visit(chat::Message& message) override {
    // Leaves out replies and tool cards still being written, whose text or result is not final.
    if (!chat::is_complete(message.state)) return;
    const agent::TimestampMs timestamp = message_timestamp_ms(message);
    if (std::holds_alternative<chat::YouAuthor>(message.author)) {
      if (auto* text = std::get_if<chat::TextBody>(&message.body)) add_user_text(std::move(*text), timestamp);
      return;
    }
    if (std::holds_alternative<chat::SystemAuthor>(message.author)) {
      const auto* notice = std::get_if<chat::NoticeBody>(&message.body);
      // Of the system's messages only notices of a routine count; the others are for the people in
      // the chat.
      if (notice && notice->routine_id) add_routine_notice(*notice, timestamp);
      return;
    }
    // User and system authors have returned by now. std::get throws for anything but a bot, so a
    // new kind of author needs its own branch above this line.
    const std::string& author = std::get<chat::BotAuthor>(message.author).bot_id;
    const bool own = author == bot_.id;
    if (const auto* text = std::get_if<chat::TextBody>(&message.body)) {
      if (own) {
        agent::AssistantMessage reply;
        reply.content.push_back(agent::TextPart{text->text});
        reply.timestamp = timestamp;
        out_.push_back(std::move(reply));
      } else {
        // The model has a single user role for everyone else, so the bracketed name is what tells
        // it who spoke: "[Ada]: hello".
        add_user_text(joined({"[", roster_.bot_name(author), "]: ", text->text}), timestamp);
      }
    } else if (const auto* handoff = std::get_if<chat::HandoffBody>(&message.body)) {
      if (own) return;
      const std::string_view sender = roster_.bot_name(author);
      // A hand-off to this bot reads "[Message from Ada]: …"; one between two others names both,
      // as in "[Ada → Bo]: …", so the bot does not take it as meant for itself.
      add_user_text(handoff->to == bot_.id
                        ? joined({"[Message from ", sender, "]: ", handoff->reason})
                        : joined({"[", sender, " \u2192 ", roster_.bot_name(handoff->to), "]: ", handoff->reason}),
                    timestamp);
    } else if (auto* tool = std::get_if<chat::ToolBody>(&message.body)) {
      // Other bots' tool calls stay hidden from this one; it sees only their texts and hand-offs.
      if (own) add_tool_exchange(message.id, *tool, timestamp);
    }
  }

  // A message the store cannot decode is left out, and the model is told,
  // so one bad row never costs the chat its history.
  bool unreadable(const Error& error) override {
    log::warn(turn_log_target, "leaving out a stored message that does not read", {{"error", error}});
    // The row's own time cannot be had, so the note carries the current one. It keeps the place of
    // the lost message in the list.
    add_user_text(agent::SharedText(kUnreadableMessageNote), agent::now_ms(app_.clock));
    return true;
  }

  // The attachments of the messages that wait for finish(), the newest
  // first.
  std::vector<chat::Attachment> waiting_attachments() const {
    // Only the messages are reversed; within one, the attachments keep their order. A message with
    // a and b followed by one with c gives c, a, b.
    std::vector<chat::Attachment> attachments;
    for (auto waiting = waiting_.rbegin(); waiting != waiting_.rend(); ++waiting) {
      attachments.insert(attachments.end(), waiting->body.attachments.begin(), waiting->body.attachments.end());
    }
    return attachments;
  }

  // Makes the messages that waited for the read to end.
  void finish() {
    // The stored places hold only while nothing is added to or taken from the front of the list,
    // so this has to run before drop_leading_tool_results. Clearing the list makes a second call
    // do nothing.
    for (Waiting& waiting : waiting_) out_[waiting.at] = users_.make(waiting.body, waiting.timestamp);
    waiting_.clear();
  }

 private:
  struct Waiting {
    // An index into `out_`, not a pointer, since the vector may move its elements as it grows.
    std::size_t at;
    chat::TextBody body;
    agent::TimestampMs timestamp;
  };

  // The pieces as one text, made in place: others' words and hand-offs
  // come in brackets, and a formatted string for each would be made only
  // to be copied.
  static agent::SharedText joined(std::initializer_list<std::string_view> pieces) {
    // Adds up the lengths first, so that one reservation is enough for all pieces.
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    agent::SharedText text;
    text.reserve(size);
    for (std::string_view piece : pieces) text.append(piece);
    return text;
  }

  // For text that is ready as it is: no mentions are looked up and nothing is copied to the
  // working folder.
  void add_user_text(agent::SharedText text, agent::TimestampMs timestamp) {
    agent::UserMessage message;
    message.content.push_back(agent::TextPart{std::move(text)});
    message.timestamp = timestamp;
    out_.push_back(std::move(message));
  }

  // Takes the body over because a waiting message outlives the visit that delivered it.
  void add_user_text(chat::TextBody&& body, agent::TimestampMs timestamp) {
    if (body.attachments.empty()) {
      out_.push_back(users_.make(body, timestamp));
      return;
    }
    // The place is read off before the empty message is pushed; with the two steps swapped,
    // finish() would fill the place after the right one.
    waiting_.push_back({out_.size(), std::move(body), timestamp});
    out_.push_back(agent::UserMessage{});
  }

  // Expects `routine_id` to be set, which visit() has checked. The marker carries the routine's
  // name and prompt as the roster has them now, not as they were at the time of the run.
  void add_routine_notice(const chat::NoticeBody& notice, agent::TimestampMs timestamp) {
    if (const std::string* marker = roster_.routine_marker(*notice.routine_id)) {
      add_user_text(*marker, timestamp);
    } else {
      add_user_text(joined({"[", text::trim_unicode(notice.text), " ran on its schedule]"}), timestamp);
    }
  }

  // One card gives two messages, the call and its result, pushed one right after the other under
  // the same id, so the model sees a complete exchange.
  void add_tool_exchange(std::string_view message_id, chat::ToolBody& tool, agent::TimestampMs timestamp) {
    // Cards with these names add neither a call nor a result.
    if (tool.name == "web_search" || tool.name == "web_fetch") return;
    // A card stored without a call id borrows the message's id, since call and result must agree
    // on one.
    const agent::SharedText call_id(tool.call_id.empty() ? message_id : std::string_view(tool.call_id));
    std::string_view name = tool.name;
    json::Value arguments;
    if (name == kLegacyRemember) {
      name = kMemoryUpdate;
      // The note becomes the text of an append: {"note": "x"} turns into {"action": "append",
      // "text": "x"}, and a missing note into a null text.
      const json::Value* note = tool.arguments.find("note");
      arguments = json::Object{{"action", "append"}, {"text", note ? *note : json::Value()}};
    } else {
      arguments = std::move(tool.arguments);  // the message is the read's own, and dropped after this
    }
    agent::AssistantMessage call;
    call.content.push_back(agent::ToolCall{call_id, name, std::move(arguments)});
    call.stop_reason = agent::StopReason::ToolUse;
    call.timestamp = timestamp;
    out_.push_back(std::move(call));

    // A card without a result still gets an answer, with empty text, so that no call in the list
    // stays open.
    agent::SharedText result(tool.result ? std::string_view(*tool.result) : std::string_view());
    // The stored result may tell the model of a session that was alive back then. Once the run has
    // ended, the added line keeps the model from asking for that session again. It is added only
    // when the result names the session id, as otherwise the model would read of a session it was
    // never told about.
    if (tool.run && tool.run->session_id && tool.run->outcome && tool.run->state != "waiting" &&
        tool.run->state != "running" && result.view().find(*tool.run->session_id) != std::string_view::npos) {
      result.append(fmt::format("\n\n[Session {} has since ended: {}.]", *tool.run->session_id, *tool.run->outcome));
    }
    agent::ToolResultMessage answer;
    answer.tool_call_id = call_id;
    answer.tool_name = name;
    answer.content.push_back(agent::TextPart{std::move(result)});  // details stay null
    answer.is_error = tool.is_error;
    answer.timestamp = timestamp;
    out_.push_back(std::move(answer));
  }

  app::App& app_;
  const roster::Bot& bot_;
  const chat::Compaction* compaction_;
  const RosterView& roster_;
  const UserMessageMaker& users_;
  std::vector<agent::AgentMessage>& out_;
  // Filled during the read in the order of the window and emptied by finish().
  std::vector<Waiting> waiting_;
  bool after_summary_ = false;
};

// Returns the first checkpoint for the bot; other bots in the chat may have their own. The pointer
// leads into `chat`, which must stay alive and unchanged while it is used.
const chat::Compaction* bot_compaction(const chat::Chat& chat, std::string_view bot_id) {
  for (const chat::Compaction& compaction : chat.compactions) {
    if (compaction.bot_id == bot_id) return &compaction;
  }
  return nullptr;
}

}  // namespace

agent::TimestampMs message_timestamp_ms(const chat::Message& message) {
  return agent::steering_timestamp_ms(chat::sort_time(message));
}

// Uses the bot's own model, or else the default of its provider. With neither the answer is no,
// and images are then described in text only.
bool bot_model_accepts_images(app::App& app, const roster::Bot& bot) {
  return app.credentials.record.with_lock([&](const credentials::Credentials& credentials) {
    const auto model = bot.model ? bot.model : credentials::credentials_service(app).default_model_for_provider(credentials, bot.provider);
    return model && credentials::credentials_service(app).model_accepts_images(credentials, bot.provider, *model);
  });
}

// Nothing is returned only when `ready` says no, and `shown` then lists the attachments it was
// asked about. A failed read gives an empty list instead, so callers must tell the two apart.
std::optional<std::vector<agent::AgentMessage>> build_transcript_context_if_ready(
    app::App& app, AttachmentFiles& attachment_files, const chat::Chat& chat, const roster::Bot& bot,
    const std::filesystem::path& working_folder, std::optional<std::uint64_t> limit,
    const AttachmentsReady& ready, std::vector<chat::Attachment>& shown) {
  const bool accepts_images = bot_model_accepts_images(app, bot);
  const chat::Compaction* compaction = bot_compaction(chat, bot.id);
  // A view into the checkpoint inside `chat`, not a copy of the id.
  std::optional<std::string_view> anchor;
  if (compaction) anchor = compaction->after_message_id;
  const RosterView roster = RosterView::of(app);
  const UserMessageMaker users(app, attachment_files, roster, working_folder, accepts_images);
  std::vector<agent::AgentMessage> out;
  Converter converter(app, bot, compaction, roster, users, out);
  const Status read = store::visit_transcript_window(app.store, chat.meta.id, anchor, limit, converter);
  // What was converted before the failure is thrown away, so the model never gets half a window.
  // The error is logged and not passed on.
  if (!read.ok()) {
    log::error(turn_log_target, kBuildingContext, {{"chat_id", chat.meta.id}, {"error", read.error()}});
    shown.clear();
    return std::vector<agent::AgentMessage>();
  }
  shown = converter.waiting_attachments();
  // The messages are made only once their files are here: each copies its
  // attachments into the working folder.
  if (ready && !ready(shown)) return std::nullopt;
  converter.finish();
  // The summary flag is a plain member of the converter, so it can be read in the same call that
  // moves the list away.
  return drop_leading_tool_results(std::move(out), converter.after_summary());
}

std::vector<agent::AgentMessage> build_transcript_context(app::App& app, AttachmentFiles& attachment_files,
                                                          const chat::Chat& chat, const roster::Bot& bot,
                                                          const std::filesystem::path& working_folder,
                                                          std::optional<std::uint64_t> limit) {
  std::vector<chat::Attachment> shown;
  // The empty `ready` skips the check, the one path that returns nothing, and that is why the
  // result can be dereferenced without a test.
  return *build_transcript_context_if_ready(app, attachment_files, chat, bot, working_folder, limit, {}, shown);
}

// Without a checkpoint no anchor is passed on. A count that fails reads as 0, the same as no new
// messages.
std::int64_t messages_since_checkpoint(app::App& app, const chat::Chat& chat, const roster::Bot& bot) {
  const chat::Compaction* compaction = bot_compaction(chat, bot.id);
  std::optional<std::string_view> anchor;
  if (compaction) anchor = compaction->after_message_id;
  auto count = store::count_messages_after(app.store, chat.meta.id, anchor);
  return count.ok() ? count.value() : 0;
}

// Takes texts written by the user and gives nothing for other messages. No store read is under way
// here, so attachments are copied at once instead of waiting for finish().
std::optional<agent::AgentMessage> build_synced_turn_input(app::App& app, AttachmentFiles& attachment_files,
                                                           const chat::Message& message,
                                                           const std::filesystem::path& working_folder,
                                                           bool accepts_images) {
  if (!std::holds_alternative<chat::YouAuthor>(message.author)) return std::nullopt;
  const auto* text = std::get_if<chat::TextBody>(&message.body);
  if (!text) return std::nullopt;
  // Needs a name of its own, because the maker keeps a reference to it.
  const RosterView roster = RosterView::of(app);
  return UserMessageMaker(app, attachment_files, roster, working_folder, accepts_images)
      .make(*text, message_timestamp_ms(message));
}

std::string annotate_mentions(app::App& app, std::string_view text, std::span<const std::string> mentions) {
  // The temporary view lasts until the whole expression is done, and the result is a string of its
  // own.
  return annotate_with(RosterView::of(app).bots, text, mentions);
}

// Has no way to report an error: each failure becomes a line of text in the parts, so the model
// learns what it does not see and the turn goes on.
std::vector<agent::ContentPart> attachment_content_parts(app::App& app, AttachmentFiles& attachment_files,
                                                         const chat::Attachment& attachment,
                                                         const std::filesystem::path& working_folder,
                                                         bool accepts_images) {
  std::vector<agent::ContentPart> parts;
  auto copy = attachment_files.copy_attachment_to_workspace(app, attachment, working_folder);
  if (!copy.ok()) {
    parts.push_back(agent::TextPart{fmt::format("[Attachment {} ({}) could not be fetched on this Runner]",
                                                attachment.name, attachment.mime)});
    return parts;
  }
  // The line with the path comes before any image, so the model can still open the file when the
  // image cannot be shown.
  parts.push_back(agent::TextPart{fmt::format("[Attached: {} ({}, {}) at {}]", attachment.name, attachment.mime,
                                              text::format_byte_size(attachment.size), copy.value().string())});
  if (accepts_images && attachment.mime.starts_with("image/")) {
    auto image = attachment_files.keep_attachment_image(app, attachment);
    if (!image.ok()) {
      parts.push_back(
          agent::TextPart{fmt::format("[{} is not shown as an image: {}]", attachment.name, image.error().message())});
    } else {
      for (agent::ContentPart& part : image.value()) parts.push_back(std::move(part));
    }
  }
  return parts;
}

agent::UserMessage user_text_message(std::string_view text, agent::TimestampMs timestamp) {
  agent::UserMessage message;
  message.content.push_back(agent::TextPart{text});
  message.timestamp = timestamp;
  return message;
}

// Puts the notes behind the transcript in a fixed order: first, then middle or "Continue.", then
// last.
TurnMessages assemble_turn_messages(std::vector<agent::AgentMessage> messages, const TurnNotes& notes,
                                    const Clock& clock) {
  TurnMessages out;
  // Worked out before any note is added, so the boundaries describe the transcript alone.
  out.boundaries = reply_boundaries(messages);
  // A list that is empty or ends in the bot's own reply leaves the model nothing to answer, so a
  // middle note or "Continue." has to follow. This is judged before the first note goes in: user,
  // assistant and a first note still get "Continue." at the end.
  const bool needs_continue =
      !notes.middle && (messages.empty() || std::holds_alternative<agent::AssistantMessage>(messages.back()));
  // One reading of the clock gives all the notes the same time.
  const agent::TimestampMs now = agent::now_ms(clock);
  if (notes.first) messages.push_back(user_text_message(*notes.first, now));
  if (notes.middle) {
    messages.push_back(user_text_message(*notes.middle, now));
  } else if (needs_continue) {
    messages.push_back(user_text_message("Continue.", now));
  }
  if (notes.last) messages.push_back(user_text_message(*notes.last, now));
  out.messages = std::move(messages);
  return out;
}

// Gives the end of the list and then the start of the last unbroken run of replies. For user,
// assistant, tool result, user that is 4, then `end` 3 and `start` 1, so the result is 4 and 1.
// Without any reply only the size is returned, and for an empty list nothing.
std::vector<std::size_t> reply_boundaries(std::span<const agent::AgentMessage> messages) {
  const auto is_reply = [](const agent::AgentMessage& message) {
    return std::holds_alternative<agent::AssistantMessage>(message) ||
           std::holds_alternative<agent::ToolResultMessage>(message);
  };
  std::vector<std::size_t> out;
  if (messages.empty()) return out;
  out.push_back(messages.size());
  std::size_t end = messages.size();
  while (end > 0 && !is_reply(messages[end - 1])) --end;
  if (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && is_reply(messages[start - 1])) --start;
    // A run that starts at 0 has nothing before it, so it adds no boundary: assistant, user gives
    // just 2.
    if (start != 0) out.push_back(start);
  }
  return out;
}

// Checkpoint messages become the summary in the form the model reads; custom messages of other
// kinds are dropped. The result can thus be shorter than the input, and positions counted in one
// need not fit the other.
std::vector<agent::AgentMessage> expand_compaction_messages(std::span<const agent::AgentMessage> messages) {
  std::vector<agent::AgentMessage> out;
  out.reserve(messages.size());
  for (const agent::AgentMessage& message : messages) {
    const auto* custom = std::get_if<agent::CustomMessage>(&message);
    if (!custom) {
      out.push_back(message);
    } else if (custom->kind.view() == agent::compaction_kind) {
      out.push_back(agent::compaction_summary_for_model(custom->data.get(), custom->timestamp));
    }
  }
  return out;
}

}  // namespace zelto::turn
