// The open tunnels of one SAP state: each tunnel's peer, where its
// incoming messages stand in sequence order, and the channel to its task.
// Every operation here runs under the table's lock and never waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/async/channel.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/sap/tunnel/delivery_order.hpp"

namespace zelto::tunnel {

// Incoming messages a tunnel holds: at most this many ahead of a gap, and
// this many queued for its task.
inline constexpr std::size_t tunnel_pending_limit = 32;
inline constexpr std::size_t tunnel_channel_capacity = 32;
// Everything a tunnel holds of the bridge's data, from the moment a message
// is taken until it is written to the system or dropped: waiting ahead of
// a gap, waiting for room in the channel, in the channel, being written.
inline constexpr std::size_t tunnel_held_limit = tunnel_pending_limit + tunnel_channel_capacity;
// And what all tunnels together hold, in bytes.
inline constexpr std::size_t tunnels_held_bytes_limit = 128 * 1024 * 1024;

inline constexpr std::string_view out_of_order_text = "path_lost: too many messages out of order";
// Each open tunnel may hold tunnel_pending_limit + tunnel_channel_capacity
// messages of one chunk at most; this many per peer bounds the whole.
inline constexpr std::size_t tunnels_per_peer_limit = 16;
inline constexpr std::string_view too_many_tunnels_text = "refused: too many connections open";
// A message refused while the tunnel holds all it may: nothing of it is
// kept, its number stays free, and the bridge sends it again later.
inline constexpr std::string_view tunnel_full_text = "busy: the system has not taken the data before this; send it again";

// How much of the bridge's data is held, counted by HeldData.
struct HeldTotals {
  std::atomic<std::size_t> messages{0};
  std::atomic<std::size_t> bytes{0};
};

// One message's share of its tunnel's and of all tunnels' totals, given
// back when the message goes, wherever that is.
class HeldData {
 public:
  HeldData() = default;
  HeldData(std::shared_ptr<HeldTotals> tunnel, std::shared_ptr<HeldTotals> all, std::size_t bytes);
  HeldData(HeldData&& other) noexcept;
  HeldData& operator=(HeldData&& other) noexcept;
  HeldData(const HeldData&) = delete;
  HeldData& operator=(const HeldData&) = delete;
  ~HeldData() { release(); }

 private:
  void release();
  std::shared_ptr<HeldTotals> tunnel_;
  std::shared_ptr<HeldTotals> all_;
  std::size_t bytes_ = 0;
};

// Bytes for the SAP system, or the bridge's end of the tunnel.
struct TunnelData {
  std::string bytes;
  HeldData held;
};
struct TunnelClose {
  std::optional<std::string> code;
};
using TunnelMessage = std::variant<TunnelData, TunnelClose>;

// Counted for the life of a tunnel; nothing decides by them.
struct TunnelCounters {
  std::atomic<std::uint64_t> bytes_to_peer{0};
  std::atomic<std::uint64_t> bytes_to_system{0};
};

struct TunnelEntry {
  // The Device that opened it, the only one whose messages count.
  std::string peer;
  // The stored connection it reaches.
  std::string system;
  // Tells this opening apart from a later one under the same id.
  std::uint64_t serial = 0;
  // The time of the conn.open: a request made before it belongs to an
  // earlier tunnel of the same id (a replay) and finds none.
  double opened_at = 0;
  std::uint64_t next_seq = 0;
  std::map<std::uint64_t, TunnelMessage> pending;
  // Its conn.close is on the way to the task: the bridge has ended it, so
  // nothing after the close is taken, even while the task is still ending.
  bool closed = false;
  Sender<TunnelMessage> sender;
  // Dropped with the entry, which ends the tunnel's task whatever it waits on.
  OneshotSender<bool> stop;
  std::shared_ptr<HeldTotals> held = std::make_shared<HeldTotals>();
  std::shared_ptr<HeldTotals> all_held;
  std::shared_ptr<DeliveryOrder> delivery = std::make_shared<DeliveryOrder>();
  std::shared_ptr<TunnelCounters> counters = std::make_shared<TunnelCounters>();
};

struct TunnelTable {
  std::map<std::string, TunnelEntry> entries;
  std::uint64_t last_serial = 0;
  std::shared_ptr<HeldTotals> held = std::make_shared<HeldTotals>();
};

// What the tunnel's task receives when it is registered.
struct RegisteredTunnel {
  Receiver<TunnelMessage> receiver;
  // Ends (with no value) when the tunnel leaves the table.
  OneshotReceiver<bool> stop;
  std::shared_ptr<TunnelCounters> counters;
  std::uint64_t serial = 0;
};

// "bad_request: connection {conn} is already open"
std::string already_open_text(std::string_view conn);

// A new entry for `conn`, unless one is there or `peer` already has
// tunnels_per_peer_limit open (too_many_tunnels_text).
Result<RegisteredTunnel> register_tunnel(TunnelTable& table, const std::string& conn, std::string peer,
                                         std::string system, double opened_at = 0);

// The messages now in sequence order, in that order (maybe none), up to
// and including a close, which closes the entry and drops what waited
// after it; a closed entry takes nothing. A repeat is dropped. A message
// that would make more than 32 wait ahead of a gap is dropped too and
// refused with out_of_order_text: the caller ends the tunnel, whose gap
// the bridge evidently cannot fill. Data beyond what a tunnel, or all of
// them, may hold is refused with tunnel_full_text and the tunnel goes on.
Result<std::vector<TunnelMessage>> accept_tunnel_message(TunnelEntry& entry, std::uint64_t seq,
                                                         TunnelMessage message);

// The refusal of one more tunnel of `peer`, or none.
std::optional<std::string> tunnel_refusal(const TunnelTable& table, const std::string& conn, std::string_view peer);

// Removes the entry of `conn` when it is still the opening `serial`.
std::optional<TunnelEntry> remove_tunnel(TunnelTable& table, const std::string& conn, std::uint64_t serial);

// Removes every entry `ends` picks, which ends their tasks and frees what
// they hold. Every end of a tunnel from outside its task comes here. Gives
// how many.
std::size_t end_tunnels_where(TunnelTable& table, const std::function<bool(const TunnelEntry&)>& ends);

}  // namespace zelto::tunnel
