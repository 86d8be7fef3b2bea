/*
 * Keeps the table of open tunnels and turns messages that arrive in any order into runs in
 * sequence order. Registering puts the sending ends of a channel and a stop signal in the entry
 * and hands the receiving ends to the caller. Accepted data carries a HeldData share, which counts
 * against its tunnel and the whole table until it is destroyed. Erasing an entry destroys its stop
 * sender and waiting messages, so removal both signals the task and returns their shares.
 */
#include "runner/src/sap/tunnel/tunnel_table.hpp"

#include <algorithm>
#include <utility>

namespace zelto::tunnel {

HeldData::HeldData(std::shared_ptr<HeldTotals> tunnel, std::shared_ptr<HeldTotals> all, std::size_t bytes)
    : tunnel_(std::move(tunnel)), all_(std::move(all)), bytes_(bytes) {
  for (HeldTotals* totals : {tunnel_.get(), all_.get()}) {
    if (!totals) continue;
    totals->messages.fetch_add(1);
    totals->bytes.fetch_add(bytes_);
  }
}

// The moved-from pointers become null, so the source's destructor subtracts nothing and each share
// is given back once.
HeldData::HeldData(HeldData&& other) noexcept
    : tunnel_(std::move(other.tunnel_)), all_(std::move(other.all_)), bytes_(std::exchange(other.bytes_, 0)) {}

HeldData& HeldData::operator=(HeldData&& other) noexcept {
  if (this != &other) {
    // The share already held here is given back first; overwriting it would leave the totals too
    // high for good.
    release();
    tunnel_ = std::move(other.tunnel_);
    all_ = std::move(other.all_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void HeldData::release() {
  for (HeldTotals* totals : {tunnel_.get(), all_.get()}) {
    if (!totals) continue;
    totals->messages.fetch_sub(1);
    totals->bytes.fetch_sub(bytes_);
  }
  tunnel_.reset();
  all_.reset();
  bytes_ = 0;
}

std::string already_open_text(std::string_view conn) {
  return "bad_request: connection " + std::string(conn) + " is already open";
}

std::optional<std::string> tunnel_refusal(const TunnelTable& table, const std::string& conn, std::string_view peer) {
  if (table.entries.contains(conn)) return already_open_text(conn);
  const auto of_peer = std::count_if(table.entries.begin(), table.entries.end(),
                                     [&](const auto& item) { return item.second.peer == peer; });
  if (static_cast<std::size_t>(of_peer) >= tunnels_per_peer_limit) return std::string(too_many_tunnels_text);
  return std::nullopt;
}

Result<RegisteredTunnel> register_tunnel(TunnelTable& table, const std::string& conn, std::string peer,
                                         std::string system, double opened_at) {
  // Checked before peer is moved into the entry and before a serial is used, so a refusal leaves
  // the table unchanged.
  if (std::optional<std::string> refusal = tunnel_refusal(table, conn, peer)) return fail(std::move(*refusal));
  auto [sender, receiver] = channel<TunnelMessage>(tunnel_channel_capacity);
  auto [stop, stopped] = oneshot<bool>();
  TunnelEntry entry;
  entry.peer = std::move(peer);
  entry.system = std::move(system);
  entry.serial = ++table.last_serial;
  entry.opened_at = opened_at;
  entry.sender = std::move(sender);
  entry.stop = std::move(stop);
  entry.all_held = table.held;
  // Counters and serial are copied out before the entry is moved into the table; task and entry
  // then share one counters object.
  RegisteredTunnel registered{std::move(receiver), std::move(stopped), entry.counters, entry.serial};
  table.entries.emplace(conn, std::move(entry));
  return registered;
}

Result<std::vector<TunnelMessage>> accept_tunnel_message(TunnelEntry& entry, std::uint64_t seq,
                                                         TunnelMessage message) {
  std::vector<TunnelMessage> ready;
  // Repeats give an empty success, not an error, so a message sent twice is still answered as
  // accepted.
  if (entry.closed || seq < entry.next_seq || entry.pending.contains(seq)) return ready;
  if (seq != entry.next_seq && entry.pending.size() >= tunnel_pending_limit) {
    return fail(std::string(out_of_order_text));
  }
  if (auto* data = std::get_if<TunnelData>(&message)) {
    const std::size_t all_bytes = entry.all_held ? entry.all_held->bytes.load() : 0;
    // Checked before next_seq or pending change, so a refused number can come again. With 64
    // messages held, even the one that fills the gap is refused.
    if (entry.held->messages.load() >= tunnel_held_limit || all_bytes + data->bytes.size() > tunnels_held_bytes_limit) {
      return fail(std::string(tunnel_full_text));
    }
    data->held = HeldData(entry.held, entry.all_held, data->bytes.size());
  }
  if (seq != entry.next_seq) {
    entry.pending.emplace(seq, std::move(message));
    return ready;
  }
  const auto take = [&](TunnelMessage taken) {
    entry.closed = std::holds_alternative<TunnelClose>(taken);
    ready.push_back(std::move(taken));
    ++entry.next_seq;
  };
  take(std::move(message));
  // Pending is sorted, so only its first key can continue the run. With next_seq 3 and 4, 5 and 7
  // waiting, message 3 yields 3, 4, 5; next_seq becomes 6 and 7 stays.
  for (auto next = entry.pending.begin();
       !entry.closed && next != entry.pending.end() && next->first == entry.next_seq; next = entry.pending.begin()) {
    take(std::move(next->second));
    entry.pending.erase(next);
  }
  if (entry.closed) entry.pending.clear();
  return ready;
}

std::optional<TunnelEntry> remove_tunnel(TunnelTable& table, const std::string& conn, std::uint64_t serial) {
  auto found = table.entries.find(conn);
  // A task that ends late, after its id was opened again, carries the old serial and so cannot
  // remove the newer tunnel.
  if (found == table.entries.end() || found->second.serial != serial) return std::nullopt;
  TunnelEntry entry = std::move(found->second);
  table.entries.erase(found);
  return entry;
}

std::size_t end_tunnels_where(TunnelTable& table, const std::function<bool(const TunnelEntry&)>& ends) {
  return std::erase_if(table.entries, [&](const auto& item) { return ends(item.second); });
}

}  // namespace zelto::tunnel
