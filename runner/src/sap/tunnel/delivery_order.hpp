// The order in which the requests of one tunnel hand their messages to the
// tunnel's task. A request takes its turn while it holds the tunnel table's
// lock, so turns follow the order in which messages became ready; it then
// waits, without that lock, until every earlier turn is done.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto::tunnel {

class DeliveryOrder {
 public:
  std::uint64_t take_turn();
  // Completes once every turn before `turn` is finished.
  Task<void> wait_for(std::uint64_t turn);
  // A turn may finish before it was waited for (its holder went away).
  void finish(std::uint64_t turn);

 private:
  std::mutex lock_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> finished_;
  std::map<std::uint64_t, OneshotSender<bool>> waiting_;
};

// One taken turn, finished when destroyed, on every path.
class DeliveryTurn {
 public:
  DeliveryTurn(std::shared_ptr<DeliveryOrder> order, std::uint64_t turn) : order_(std::move(order)), turn_(turn) {}
  DeliveryTurn(DeliveryTurn&& other) noexcept : order_(std::move(other.order_)), turn_(other.turn_) {}
  DeliveryTurn(const DeliveryTurn&) = delete;
  DeliveryTurn& operator=(const DeliveryTurn&) = delete;
  DeliveryTurn& operator=(DeliveryTurn&&) = delete;
  ~DeliveryTurn() {
    if (order_) order_->finish(turn_);
  }

  Task<void> wait() { return order_->wait_for(turn_); }

 private:
  std::shared_ptr<DeliveryOrder> order_;
  std::uint64_t turn_;
};

}  // namespace zelto::tunnel
