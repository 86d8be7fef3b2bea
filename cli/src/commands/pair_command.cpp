/*
 * Runs one side of a device pairing from the terminal and reports how it ended. The entry point
 * refuses while a serve runs, then joins when the command carries a pairing string and offers
 * otherwise. Offering starts a session and polls it until it leaves "waiting"; joining is one
 * awaited call. Both finish with the same brief sync, which is reached only after the pairing
 * succeeded.
 */
#include "cli/src/commands/pair_command.hpp"

#include <chrono>

#include "base/src/base/async/clock.hpp"
#include "cli/src/commands/identity_commands.hpp"
#include "cli/src/request_client/call_local_api.hpp"
#include "runner/src/devices/pairing/join_pairing.hpp"
#include "runner/src/devices/pairing/offer_pairing.hpp"
#include "runner/src/devices/pairing/pairing_sessions.hpp"
#include "runner/src/state/app/app_fields.hpp"

namespace zelto::commands {
namespace {

constexpr std::chrono::seconds status_interval{1};

std::string text_member(const json::Value& value, std::string_view key, std::string_view otherwise) {
  const json::Value* member = value.find(key);
  return member && member->is_string() ? member->as_string() : std::string(otherwise);
}

Task<void> brief_sync(std::shared_ptr<app::App> app, CommandIo& io) {
  request_client::BriefSyncSupervisor& sync = io.sync ? *io.sync : request_client::no_sync_supervisor();
  co_await request_client::run_brief_sync(std::move(app), sync);
}

Task<Status> offer(std::shared_ptr<app::App> app, CommandIo& io) {
  auto started = co_await pairing::start_pairing(app);
  if (!started.ok()) co_return fail(std::move(started).error());
  io.out("On the other Device run:\n\n  zelto pair '" + started->pairing_string + "'\n\nWaiting\xE2\x80\xA6\n");
  json::Value state;
  for (;;) {
    co_await sleep_for(status_interval);
    state = pairing::pairing_status(*app, started->nonce);
    // A status without a text "state" reads as "" and also ends the loop, so it becomes a failure
    // below instead of an endless wait.
    if (text_member(state, "state", "") != "waiting") break;
  }
  if (text_member(state, "state", "") != "completed") {
    co_return fail(text_member(state, "error", pairing_failed_text));
  }
  const json::Value* device = state.find("device");
  io.out("Paired " + text_member(device ? *device : json::Value(), "name", "a Device") + ".\n");
  co_await brief_sync(app, io);
  co_return ok_status();
}

Task<Status> join(std::shared_ptr<app::App> app, std::string text, std::optional<std::string> name, CommandIo& io) {
  auto joined = co_await pairing::join_by_pairing_string(app, std::move(text), std::move(name));
  if (!joined.ok()) co_return fail(std::move(joined).error());
  io.out("Paired as " + text_member(*joined, "name", "this Device") + ". Run `zelto serve` to sync.\n");
  co_await brief_sync(app, io);
  co_return ok_status();
}

}  // namespace

Task<Status> run_pair_command(std::shared_ptr<app::App> app, cli::PairCommand command, CommandIo& io) {
  // Checked before either side starts, so a refusal leaves no pairing session behind.
  if (app::serve_running(*app)) co_return fail(serve_is_using_text(app::home(*app)));
  if (command.pairing_string) co_return co_await join(app, std::move(*command.pairing_string), command.name, io);
  co_return co_await offer(app, io);
}

}  // namespace zelto::commands
