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

Task<Status> doctor(std::shared_ptr<app::App> app, WriteText out) {
  co_await run_doctor_command(*app, std::move(out));
  co_return ok_status();
}

// The commands that only read this process's App run on the calling thread:
// a listing waits for nothing.
std::optional<Status> run_reading_command(const cli::Command& command, app::App& app, const CommandIo& io) {
  if (std::holds_alternative<cli::StatusCommand>(command)) return run_status_command(app, io.out);
  if (const auto* identity = std::get_if<cli::IdentityCommand>(&command);
      identity && std::holds_alternative<cli::IdentityShow>(*identity)) {
    return run_identity_show(app, io.out);
  }
  if (const auto* chats = std::get_if<cli::ChatsCommand>(&command); chats && std::holds_alternative<cli::ChatsList>(*chats)) {
    io.out(chat_list_text(app));
    return ok_status();
  }
  if (const auto* provider = std::get_if<cli::ProviderCommand>(&command);
      provider && std::holds_alternative<cli::ProviderList>(*provider)) {
    run_provider_list_command(app, io.out);
    return ok_status();
  }
  return std::nullopt;
}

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

std::optional<Status> run_one_shot_command(const cli::Command& command, std::shared_ptr<app::App> app, CommandIo io,
                                           const std::function<Runtime&()>& runtime) {
  if (auto status = run_reading_command(command, *app, io)) return status;
  std::optional<Task<Status>> body = body_of(command, app, io);
  if (!body) return std::nullopt;
  return runtime().block_on(std::move(*body));
}

}  // namespace zelto::commands
