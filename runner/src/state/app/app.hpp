// The App: the Runner's one state object. Every command opens it first
// (open_app) and `serve` shares it, by shared reference, with every task and
// local API request for the life of the process. Each field sits behind a
// lock of its own (Guarded: with_lock never lets a lock be held across a
// co_await, and an exception inside one stops the process) or is an atomic
// flag; there is no lock over the whole App.
//
// Lock order, where two are held at once: `state` is the outer lock
// (`credentials` and `machine` are taken inside it, never the reverse);
// `message_lock` may be held while `state` and `running_turns` are taken;
// `announced_turns` before `state` and then `running_turns`. Nothing holds
// `machine` and `credentials` together. `plugin_state` is taken last:
// nothing else is taken while it is held. The files written under a lock
// are settings.json, under `settings`, and the two plugin files, under
// `plugin_state`.
//
// The App's operations are plain functions: they may block for a moment on
// the local store, so a task that must not stall calls them through
// run_blocking.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/broadcast.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/watch.hpp"
#include "base/src/base/guarded.hpp"
#include "base/src/base/logger.hpp"
#include "base/src/base/result.hpp"
#include "base/src/text/known_secrets.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/roster/roster_state.hpp"
#include "runner/src/state/app/app_services.hpp"
#include "runner/src/state/command_runs/command_run_registry.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"
#include "runner/src/state/pairing/pairing_session.hpp"
#include "runner/src/state/jobs/pending_permissions.hpp"
#include "runner/src/state/jobs/running_compactions.hpp"
#include "runner/src/state/jobs/running_turn.hpp"
#include "runner/src/state/sap/sap_states.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/home_and_port.hpp"
#include "runner/src/state/identity/identity_file.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/settings.hpp"


namespace zelto::http {
class HttpClient;
}

namespace zelto::app {

// How a process uses the data folder. One `serve` holds the folder's lock
// for its life; a one-shot command beside it leaves the writing to it.
enum class AppRole : std::uint8_t { serve, one_shot };

// The general HTTP client's total time-out, set on each of its requests.
inline constexpr std::chrono::seconds general_http_timeout{60};

// A routine's runs on this Runner since the process started, keyed by
// routine id in the App's routine_runs.
struct RoutineRunMark {
  // When a run last passed its check stage (whole seconds since 1970).
  std::optional<std::int64_t> last_started;
  // A run of the routine is busy with its check.
  bool check_running = false;
};

class App {
 public:
  // What open_app hands over; the fields below are built from it.
  struct Parts {
    data_folder::HomeAndPort paths;
    AppRole role = AppRole::one_shot;
    bool serve_running = false;
    Clock* clock = nullptr;
    AppEnvironment environment;
    AppSeams seams;
    data_folder::FileDescriptor serve_lock;
    roster::Settings settings;
    std::optional<identity::IdentityFile> identity;
    std::optional<identity::MachineFile> machine;
    credentials::Credentials credentials;
    roster::RosterState state;
    installed::PluginState plugin_state;
    std::optional<store::LocalStore> store;
    std::shared_ptr<http::HttpClient> http_client;
  };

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

  // The values of the secrets this Runner holds (provider keys and tokens,
  // the machine's keys, the secrets of plugins it started), which every log
  // line and the outside text it reports are cleaned of (scrub_outside_text).
  const std::shared_ptr<text::KnownSecrets> known_secrets = std::make_shared<text::KnownSecrets>();
  const text::KnownSecretsInUse known_secrets_in_use{known_secrets};

  // ---- Seams ----
  const std::unique_ptr<identity::KeyVault> key_vault;
  const std::unique_ptr<identity::Sealer> sealer;
  const std::unique_ptr<relay_link::RelayClient> relay;
  const std::unique_ptr<credentials::CredentialsService> credentials_service;
  const std::unique_ptr<plugin_host::PluginsService> plugins;
  const std::unique_ptr<plugin_host::CatalogSource> catalog;
  const std::unique_ptr<plugin_host::MarketplaceSource> marketplace;
  const std::unique_ptr<plugin_host::McpHost> mcp_host;
  const std::unique_ptr<roster::RunnerViews> views;
  const std::unique_ptr<roster::ScheduleService> schedules;
  const std::unique_ptr<jobs::TurnRunner> turns;
  const std::unique_ptr<jobs::ConsumedJobBlobs> job_blobs;

  // ---- Channels and clients ----
  // Every state change goes out here (broadcast_event), serialised once
  // for all clients; 512 events. With no local client subscribed an event
  // is dropped.
  const BroadcastSender<roster::SharedEvent> events{kBroadcastCapacity};
  // Wakes the sync task: after anything was queued for the relay, the relay
  // URL changed or the identity was forgotten. wake() also counts.
  const Notify sync_wake;
  // General-purpose requests; give each general_http_timeout.
  const std::shared_ptr<http::HttpClient> http_client;

  // ---- State, each behind its own lock ----
  Guarded<roster::Settings> settings;
  Guarded<std::optional<identity::IdentityFile>> identity;
  Guarded<std::optional<identity::MachineFile>> machine;
  Guarded<credentials::Credentials> credentials;
  Guarded<roster::RosterState> state;
  // The plugin lock: installed plugins, their secrets, overrides and
  // prompts. Held only for short steps (the plugin files are written under
  // it); events, publication and connection changes follow its release.
  Guarded<installed::PluginState> plugin_state;
  // Has its own lock; never call it with a lock of the App's held.
  store::LocalStore store;
  Guarded<std::optional<roster::RelayError>> relay_error;
  // Why what the other Devices sent cannot be stored here, while it
  // cannot: clients read it as the relay's error when there is no other.
  Guarded<std::optional<std::string>> incoming_store_error;
  // Which command card is backed by which bash session (command_runs.hpp).
  command_runs::CommandRuns command_runs;

  std::atomic<bool> relay_connected{false};
  std::atomic<bool> relay_update_required{false};
  // A synced machine blob brought a Device the roster did not know.
  std::atomic<bool> machines_changed{false};
  // Set and cleared only by the sync socket while it applies a large batch.
  std::atomic<bool> muted{false};
  // Set once `serve` has begun to quit: no new turn starts, and a reply cut
  // off by the quit is stored failed with the quit's text.
  std::atomic<bool> quitting{false};
  // Whether commands can run confined here, once probed: 0 not yet, 1 yes,
  // 2 no (local_review::command_confinement_available).
  std::atomic<std::uint8_t> command_confinement{0};

  // Held while a message is written.
  std::mutex message_lock;
  // Held by a roster edit from its change to its save (RosterEdit), so that
  // a failed save puts back only its own change. Taken before `state`.
  std::mutex roster_edit_lock;
  // Runs inside store_message's transaction after the row is written and
  // before the roster is checked for its chat again: lets a test delete the
  // chat in between (it must not call the store). Empty in the program.
  std::function<void()> after_message_row_written;
  // One lock per bot memory file, held from a writer's hash check to its
  // read-back.
  memory::MemoryFileLocks memory_files;
  // The process's one lock of older chat page loads, so that a client's
  // backfill and sync's first load never fetch and insert the same pages
  // side by side.
  AsyncMutex history_lock;
  // The SAP bridge's state of each data folder, loaded on first use
  // (open_sap_state).
  sap::SapStates sap_states;

  // The join this Device runs as the joining Device: its handle.
  Guarded<std::optional<CancellationToken>> pairing_wait;
  // Pairing code -> the pairing this Device offers. Never held across a
  // wait or a relay call.
  Guarded<std::map<std::string, pairing::PairingSession>> pairing_sessions;
  // The one pending re-check of overdue machines: when it is due (steady
  // time) and the handle that stops it when an earlier one replaces it.
  Guarded<std::optional<std::pair<Clock::TimePoint, CancellationToken>>> overdue_recheck;
  // When a relay that had forgotten this machine last had it attested again
  // (steady time; none yet).
  Guarded<std::optional<Clock::TimePoint>> last_reattestation;
  Guarded<CancellationToken> provider_sign_in;
  Guarded<std::optional<std::pair<std::string, CancellationToken>>> plugin_sign_in;

  // Job id -> the turn running on this Runner.
  Guarded<std::map<std::string, jobs::RunningTurn>> running_turns;
  // Job id -> where the result of a job sent to another Runner goes: its
  // outcome text, to the one task that waits for it.
  Guarded<std::map<std::string, OneshotSender<std::string>>> sent_jobs;
  // The running turns last announced to local clients.
  Guarded<std::vector<roster::LiveTurn>> announced_turns;
  // Chat id -> the turn running in it.
  Guarded<std::map<std::string, jobs::ChatTurnMark>> chat_turn_marks;
  // Chat id -> the one-permit gate its turns take, made on first use.
  Guarded<std::map<std::string, std::shared_ptr<AsyncMutex>>> turn_gates;
  // The compactions chats.compact runs, which stopping their chat cancels.
  jobs::RunningCompactions running_compactions;
  Guarded<std::optional<std::string>> watched_chat;
  // When a turn last asked for a newer model catalog because its bot's
  // model was missing from it (steady time; none yet).
  Guarded<std::optional<Clock::TimePoint>> last_catalog_check;
  // When a bot tool that found no plugin last forced a marketplace refresh
  // (steady time; none yet).
  Guarded<std::optional<Clock::TimePoint>> last_marketplace_tool_refresh;
  // Routine id -> its run mark; read and written only through routines.hpp.
  Guarded<std::map<std::string, RoutineRunMark>> routine_runs;
  // This machine's id once the sync socket has published it.
  WatchSender<std::optional<std::string>> sync_machine_id{std::nullopt};
  // Card message id -> the permission request waiting for its answer.
  // Held for one map operation, never across a wait.
  Guarded<jobs::PendingPermissions> pending_permissions;

  // ---- Accessors (each copies under its lock) ----
  // identity.json is held: this is the identity's own Device.
  bool holds_identity_file() const;
  // machine.json is held: this Device belongs to an identity.
  bool holds_machine_record() const;
  std::optional<identity::MachineFile> machine_record() const;
  // The first roster Device whose id equals `id` byte for byte.
  std::optional<roster::Device> find_device(std::string_view id) const;
  // Whether the store holds a history mark for the chat; a store error
  // counts as false.
  bool has_history_mark(std::string_view chat_id);

  // ---- Sign-in handles ----
  // A fresh handle in place of the stored one, which is then cancelled.
  CancellationToken begin_provider_sign_in();
  // Cancels the stored handle; it stays stored, cancelled.
  void cancel_provider_sign_in();
  // A fresh handle stored with the plugin id; an earlier one is cancelled.
  CancellationToken begin_plugin_sign_in(std::string_view plugin_id);
  // Cancels the stored handle when none or its own plugin id is given.
  void cancel_plugin_sign_in(std::optional<std::string_view> plugin_id);

  // A variable of the App's environment.
  std::optional<std::string> variable(const char* name) const { return environment.variable(name); }

 private:
  data_folder::FileDescriptor serve_lock_;
};

struct AppOptions {
  AppRole role = AppRole::one_shot;
  // Null members get the bindings of this build.
  AppSeams seams;
  // Null: the system clock.
  Clock* clock = nullptr;
  AppEnvironment environment;
};

inline constexpr std::string_view saving_state_text = "saving state";

// Opens the data folder: creates it (0700), takes the serve lock (serve
// role) or tests it (one-shot), deletes legacy files, reads settings,
// identity, machine record and credentials, moves a renamed database, opens
// and loads the store, folds legacy bot instructions, prunes the data of
// chats the roster lost, forgets the machine-blob fingerprint and saves the
// state once. Only folder creation, the lock, legacy deletion, the database
// move and the store can fail it; nothing half-built remains then.
Result<std::shared_ptr<App>> open_app(const data_folder::HomeAndPort& paths, AppOptions options = {});

}  // namespace zelto::app
