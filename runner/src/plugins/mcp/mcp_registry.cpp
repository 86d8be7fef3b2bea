/*
 * Keeps the live server connections of plugins under "{plugin}/{server}" keys, together with
 * per-plugin generations, per-key connect locks and pending sign-ins. A look-up returns a
 * connection only while it is open and its token is fresh enough, and otherwise evicts it.
 * Invalidating a plugin raises its generation and then drops its connections. Background catalog
 * fetches stay off until an App and an executor have been supplied.
 */
#include "runner/src/plugins/mcp/mcp_registry.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runner/src/plugins/mcp/mcp_json_servers_start.hpp"
#include "runner/src/plugins/mcp/pending_sign_in_map.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"
#include "runner/src/plugins/mcp_tools/sign_in_cards.hpp"

namespace zelto::mcp {
namespace {

// A connection's key in its two parts, "{plugin}/{server}" unjoined.
struct ConnectionKeyParts {
  std::string_view plugin;
  std::string_view server;
};

// Hashes a key by the text before its first '/', so that the parts of a
// key hash as the joined key does without being joined: that '/' is the
// plugin's own first one when it has one, else the joining one.
struct ConnectionKeyHash {
  using is_transparent = void;
  static std::size_t head_hash(std::string_view text) {
    // Without a '/' find gives npos and the whole text is hashed. Plugin "a/b" with server "c"
    // hashes "a", as the joined "a/b/c" does. Servers of one plugin therefore share a hash, and
    // equality tells them apart.
    return std::hash<std::string_view>{}(text.substr(0, text.find('/')));
  }
  std::size_t operator()(std::string_view key) const { return head_hash(key); }
  std::size_t operator()(const ConnectionKeyParts& parts) const { return head_hash(parts.plugin); }
};

// Lets the map compare a stored key with a plugin and server pair without building the joined
// string. Keys that compare equal here must also hash equally in ConnectionKeyHash.
struct ConnectionKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view left, std::string_view right) const { return left == right; }
  bool operator()(const ConnectionKeyParts& parts, std::string_view key) const {
    const std::size_t plugin_size = parts.plugin.size();
    // The size test must come first: it proves that key[plugin_size] exists and that both byte
    // comparisons stay inside the key.
    return key.size() == plugin_size + 1 + parts.server.size() && key[plugin_size] == '/' &&
           same_bytes(key.data(), parts.plugin) && same_bytes(key.data() + plugin_size + 1, parts.server);
  }
  // Compared here, eight bytes at a time: a key's parts are short, and a
  // call of memcmp for each costs more than comparing them.
  static bool same_bytes(const char* at, std::string_view text) {
    // The caller guarantees that text.size() bytes can be read at `at`. A text of 19 bytes takes
    // two rounds of eight and then three single bytes.
    const char* other = text.data();
    std::size_t left = text.size();
    for (; left >= 8; left -= 8, at += 8, other += 8) {
      std::uint64_t mine = 0;
      std::uint64_t theirs = 0;
      // memcpy reads the eight bytes without needing the pointer to be aligned.
      std::memcpy(&mine, at, 8);
      std::memcpy(&theirs, other, 8);
      if (mine != theirs) return false;
    }
    for (; left > 0; --left) {
      if (*at++ != *other++) return false;
    }
    return true;
  }
  bool operator()(std::string_view key, const ConnectionKeyParts& parts) const { return (*this)(parts, key); }
};

class McpRegistry final : public plugin_host::McpHost {
 public:
  McpRegistry(const Clock& clock, std::filesystem::path home) : clock_(clock), home_(std::move(home)) {}

  void invalidate_plugin_connections(std::string_view id) override {
    {
      // Raised before the connections go, so whoever finds them dropped also reads the new
      // generation. The two mutexes are not held together.
      std::lock_guard lock(generations_mutex_);
      ++generations_[std::string(id)];
    }
    // The trailing '/' keeps plugin "git" from dropping the connections of "github".
    const std::string prefix = std::string(id) + "/";
    std::vector<std::shared_ptr<ServerConnection>> dropped;  // released after the lock
    std::lock_guard lock(connections_mutex_);
    for (auto entry = connections_.begin(); entry != connections_.end();) {
      if (entry->first.starts_with(prefix)) {
        dropped.push_back(std::move(entry->second));
        entry = connections_.erase(entry);
      } else {
        ++entry;
      }
    }
  }

  void ensure_plugin_catalog(std::string_view id) override {
    std::shared_ptr<app::App> app;
    boost::asio::any_io_executor executor;
    {
      std::lock_guard lock(fetches_mutex_);
      // Both are copied under the lock and used after it, so the status and file checks do not
      // hold up other callers. Until run_catalog_fetches_on is called the weak pointer is empty
      // and nothing is fetched.
      app = fetch_app_.lock();
      executor = fetch_executor_;
    }
    if (app) ensure_catalog_in_background(app, executor, id);
  }
  void run_catalog_fetches_on(std::weak_ptr<app::App> app, boost::asio::any_io_executor executor) {
    std::lock_guard lock(fetches_mutex_);
    fetch_app_ = std::move(app);
    fetch_executor_ = std::move(executor);
  }
  void mark_sign_in_cards_connected(app::App& app, std::string_view id, std::string_view name) override {
    mcp_tools::mark_sign_in_cards_connected(app, id, name);
  }

  std::shared_ptr<ServerConnection> get_live_connection(std::string_view key) override { return live_connection(key); }
  std::shared_ptr<ServerConnection> get_live_connection(std::string_view plugin, std::string_view server) override {
    return live_connection(ConnectionKeyParts{plugin, server});
  }

  // An id that was never invalidated reads as 0 and gets no entry. Two reads that differ mean the
  // plugin was invalidated in between.
  std::uint64_t read_plugin_generation(std::string_view id) override {
    std::lock_guard lock(generations_mutex_);
    auto found = generations_.find(std::string(id));
    return found == generations_.end() ? 0 : found->second;
  }

  // The connection must not be null, because live_connection dereferences what it finds.
  // `replaced` is declared before the lock, so an old connection's destructor runs once the mutex
  // is free.
  void store_connection(std::string key, std::shared_ptr<ServerConnection> connection) override {
    std::shared_ptr<ServerConnection> replaced;  // released after the lock
    std::lock_guard lock(connections_mutex_);
    std::shared_ptr<ServerConnection>& slot = connections_[std::move(key)];
    replaced = std::exchange(slot, std::move(connection));
  }

  AsyncMutex connect_lock(std::string_view key) override {
    std::lock_guard lock(connect_locks_mutex_);
    // The first call for a key creates its entry, and no entry is erased here, so later calls copy
    // from the same one.
    return connect_locks_[std::string(key)];
  }

  Status save_tool_catalog(std::string_view plugin, std::string_view server,
                           const plugins::SavedServer& entry) override {
    return catalogs_.save(home_, plugin, server, entry);
  }

  PendingSignInMap& pending_sign_ins() override { return pending_sign_ins_; }

 private:
  // Up to this many entries, comparing each key is quicker than hashing
  // one and finding its bucket (the map's own look-up by a whole string
  // key does the same).
  static constexpr std::size_t kScannedConnections = 20;

  template <class Key>
  auto find_connection(const Key& key) {
    // 20 entries are still scanned; from 21 on the map's hash look-up is used. Both ways yield an
    // iterator that can be passed to erase.
    if (connections_.size() > kScannedConnections) return connections_.find(key);
    return std::find_if(connections_.begin(), connections_.end(),
                        [&](const auto& entry) { return ConnectionKeyEqual{}(key, entry.first); });
  }

  template <class Key>
  std::shared_ptr<ServerConnection> live_connection(const Key& key) {
    std::shared_ptr<ServerConnection> stale;  // released after the lock
    std::lock_guard lock(connections_mutex_);
    auto found = find_connection(key);
    if (found == connections_.end()) return nullptr;
    const ServerConnection& connection = *found->second;
    // The margin is added to the current time, so a token stops being reused before it expires,
    // and one expiring exactly at the margin's end is already stale. Without an expiry, only
    // closing ends the reuse.
    const bool fresh = !connection.token_expiry ||
                       clock_.wall_seconds() + kTokenReuseMarginSeconds < *connection.token_expiry;
    if (!connection_closed(connection) && fresh) return found->second;
    // Moved out before the erase, so that erasing destroys an empty pointer and the connection
    // itself is released after the lock.
    stale = std::move(found->second);
    connections_.erase(found);
    return nullptr;
  }

  // Held by reference: the clock must outlive the registry.
  const Clock& clock_;
  const std::filesystem::path home_;
  std::mutex connections_mutex_;
  std::unordered_map<std::string, std::shared_ptr<ServerConnection>, ConnectionKeyHash, ConnectionKeyEqual> connections_;
  std::mutex generations_mutex_;
  std::unordered_map<std::string, std::uint64_t> generations_;
  std::mutex connect_locks_mutex_;
  std::unordered_map<std::string, AsyncMutex> connect_locks_;
  SavedCatalogs catalogs_;
  std::mutex fetches_mutex_;
  std::weak_ptr<app::App> fetch_app_;
  boost::asio::any_io_executor fetch_executor_;
  PendingSignInMap pending_sign_ins_;
};

}  // namespace

std::unique_ptr<plugin_host::McpHost> new_mcp_host(const Clock& clock, std::filesystem::path home) {
  return std::make_unique<McpRegistry>(clock, std::move(home));
}

void run_catalog_fetches_on(plugin_host::McpHost& host, std::weak_ptr<app::App> app, boost::asio::any_io_executor executor) {
  // A host of another type is left as it is, without an error.
  if (auto* registry = dynamic_cast<McpRegistry*>(&host)) {
    registry->run_catalog_fetches_on(std::move(app), std::move(executor));
  }
}

}  // namespace zelto::mcp
