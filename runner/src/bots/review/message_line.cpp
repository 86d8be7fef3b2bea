/*
 * Turns a chat message into text lines by its body and author: a handoff is told first whoever
 * wrote it, then the user's texts, then a bot's text, permission card or tool card. The user's
 * text is clipped but not quoted, while bot texts, summaries, commands and handoff reasons are
 * quoted, so their line breaks cannot start a line that reads as someone else's. Permission and
 * run cards can gain a second line with the user's answer.
 */
#include "runner/src/bots/review/message_line.hpp"

#include <fmt/format.h>

#include "base/src/text/white_space.hpp"
#include "runner/src/bots/review/review_labels.hpp"
#include "runner/src/bots/review/review_texts.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/records/chat/command_run.hpp"

namespace zelto::review {
namespace {

constexpr std::size_t user_text_limit = 1500;
constexpr std::size_t bot_text_limit = 800;

std::string files_note(std::size_t count) {
  if (count == 0) return "";
  if (count == 1) return " (with a file)";
  return fmt::format(" (with {} files)", count);
}

void add_decision(std::vector<std::string>& lines, std::optional<std::string_view> decision) {
  if (auto sentence = permission_decision_text(decision)) lines.emplace_back(*sentence);
}

std::string_view run_verb(const chat::CommandRun& run) {
  namespace state = chat::run_state;
  // A recorded decision wins over the state: a run that was allowed and has since finished still
  // reads "asked to run", and the decision line after it tells the answer. An expired run without
  // a decision gets the same verb.
  if (run.decision || run.state == state::denied || run.state == state::expired || run.state == state::dismissed) {
    return "asked to run";
  }
  if (run.state == state::running || run.state == state::waiting) return "ran (still running)";
  return "ran";
}

std::string_view run_command(const chat::ToolBody& tool) {
  // The call's own "command" argument stands in when the run holds no command; a missing or
  // non-string one gives an empty view. The view can point into `tool`, so use it only while
  // `tool` lives.
  if (!tool.run->command.empty()) return tool.run->command;
  if (const json::Value* command = tool.arguments.find("command"); command != nullptr && command->is_string()) {
    return command->as_string();
  }
  return {};
}

std::vector<std::string> describe_tool(std::string_view bot, const chat::ToolBody& tool) {
  std::vector<std::string> lines;
  // This comes before the run is looked at, so "ran (still running)" appears only when the card
  // has stopped while its run goes on.
  if (tool.is_running) return lines;
  if (tool.run) {
    lines.push_back(fmt::format("{} {}: {}", bot, run_verb(*tool.run), quoted_squashed_text(run_command(tool))));
    add_decision(lines, tool.run->decision);
  } else if (tool.name == "codemode") {
    lines.push_back(fmt::format("{} ran a script: {}", bot, quoted_squashed_text(tool.summary)));
  } else {
    lines.push_back(fmt::format("{} used {}: {}", bot, tool.name, quoted_squashed_text(tool.summary)));
  }
  return lines;
}

}  // namespace

std::string review_bot_name(app::App& app, std::string_view bot_id) {
  // Looked up on each call, so a line carries the name the roster holds now.
  if (auto bot = roster::find_bot(app, bot_id)) return shown_bot_name(bot->name);
  return std::string(unknown_bot_name);
}

std::vector<std::string> describe_message_line(app::App& app, const chat::Message& message) {
  std::vector<std::string> lines;
  if (const auto* handoff = std::get_if<chat::HandoffBody>(&message.body)) {
    lines.push_back(fmt::format("{} (a teammate bot) to {}: {}", review_bot_name(app, handoff->from),
                                review_bot_name(app, handoff->to), quoted_text(handoff->reason, user_text_limit)));
    return lines;
  }
  if (std::holds_alternative<chat::YouAuthor>(message.author)) {
    if (const auto* text = std::get_if<chat::TextBody>(&message.body)) {
      // An empty text still gives a line, so a message of two files alone is told as "User (with 2
      // files): ".
      lines.push_back(fmt::format("{}{}: {}", user_label, files_note(text->attachments.size()),
                                  clip_text(text->text, user_text_limit)));
    }
    return lines;
  }
  const auto* author = std::get_if<chat::BotAuthor>(&message.author);
  if (author == nullptr) return lines;
  if (const auto* text = std::get_if<chat::TextBody>(&message.body)) {
    if (chat::is_complete(message.state) && !text::trim_unicode(text->text).empty()) {
      lines.push_back(fmt::format("{}: {}", review_bot_name(app, author->bot_id), quoted_text(text->text, bot_text_limit)));
    }
  } else if (const auto* permission = std::get_if<chat::PermissionBody>(&message.body)) {
    lines.push_back(fmt::format("{} asked to use {} · {}: {}", review_bot_name(app, author->bot_id),
                                permission->plugin_name, permission->tool, quoted_squashed_text(permission->summary)));
    add_decision(lines, permission->decision);
  } else if (const auto* tool = std::get_if<chat::ToolBody>(&message.body)) {
    lines = describe_tool(review_bot_name(app, author->bot_id), *tool);
  }
  return lines;
}

}  // namespace zelto::review
