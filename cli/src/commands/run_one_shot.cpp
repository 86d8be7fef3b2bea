/*
 * Maps a parsed command to the function that carries it out and runs it to its end. Commands that
 * only read are looked up first and run directly on the caller's thread. The rest become a task
 * that blocks the caller on the runtime, which is requested only at that point. A command found in
 * neither lookup yields nullopt, so the caller can tell "not handled here" from a failed Status.
 */
#include "cli/src/commands/run_one_shot.hpp"

#include "base/src/base/async/runtime.hpp"
#include "cli/src/commands/chat_list.hpp"
#include "cli/src/commands/chats_commands.hpp"
#include "cli/src/commands/identity_commands.hpp"
#include "cli/src/commands/pair_command.hpp"
#include "cli/src/commands/provider_commands.hpp"
#include "cli/src/commands/reload_command.hpp"
#include "cli/src/commands/status_doctor.hpp"

namespace zelto::commands {
namespace {

// Reports success whatever the checks found: failed checks appear in the printed lines, not in the
// Status. Holding the `shared_ptr` keeps the App alive while the inner coroutine works on a plain
// reference.
Task<Status> doctor(std::shared_ptr<app::App> app, WriteText out) {
  co_await run_doctor_command(*app, std::move(out));
  co_return ok_status();
}

using ReadingBody = Status (*)(app::App& app, const CommandIo& io);

// The commands that only read this process's App run on the calling thread:
// a listing waits for nothing.
ReadingBody reading_body_of(const cli::Command& command) {
  if (std::holds_alternative<cli::StatusCommand>(command)) {
    return [](app::App& app, const CommandIo& io) { return run_status_command(app, io.out); };
  }
  // Only the showing form matches; other identity commands fall through and are picked up by
  // `body_of`. Chats and providers are split the same way below.
  if (const auto* identity = std::get_if<cli::IdentityCommand>(&command);
      identity && std::holds_alternative<cli::IdentityShow>(*identity)) {
    return [](app::App& app, const CommandIo& io) { return run_identity_show(app, io.out); };
  }
  if (const auto* chats = std::get_if<cli::ChatsCommand>(&command); chats && std::holds_alternative<cli::ChatsList>(*chats)) {
    return [](app::App& app, const CommandIo& io) {
      io.out(chat_list_text(app));
      return ok_status();
    };
  }
  if (const auto* provider = std::get_if<cli::ProviderCommand>(&command);
      provider && std::holds_alternative<cli::ProviderList>(*provider)) {
    return [](app::App& app, const CommandIo& io) {
      run_provider_list_command(app, io.out);
      return ok_status();
    };
  }
  // Null means that the command needs a task. `runs_on_calling_thread` and `run_one_shot_command`
  // both rely on this one lookup, so they cannot disagree about a command.
  return nullptr;
}

// Several of these coroutines keep `io` by reference, so the caller's object must outlive the
// returned task.
std::optional<Task<Status>> body_of(const cli::Command& command, const std::shared_ptr<app::App>& app, CommandIo& io) {
  if (std::holds_alternative<cli::DoctorCommand>(command)) return doctor(app, io.out);
  if (const auto* provider = std::get_if<cli::ProviderCommand>(&command)) return run_provider_command(app, *provider, io);
  if (const auto* identity = std::get_if<cli::IdentityCommand>(&command)) return run_identity_command(app, *identity, io);
  if (const auto* chats = std::get_if<cli::ChatsCommand>(&command)) return run_chats_command(app, *chats, io);
  if (const auto* pair = std::get_if<cli::PairCommand>(&command)) return run_pair_command(app, *pair, io);
  if (std::holds_alternative<cli::MarketplaceCommand>(command)) {
    return run_reload_command(app, marketplace_reload_target(), io);
  }
  if (std::holds_alternative<cli::ModelsCommand>(command)) return run_reload_command(app, catalog_reload_target(), io);
  return std::nullopt;
}

}  // namespace

bool runs_on_calling_thread(const cli::Command& command) { return reading_body_of(command) != nullptr; }

std::optional<Status> run_one_shot_command(const cli::Command& command, std::shared_ptr<app::App> app, CommandIo io,
                                           const std::function<Runtime&()>& runtime) {
  // Has to precede `body_of`, which would also accept a provider listing and turn it into a task.
  if (ReadingBody reading = reading_body_of(command)) return reading(*app, io);
  std::optional<Task<Status>> body = body_of(command, app, io);
  if (!body) return std::nullopt;
  // Blocking here keeps the by-value `io` and `app` parameters alive until the task has finished
  // with them.
  return runtime().block_on(std::move(*body));
}

}  // namespace zelto::commands
