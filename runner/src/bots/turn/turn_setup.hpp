// A turn's first stage, before any input is made: the job's bot, chat and
// routine (with the routine's notice in the chat), the check for a newer
// model catalog, the provider of the bot's model, the working folder and, in
// a direct chat, the queue of the user's steering messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/providers/provider.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// A bot model missing from the catalog asks for a newer catalog at most
// this often on the Runner.
inline constexpr Clock::Duration catalog_check_interval = std::chrono::seconds(300);

// "Routine · {name}"
std::string routine_notice_text(std::string_view routine_name);
// "{bot} cannot run yet: {error}. Connect {provider} in Settings."
std::string provider_notice_text(std::string_view bot_name, std::string_view error, std::string_view provider_name);

// What the turn knows once it is set up.
struct TurnSetup {
  std::shared_ptr<app::App> app;
  roster::Job job;
  roster::Bot bot;
  chat::Chat chat;  // read again after each change of the transcript
  std::optional<roster::Routine> routine;
  std::shared_ptr<const agent::Provider> provider;
  // The provider's model id, else the bot's trimmed model: the chat's usage
  // counts under it.
  std::string model;
  std::uint64_t context_window = 0;  // 0 when the provider gives no model info
  // Empty when the bot has no working folder that may be created.
  std::filesystem::path working_folder;
  // The routine notice of a routine run, else the job's trigger message.
  std::optional<std::string> anchor_message_id;
  // A direct chat's steering: the queue the job machinery hands the user's
  // messages to while the turn runs, and where the agent takes them from.
  std::optional<UnboundedSender<chat::Message>> steering_queue;
  std::shared_ptr<Receiver<chat::Message>> steering;
  CancellationToken cancel;
};

// None when the turn cannot run: its bot, chat or routine is gone (nothing
// else happens), the bot's id is no safe folder name (logged), or the
// provider cannot be built (a notice in the chat says so). A routine run
// records the run and posts its notice first. The working folder is created
// here; a failure is logged and the turn goes on.
Task<std::optional<TurnSetup>> set_up_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel);

}  // namespace zelto::turn
