/*
 * Turns a stored chat into the message list that one bot's model receives.
 * build_transcript_context finds the bot's compaction, reads the messages after its anchor and
 * passes them in order through Converter, which tells the chat from that bot's side.
 * build_synced_turn_input uses the same conversion for a single user message.
 * assemble_turn_messages works on a finished list: it marks the reply boundaries, then appends the
 * turn's notes. Failed reads and attachments that cannot be fetched give shorter or annotated
 * content rather than an error.
 */
#include "cli/src/turn_inputs/transcript_context.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agent/src/base/log.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/messages/custom_kinds.hpp"
#include "agent/src/text/white_space.hpp"
#include "cli/src/app/app.hpp"
#include "cli/src/app/bots.hpp"
#include "cli/src/app/chat_turns.hpp"
#include "cli/src/app/routines.hpp"
#include "cli/src/local_store/message_reads.hpp"
#include "cli/src/turn_inputs/turn_services.hpp"

namespace zelto::turn {
namespace {

constexpr std::string_view kTurnsTarget = "zelto::turns";
constexpr std::string_view kBuildingContext = "building transcript context";
constexpr std::string_view kLegacyRemember = "remember";
constexpr std::string_view kMemoryUpdate = "memory_update";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// At `at` (an "@"): no letter or digit before it, the name after it in
// either case, and no letter, digit or underscore after the name.
bool is_mention_at(std::string_view text, std::size_t at, std::string_view name) {
  // This bound makes every index in the loop below valid. A name that ends exactly at the end of
  // the text still fits: "@Bo" has size 3 and needs 0 + 1 + 2.
  if (name.empty() || at + 1 + name.size() > text.size()) return false;
  // Keeps addresses such as "mail@bo" from counting as a mention. Bytes outside ASCII are neither
  // letters nor digits here, so they may stand directly before the sign or after the name.
  if (at > 0 && is_ascii_alnum(text[at - 1])) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_lower(text[at + 1 + i]) != ascii_lower(name[i])) return false;
  }
  const std::size_t end = at + 1 + name.size();
  return end == text.size() || !(is_ascii_alnum(text[end]) || text[end] == '_');
}

// Removes the tool results at the front of the list, since they would answer a call that the model
// cannot see. A summary at index 0 is stepped over and kept: [summary, result, result, user]
// becomes [summary, user].
std::vector<agent::AgentMessage> drop_leading_tool_results(std::vector<agent::AgentMessage> messages,
                                                           bool after_summary) {
  const std::size_t start = after_summary && !messages.empty() ? 1 : 0;
  std::size_t end = start;
  while (end < messages.size() && std::holds_alternative<agent::ToolResultMessage>(messages[end])) ++end;
  messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(start), messages.begin() + static_cast<std::ptrdiff_t>(end));
  return messages;
}

// Writes stored messages as the model of bot_ should see them: the bot's own words take the
// assistant role, and everybody else's take the user role. It keeps references to all but the
// image flag, so the constructor's arguments must outlive it. One stored message may append
// nothing, one message, or a call and result pair.
class Converter {
 public:
  Converter(app::App& app, TurnServices& services, const roster::Bot& bot, const std::filesystem::path& working_folder,
            bool accepts_images)
      : app_(app), services_(services), bot_(bot), working_folder_(working_folder), accepts_images_(accepts_images) {}

  void convert(const chat::Message& message, std::vector<agent::AgentMessage>& out) {
    if (!chat::is_complete(message.state)) return;
    const agent::TimestampMs timestamp = message_timestamp_ms(message);
    if (std::holds_alternative<chat::YouAuthor>(message.author)) {
      if (const auto* text = std::get_if<chat::TextBody>(&message.body)) out.push_back(user_message(*text, timestamp));
      return;
    }
    if (std::holds_alternative<chat::SystemAuthor>(message.author)) {
      const auto* notice = std::get_if<chat::NoticeBody>(&message.body);
      // A notice without a routine id adds nothing to the context; routine_marker relies on this
      // check when it dereferences the id.
      if (notice && notice->routine_id) out.push_back(user_text_message(routine_marker(*notice), timestamp));
      return;
    }
    // The two branches above have returned for the user and the system, which leaves a bot as
    // author; std::get throws on any other kind.
    const std::string& author = std::get<chat::BotAuthor>(message.author).bot_id;
    const bool own = author == bot_.id;
    if (const auto* text = std::get_if<chat::TextBody>(&message.body)) {
      if (own) {
        agent::AssistantMessage reply;
        reply.content.push_back(agent::TextPart{text->text});
        reply.timestamp = timestamp;
        out.push_back(std::move(reply));
      } else {
        // Another bot's text goes in as a user message, so the name in brackets is what lets the
        // model tell that bot from the user.
        out.push_back(user_text_message(fmt::format("[{}]: {}", app::bot_display_name(app_, author), text->text),
                                        timestamp));
      }
    } else if (const auto* handoff = std::get_if<chat::HandoffBody>(&message.body)) {
      if (own) return;
      const std::string sender = app::bot_display_name(app_, author);
      // The wording depends on who is reading. When Ada hands off to Bo, Bo's context says
      // "[Message from Ada]: ..." and a third bot's context says "[Ada → Bo]: ...". The sender's
      // own context has already returned above.
      const std::string text = handoff->to == bot_.id
                                   ? fmt::format("[Message from {}]: {}", sender, handoff->reason)
                                   : fmt::format("[{} \u2192 {}]: {}", sender, app::bot_display_name(app_, handoff->to),
                                                 handoff->reason);
      out.push_back(user_text_message(text, timestamp));
    } else if (const auto* tool = std::get_if<chat::ToolBody>(&message.body)) {
      // Tool use by other bots is left out, so a bot sees their texts and handoffs but not their
      // calls or results.
      if (own) add_tool_exchange(message, *tool, timestamp, out);
    }
  }

  agent::UserMessage user_message(const chat::TextBody& body, agent::TimestampMs timestamp) {
    // Declared outside the if because text may become a view of it and is read until the end of
    // the method.
    std::string annotated;
    std::string_view text = body.text;
    if (!body.mentions.empty()) {
      annotated = annotate_mentions(app_, body.text, body.mentions);
      text = annotated;
    }
    if (body.attachments.empty()) return user_text_message(text, timestamp);
    agent::UserMessage message;
    message.timestamp = timestamp;
    // With attachments present, an empty text adds no part of its own. The early return above
    // differs: without attachments, even an empty text gives a message with one text part.
    if (!body.text.empty()) message.content.push_back(agent::TextPart{text});
    for (const chat::Attachment& attachment : body.attachments) {
      for (agent::ContentPart& part :
           attachment_content_parts(app_, services_, attachment, working_folder_, accepts_images_)) {
        message.content.push_back(std::move(part));
      }
    }
    return message;
  }

 private:
  // Needs a notice whose routine_id is set. When the routine can no longer be found, the notice's
  // own text stands in for its name and task.
  std::string routine_marker(const chat::NoticeBody& notice) {
    if (auto routine = app::find_routine(app_, *notice.routine_id)) {
      return fmt::format("[Routine \"{}\" ran on its schedule. Task: {}]", routine->name,
                         text::trim_unicode(routine->prompt));
    }
    return fmt::format("[{} ran on its schedule]", text::trim_unicode(notice.text));
  }

  // Rebuilds one stored tool card as two messages, the assistant's call and the result that
  // answers it. They must stay adjacent and share the id and the name, because the model pairs
  // them by these. Cards for web_search and web_fetch produce neither.
  void add_tool_exchange(const chat::Message& message, const chat::ToolBody& tool, agent::TimestampMs timestamp,
                         std::vector<agent::AgentMessage>& out) {
    if (tool.name == "web_search" || tool.name == "web_fetch") return;
    // The message id stands in for an empty call id, so that both halves still carry the same one.
    const agent::SharedText call_id(tool.call_id.empty() ? message.id : tool.call_id);
    std::string_view name = tool.name;
    json::Value arguments;
    // Old cards are retold as calls to the newer tool: remember with {"note": "x"} becomes
    // memory_update with {"action": "append", "text": "x"}. The text is null when the card has no
    // note.
    if (name == kLegacyRemember) {
      name = kMemoryUpdate;
      const json::Value* note = tool.arguments.find("note");
      arguments = json::Object{{"action", "append"}, {"text", note ? *note : json::Value()}};
    } else {
      arguments = tool.arguments;
    }
    agent::AssistantMessage call;
    call.content.push_back(agent::ToolCall{call_id, name, std::move(arguments)});
    call.stop_reason = agent::StopReason::ToolUse;
    call.timestamp = timestamp;
    out.push_back(std::move(call));

    agent::SharedText result(tool.result ? std::string_view(*tool.result) : std::string_view());
    // The stored result names a session that has since finished, so the outcome is added for the
    // model not to take it as still open. Nothing is added while the run is waiting or running,
    // without an outcome, or when the result does not mention the session id.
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
    out.push_back(std::move(answer));
  }

  app::App& app_;
  TurnServices& services_;
  const roster::Bot& bot_;
  const std::filesystem::path& working_folder_;
  bool accepts_images_;
};

// Returns the first compaction for the bot, or null. The pointer leads into chat.compactions, so
// it is valid only while that list is unchanged.
const chat::Compaction* bot_compaction(const chat::Chat& chat, std::string_view bot_id) {
  for (const chat::Compaction& compaction : chat.compactions) {
    if (compaction.bot_id == bot_id) return &compaction;
  }
  return nullptr;
}

}  // namespace

// Converter's callers both take their times from here, so a message gets the same timestamp in a
// full transcript and as a single turn input.
agent::TimestampMs message_timestamp_ms(const chat::Message& message) {
  return agent::steering_timestamp_ms(chat::sort_time(message));
}

// Falls back to the provider's default model when the bot names none; with no model at all the
// answer is false. Both lookups run under one credentials lock, so they see the same state.
bool bot_model_accepts_images(app::App& app, const roster::Bot& bot) {
  return app.credentials.with_lock([&](const credentials::Credentials& credentials) {
    const auto model = bot.model ? bot.model : app.credentials_service->default_model_for_provider(credentials, bot.provider);
    return model && app.credentials_service->model_accepts_images(credentials, bot.provider, *model);
  });
}

std::vector<agent::AgentMessage> build_transcript_context(app::App& app, TurnServices& services,
                                                          const chat::Chat& chat, const roster::Bot& bot,
                                                          const std::filesystem::path& working_folder,
                                                          std::optional<std::uint64_t> limit) {
  const bool accepts_images = bot_model_accepts_images(app, bot);
  const chat::Compaction* compaction = bot_compaction(chat, bot.id);
  std::optional<std::string_view> anchor;
  if (compaction) anchor = compaction->after_message_id;
  auto window = store::read_transcript_window(app.store, chat.meta.id, anchor, limit);
  // A failed read is logged and gives an empty list, which the caller cannot tell from a chat
  // without messages.
  if (!window.ok()) {
    log::error(kTurnsTarget, kBuildingContext, {{"chat_id", chat.meta.id}, {"error", window.error()}});
    return {};
  }
  std::vector<agent::AgentMessage> out;
  out.reserve(2 * window.value().messages.size() + 1);  // a tool card gives two, the summary one
  // The summary goes in only if the bot has a compaction and the read reports that it was
  // anchored. The same flag tells drop_leading_tool_results whether index 0 is the summary, so the
  // two must agree.
  const bool anchored = compaction && window.value().anchored;
  if (anchored) out.push_back(agent::compaction_summary_message(compaction->summary, compaction->tokens_before, app.clock));
  Converter converter(app, services, bot, working_folder, accepts_images);
  for (const chat::Message& message : window.value().messages) converter.convert(message, out);
  return drop_leading_tool_results(std::move(out), anchored);
}

// Counts from the same anchor that build_transcript_context reads from, or with no anchor when the
// bot has no compaction. A failed count is reported as 0, just like a chat with nothing new.
std::int64_t messages_since_checkpoint(app::App& app, const chat::Chat& chat, const roster::Bot& bot) {
  const chat::Compaction* compaction = bot_compaction(chat, bot.id);
  std::optional<std::string_view> anchor;
  if (compaction) anchor = compaction->after_message_id;
  auto count = store::count_messages_after(app.store, chat.meta.id, anchor);
  return count.ok() ? count.value() : 0;
}

// Converts only a text message written by the user; any other author or body gives nullopt.
std::optional<agent::AgentMessage> build_synced_turn_input(app::App& app, TurnServices& services,
                                                           const chat::Message& message,
                                                           const std::filesystem::path& working_folder,
                                                           bool accepts_images) {
  if (!std::holds_alternative<chat::YouAuthor>(message.author)) return std::nullopt;
  const auto* text = std::get_if<chat::TextBody>(&message.body);
  if (!text) return std::nullopt;
  // Converter needs a bot, but user_message never looks at it, so an empty one will do. It is a
  // named local because the converter holds a reference to it.
  const roster::Bot nobody;
  Converter converter(app, services, nobody, working_folder, accepts_images);
  return converter.user_message(*text, message_timestamp_ms(message));
}

// Adds the id after the first mention of each listed bot and leaves later ones alone. With Ann
// (b1) listed once, "Hi @Ann, ask @ann" becomes "Hi @Ann (id b1), ask @ann". Ids that match no bot
// are skipped, and where two names fit at one sign, the bot listed first is taken.
std::string annotate_mentions(app::App& app, std::string_view text, std::span<const std::string> mentions) {
  std::vector<roster::Bot> bots;
  for (const std::string& id : mentions) {
    if (auto bot = app::find_bot(app, id)) bots.push_back(std::move(*bot));
  }
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t sign = text.find('@', at);
    // Stops once no sign or no bot is left; the append after the loop then copies the rest of the
    // text from at.
    if (sign == std::string_view::npos || bots.empty()) break;
    out.append(text.substr(at, sign - at));
    const auto match = std::find_if(bots.begin(), bots.end(),
                                    [&](const roster::Bot& bot) { return is_mention_at(text, sign, bot.name); });
    if (match == bots.end()) {
      out.push_back('@');
      // Moves past the sign that was just copied; without this step the loop would find it again
      // forever.
      at = sign + 1;
      continue;
    }
    const std::size_t end = sign + 1 + match->name.size();
    // Copies the name from the text, not from the bot, so the user's own upper and lower case is
    // kept.
    out.append(text.substr(sign, end - sign));
    out.append(fmt::format(" (id {})", match->id));
    // Removing the bot is what limits it to one annotation per entry in mentions.
    bots.erase(match);
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

// Kilobytes are cut to whole numbers and megabytes keep one decimal: 1536 gives "1 KB", 1048575
// gives "1023 KB" and 1572864 gives "1.5 MB".
std::string describe_attachment_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

// Gives at least one text part, whatever fails. The file is first copied to the workspace, because
// the text tells the model the path of that copy; if the copy fails, one line says so and no image
// is tried.
std::vector<agent::ContentPart> attachment_content_parts(app::App& app, TurnServices& services,
                                                         const chat::Attachment& attachment,
                                                         const std::filesystem::path& working_folder,
                                                         bool accepts_images) {
  std::vector<agent::ContentPart> parts;
  auto copy = services.copy_attachment_to_workspace(app, attachment, working_folder);
  if (!copy.ok()) {
    parts.push_back(agent::TextPart{fmt::format("[Attachment {} ({}) could not be fetched on this Runner]",
                                                attachment.name, attachment.mime)});
    return parts;
  }
  parts.push_back(agent::TextPart{fmt::format("[Attached: {} ({}, {}) at {}]", attachment.name, attachment.mime,
                                              describe_attachment_size(attachment.size), copy.value().string())});
  if (accepts_images && attachment.mime.starts_with("image/")) {
    auto image = services.keep_attachment_image(app, attachment);
    // A failed image adds a line with the reason after the path, so the model still knows about
    // the file.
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

TurnMessages assemble_turn_messages(std::vector<agent::AgentMessage> messages, const TurnNotes& notes,
                                    const Clock& clock) {
  TurnMessages out;
  // Taken before any note is added, so the boundaries describe the history alone. The notes go on
  // at the end, which leaves these indices valid.
  out.boundaries = reply_boundaries(messages);
  // Must be worked out before the first note is pushed, since that note would then be the last
  // message and hide a trailing assistant reply. A history that ends in an assistant message, with
  // a first note and no middle one, ends as reply, first note, "Continue.". A history that ends in
  // a tool result gets no such line.
  const bool needs_continue =
      !notes.middle && (messages.empty() || std::holds_alternative<agent::AssistantMessage>(messages.back()));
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

// Gives the list's size and then, if there is one, the start of its last unbroken run of assistant
// messages and tool results. For [user, assistant, tool result, user], end stops at 3 and start
// walks back to 1, giving {4, 1}. A run that starts at index 0 is not reported, so no boundary is
// ever 0, and an empty list gives none.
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
    if (start != 0) out.push_back(start);
  }
  return out;
}

// Makes a new list without custom messages: compactions become their summary in the form the model
// reads, other custom kinds are dropped, and the rest are copied in order. The result can
// therefore be shorter than the input, so indices into one do not carry over to the other.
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
