// Recording fakes of the App's services, for the tests of the Runner state
// and everything built on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/plugins/mcp/pending_sign_in_map.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"
#include "runner/src/state/app/app_services.hpp"
#include "runner/src/state/roster/plain_runner_views.hpp"

namespace zelto::testing {

// Keys made from the secret's text: the Device id is the base64url SHA-256
// of "sign:" and the secret, the box key that of "box:" and the secret. A
// secret starting with "bad" fails like one that does not decode.
class FakeKeyVault final : public identity::KeyVault {
 public:
  static std::string device_id_for(std::string_view machine_secret);
  static std::string box_key_for(std::string_view machine_secret);

  Result<std::string> device_id(const identity::MachineFile& machine) const override;
  Result<std::string> box_public_key(const identity::MachineFile& machine) const override;
  Result<std::vector<std::uint8_t>> sign(const identity::MachineFile& machine,
                                         std::string_view message) const override;
};

// One sealing call as the fake saw it.
struct SealCall {
  std::string associated_data;  // "box" for a sealed box
  std::string plaintext;
  std::string key;  // the account key's base64url, or the recipient
};

// Seals into a readable form, "sealed:{associated data}:{plaintext}", and
// records every call; fail_next(n) makes the next n calls fail with
// "encryption failed".
class FakeSealer final : public identity::Sealer {
 public:
  Result<std::vector<std::uint8_t>> seal_envelope(const identity::AccountKey& key, std::string_view associated_data,
                                                  std::string_view plaintext) const override;
  Result<std::vector<std::uint8_t>> seal_box(std::string_view recipient_box_pubkey,
                                             std::string_view plaintext) const override;

  std::vector<SealCall> calls() const;
  // The calls with this associated data.
  std::vector<SealCall> calls_for(std::string_view associated_data) const;
  void fail_next(int count) { failures_ = count; }

 private:
  Result<std::vector<std::uint8_t>> record(SealCall call) const;

  mutable std::mutex mutex_;
  mutable std::vector<SealCall> calls_;
  mutable std::atomic<int> failures_{0};
};

// Counts forgets and rebuilds; relay calls that go through client_state()
// use a real relay client (tests point it at a FakeRelay).
class FakeRelayClient final : public relay_link::RelayClient {
 public:
  FakeRelayClient();
  void forget_token() override { ++token_forgets; }
  void rebuild_http_client() override { ++client_rebuilds; }
  Task<Result<std::int64_t>> fetch_relay_protocol(std::string url, CancellationToken abort) override;
  const relay::RelayClientState& client_state() const override { return *state; }

  std::shared_ptr<relay::RelayClientState> state;

  std::atomic<int> token_forgets{0};
  std::atomic<int> client_rebuilds{0};
  std::int64_t protocol = 2;
};

// A catalog of two models: deepseek "deepseek-test" (off, low, high; images)
// and anthropic "claude-test" (no levels).
std::shared_ptr<const models::Catalog> two_model_catalog();

class FakeCatalogSource final : public plugin_host::CatalogSource {
 public:
  FakeCatalogSource() : catalog_(two_model_catalog()) {}
  std::shared_ptr<const models::Catalog> current() const override { return catalog_; }
  void open(app::App&) override {}
  // Updates are on unless ZELTO_MODELS_FETCH is exactly "0".
  void configure(const app::AppEnvironment& environment) override;
  Task<Result<bool>> refresh(bool force) override;
  void set_updates_enabled(bool enabled) { updates_ = enabled; }
  bool updates_enabled() const override { return updates_; }

  std::atomic<int> refreshes{0};
  // The refreshes fail with this text while it is set.
  std::optional<std::string> refresh_error;

 private:
  std::shared_ptr<const models::Catalog> catalog_;
  bool updates_ = false;
};

// Installed plugins as the test sets them.
class FakePlugins final : public plugin_host::PluginsService {
 public:
  void open(app::App&) override {}
  std::vector<roster::PluginStatus> plugin_statuses() const override;
  plugin_host::McpJsonState mcp_json_state() const override { return {}; }
  std::vector<std::string> refresh_installed_manifests(std::span<const plugins::Manifest>) override {
    ++manifest_refreshes;
    return {};
  }
  void start_mcp_json_servers() override {}

  void set_statuses(std::vector<roster::PluginStatus> statuses);

  std::atomic<int> manifest_refreshes{0};

 private:
  mutable std::mutex mutex_;
  std::vector<roster::PluginStatus> statuses_;
};

// The plain views, counting the announcements of running turns.
class RecordingRunnerViews final : public roster::RunnerViews {
 public:
  json::Value chat_view(app::App& app, const chat::Chat& chat, std::size_t& byte_budget) override {
    return plain_.chat_view(app, chat, byte_budget);
  }
  json::Value routine_view(app::App& app, const roster::Routine& routine) override {
    return plain_.routine_view(app, routine);
  }
  std::vector<std::string> running_chat_ids(app::App& app) override { return plain_.running_chat_ids(app); }
  std::vector<roster::LiveTurn> running_turn_list(app::App& app) override { return plain_.running_turn_list(app); }
  void broadcast_running_turns(app::App& app) override {
    ++announcements;
    plain_.broadcast_running_turns(app);
  }

  std::atomic<int> announcements{0};

 private:
  roster::PlainRunnerViews plain_;
};

// Turns as the test scripts them: `on_turn` runs each turn (none: the turn
// ends as error at once); every job and steered message is recorded.
class FakeTurnRunner final : public jobs::TurnRunner {
 public:
  using TurnBody = std::function<Task<jobs::JobOutcome>(std::shared_ptr<app::App>, roster::Job, CancellationToken)>;

  Task<jobs::JobOutcome> run_turn(std::shared_ptr<app::App> app, roster::Job job, CancellationToken cancel) override;
  void steer_running_turn(app::App& app, const chat::Message& message) override;

  void set_turn_body(TurnBody body);
  std::vector<roster::Job> jobs() const;
  std::vector<chat::Message> steered() const;

 private:
  mutable std::mutex mutex_;
  TurnBody body_;
  std::vector<roster::Job> jobs_;
  std::vector<chat::Message> steered_;
};

// Records the relay blobs that consumed jobs asked to delete.
class RecordingJobBlobs final : public jobs::ConsumedJobBlobs {
 public:
  Task<void> delete_consumed_job_blob(std::shared_ptr<app::App>, std::string blob_id) override {
    std::lock_guard lock(mutex_);
    deleted_.push_back(std::move(blob_id));
    co_return;
  }
  std::vector<std::string> deleted() const {
    std::lock_guard lock(mutex_);
    return deleted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> deleted_;
};

// An MCP host without connections: it records the plugins invalidated and
// the catalog entries saved, counts generations, and gives no live
// connection unless one was stored.
// Each call that changes what bots see is also kept as "invalidate {id}",
// "catalog {id}" or "cards {id} {name}".
class RecordingMcpHost final : public plugin_host::McpHost {
 public:
  void invalidate_plugin_connections(std::string_view id) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("invalidate " + std::string(id));
    invalidated_.emplace_back(id);
    ++generations_[std::string(id)];
    std::erase_if(connections_, [&](const auto& entry) { return entry.first.starts_with(std::string(id) + "/"); });
  }
  std::shared_ptr<mcp::ServerConnection> get_live_connection(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto found = connections_.find(std::string(key));
    return found == connections_.end() ? nullptr : found->second;
  }
  std::shared_ptr<mcp::ServerConnection> get_live_connection(std::string_view plugin, std::string_view server) override {
    return get_live_connection(std::string(plugin) + "/" + std::string(server));
  }
  std::uint64_t read_plugin_generation(std::string_view id) override {
    std::lock_guard lock(mutex_);
    auto found = generations_.find(std::string(id));
    return found == generations_.end() ? 0 : found->second;
  }
  void store_connection(std::string key, std::shared_ptr<mcp::ServerConnection> connection) override {
    std::lock_guard lock(mutex_);
    connections_[std::move(key)] = std::move(connection);
  }
  AsyncMutex connect_lock(std::string_view key) override {
    std::lock_guard lock(mutex_);
    return locks_[std::string(key)];
  }
  void ensure_plugin_catalog(std::string_view id) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("catalog " + std::string(id));
  }
  void mark_sign_in_cards_connected(app::App&, std::string_view id, std::string_view name) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("cards " + std::string(id) + " " + std::string(name));
  }
  // The calls since the last take.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  Status save_tool_catalog(std::string_view plugin, std::string_view server, const plugins::SavedServer& entry) override {
    std::lock_guard lock(mutex_);
    saved_.push_back({std::string(plugin), std::string(server), entry});
    return ok_status();
  }
  mcp::PendingSignInMap& pending_sign_ins() override { return pending_sign_ins_; }

  struct Saved {
    std::string plugin, server;
    plugins::SavedServer entry;
  };
  std::vector<std::string> invalidated() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
  }
  std::vector<Saved> saved() const {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::string> invalidated_;
  std::map<std::string, std::uint64_t> generations_;
  std::map<std::string, std::shared_ptr<mcp::ServerConnection>> connections_;
  std::map<std::string, AsyncMutex> locks_;
  std::vector<Saved> saved_;
  mcp::PendingSignInMap pending_sign_ins_;
};

}  // namespace zelto::testing
