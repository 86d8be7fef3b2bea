/*
 * Bundles what a turn run needs from outside itself: the turn services and three small
 * implementations for the input, compaction and aftermath. The input is a single user message
 * taken from the routine's prompt or the triggering chat message. Compaction answers with an
 * error, and the aftermath sends and writes nothing. The three hold no state and work from the
 * arguments of each call.
 */
#include "cli/src/turn_run/turn_run_seams.hpp"

#include <variant>

#include "agent/src/text/white_space.hpp"
#include "cli/src/app/app.hpp"
#include "cli/src/app/chat_messages.hpp"
#include "cli/src/records/text_body.hpp"

namespace zelto::turns {

namespace {

inline constexpr std::string_view compaction_unavailable_text = "compaction unavailable";
inline constexpr std::string_view continue_text = "Continue.";

// The id becomes a folder name under "workspaces", so separators and dots are refused: "dev_2"
// passes, "../x" does not.
bool is_plain_bot_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Until the turn's full input is bound: the message that asked for the turn
// (a routine run's prompt), with no system prompt, tools or history.
class TriggerOnlyInputs final : public TurnInputs {
 public:
  std::optional<std::filesystem::path> working_folder(app::App& app, const roster::Bot& bot) override {
    // A workdir of nothing but white space counts as unset and falls through to the folder named
    // after the bot.
    if (bot.workdir && !text::trim_unicode(*bot.workdir).empty()) return std::filesystem::path(*bot.workdir);
    if (!is_plain_bot_id(bot.id)) return std::nullopt;
    return app.home / "workspaces" / bot.id;
  }
  Task<TurnInput> prepare(app::App& app, TurnSetup& setup) override {
    TurnInput input;
    std::string text;
    if (setup.routine) {
      text = setup.routine->prompt;
    } else if (!setup.job.trigger_message_id.empty()) {
      const auto trigger = app::read_transcript_message(app, setup.chat.meta.id, setup.job.trigger_message_id);
      if (trigger) {
        if (const auto* body = std::get_if<chat::TextBody>(&trigger->body)) text = body->text;
      }
    }
    // Reached by an empty prompt, a missing trigger, one that cannot be read and one whose body is
    // not text, so the agent run never starts from an empty message.
    if (text.empty()) text = continue_text;
    input.messages.push_back(agent::user_text_message(text, app.clock));
    co_return input;
  }
  TurnInput rebuild(app::App&, const TurnSetup&, const TurnInput& before) override { return before; }
};

class NoCompaction final : public TurnCompaction {
 public:
  Task<Result<std::optional<std::uint64_t>>> compact_whole_transcript(app::App&, const TurnSetup&) override {
    // An error, not a success holding nullopt, so a caller can tell that no compaction took place.
    co_return fail(std::string(compaction_unavailable_text));
  }
};

// Nothing to notify before pairing exists, and no memory writer yet.
class QuietAftermath final : public TurnAftermath {
 public:
  void send_push_notice(app::App&, const chat::Chat&, const roster::Bot&, std::string_view) override {}
  std::optional<std::string> summarize_turn(const std::optional<std::string>&, const std::vector<std::string>&,
                                            bool) override {
    return std::nullopt;
  }
  std::string describe_chat_place(app::App&, const chat::Chat&) override { return "your chat with the user"; }
  Status append_daily_log(app::App&, const std::filesystem::path&, std::string_view, std::string_view) override {
    return Status();
  }
};

}  // namespace

TurnRunSeams runner_turn_seams() {
  // The four are passed by position, so their order has to follow TurnRunSeams.
  return TurnRunSeams{runner_turn_services(), std::make_shared<TriggerOnlyInputs>(), std::make_shared<NoCompaction>(),
                      std::make_shared<QuietAftermath>()};
}

}  // namespace zelto::turns
