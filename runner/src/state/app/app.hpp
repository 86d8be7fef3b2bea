// The App: the Runner's one state object. Every command opens it first
// (open_app.hpp) and `serve` shares it, by shared reference, with every
// task and local API request for the life of the process. It holds the
// fields fixed for the process and one struct per room of the Runner's
// state; each room's header says what it owns and which locks it takes.
// Every field sits behind a lock of its own (Guarded: with_lock never lets
// a lock be held across a co_await, and an exception inside one stops the
// process) or is an atomic; there is no lock over the whole App.
//
// Lock order, where two are held at once: roster.edit_lock, then
// roster.state, inside which credentials.record or identity.machine (never
// both) are taken; roster.message_lock may be held while roster.state and
// jobs.running_turns are taken; roster.announce_lock comes after
// roster.edit_lock and roster.message_lock and before roster.state; jobs.announced_turns comes before
// roster.state and then jobs.running_turns. The plugin lock is taken last:
// nothing else is taken while it is held.
//
// The App's operations are plain functions of its rooms: they may block
// for a moment on the local store, so a task that must not stall calls them
// through run_blocking.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/src/base/async/broadcast.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/text/known_secrets.hpp"
#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/command_runs/command_run_registry.hpp"
#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/identity/identity_room.hpp"
#include "runner/src/state/jobs/jobs_room.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"
#include "runner/src/state/pairing/pairing_room.hpp"
#include "runner/src/state/plugin_host/plugin_host_room.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"
#include "runner/src/state/roster/roster_room.hpp"
#include "runner/src/state/sap/sap_states.hpp"
#include "runner/src/state/sign_ins/sign_ins_room.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::http {
class HttpClient;
}

namespace zelto::app {

// How a process uses the data folder. One `serve` holds the folder's lock
// for its life; a one-shot command beside it leaves the writing to it.
enum class AppRole : std::uint8_t { serve, one_shot };

// The general HTTP client's total time-out, set on each of its requests.
inline constexpr std::chrono::seconds general_http_timeout{60};

class App {
 public:
  // What open_app hands over (app_parts.hpp); the fields below are built
  // from it.
  struct Parts;

  explicit App(Parts parts);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- Fixed for the life of the process ----
  const std::filesystem::path home;
  const std::uint16_t port;
  const AppRole role;
  // A one-shot App beside a running `serve`: it skipped the open-time
  // writes, and requests are best left to that serve.
  const bool serve_running;
  Clock& clock;
  const AppEnvironment environment;
  // The port `serve` really listens on, once it does (`--port 0` picks
  // one); 0 before.
  std::atomic<std::uint16_t> bound_port{0};
  // The port a client of this Runner reaches it on.
  std::uint16_t serving_port() const {
    const std::uint16_t bound = bound_port.load(std::memory_order_acquire);
    return bound != 0 ? bound : port;
  }
  // A variable of the App's environment.
  std::optional<std::string> variable(const char* name) const { return environment.variable(name); }

  // The values of the secrets this Runner holds (provider keys and tokens,
  // the machine's keys, the secrets of plugins it started), which every log
  // line and the outside text it reports are cleaned of (scrub_outside_text).
  const std::shared_ptr<text::KnownSecrets> known_secrets = std::make_shared<text::KnownSecrets>();
  const text::KnownSecretsInUse known_secrets_in_use{known_secrets};

  // Every state change goes out here (broadcast_event), serialised once
  // for all clients; 512 events. With no local client subscribed an event
  // is dropped.
  const BroadcastSender<roster::SharedEvent> events{kBroadcastCapacity};
  // Wakes the sync task: after anything was queued for the relay, the relay
  // URL changed or the identity was forgotten. wake() also counts.
  const Notify sync_wake;
  // General-purpose requests; give each general_http_timeout.
  const std::shared_ptr<http::HttpClient> http_client;
  // Has its own lock; never call it with a lock of the App's held.
  store::LocalStore store;

  // ---- The rooms ----
  plugin_host::PluginHostRoom plugin_host;
  identity::IdentityRoom identity;
  credentials::CredentialsRoom credentials;
  roster::RosterRoom roster;
  jobs::JobsRoom jobs;
  relay_link::RelayLinkRoom relay_link;
  sign_ins::SignInsRoom sign_ins;
  pairing::PairingRoom pairing;
  command_runs::CommandRuns command_runs;
  memory::MemoryFileLocks memory_files;
  // The SAP bridge's state of each data folder, loaded on first use
  // (open_sap_state).
  sap::SapStates sap_states;

 private:
  data_folder::FileDescriptor serve_lock_;
};

}  // namespace zelto::app
