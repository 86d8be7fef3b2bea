// Racing operations: the first to finish wins and the others are cancelled.
#pragma once

#include <array>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/src/base/async/branch_wait.hpp"
#include "base/src/base/async/task.hpp"

namespace zelto {

namespace async_detail {

// Uniform in [0, n), from a per-thread generator.
std::size_t random_index(std::size_t n);

// An executor that runs one handler at a time and lies under `executor`: the
// executor itself when it is a strand of the runtime (a branch of an outer
// race), else a new strand over it.
boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& executor);

// Calls f.template operator()<I>() for the one I that equals `index`.
template <std::size_t N, class F>
void with_index(std::size_t index, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == index ? f.template operator()<I>() : void()), ...);
  }(std::make_index_sequence<N>{});
}

// Resumes the coroutine that awaits the race, on its own executor.
class RaceDone {
 public:
  virtual ~RaceDone() = default;
  virtual void post() = 0;
};

template <class Handler>
class RaceDoneHandler final : public RaceDone {
 public:
  explicit RaceDoneHandler(Handler handler) : handler_(std::move(handler)) {}
  void post() override {
    auto executor = boost::asio::get_associated_executor(handler_);
    boost::asio::post(executor, [handler = std::move(handler_)]() mutable { std::move(handler)(); });
  }

 private:
  Handler handler_;
};

// What the race hands its caller: the winner's value or exception. Kept
// apart from the state, which holds the caller's handler: the caller holds
// only this, so branches destroyed with their loop take the caller with them.
template <class... Ts>
struct RaceResult {
  std::exception_ptr error;
  std::optional<std::variant<TaskValue<Ts>...>> outcome;
};

template <class... Ts>
class RaceState : public std::enable_shared_from_this<RaceState<Ts...>> {
 public:
  static constexpr std::size_t kBranches = sizeof...(Ts);
  static constexpr std::size_t kNone = kBranches;

  RaceState(boost::asio::any_io_executor strand, std::shared_ptr<RaceResult<Ts...>> result)
      : strand_(std::move(strand)), result_(std::move(result)) {}

  // Runs on the caller's executor, inside the race's co_await.
  template <class Handler>
  void start(Handler handler, std::tuple<Task<Ts>...> branches) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      // Cancelling the race cancels every branch still running.
      slot.assign([weak = this->weak_from_this()](boost::asio::cancellation_type_t type) {
        auto self = weak.lock();
        if (!self || type == boost::asio::cancellation_type::none) return;
        boost::asio::dispatch(self->strand_, [self, type] { self->cancel_running(kNone, type); });
      });
    }
    done_ = std::make_unique<RaceDoneHandler<Handler>>(std::move(handler));
    boost::asio::dispatch(strand_, [self = this->shared_from_this(), branches = std::move(branches)]() mutable {
      self->launch(std::move(branches));
    });
  }

 private:
  // On the strand. Each branch runs inline until it first suspends, in a
  // random order: when several are ready at once, none is favoured.
  void launch(std::tuple<Task<Ts>...> branches) {
    std::array<std::size_t, kBranches> order;
    for (std::size_t i = 0; i < kBranches; ++i) order[i] = i;
    for (std::size_t i = kBranches - 1; i > 0; --i) std::swap(order[i], order[random_index(i + 1)]);
    for (std::size_t index : order) {
      with_index<kBranches>(index, [&]<std::size_t I>() { launch_one<I>(std::move(std::get<I>(branches))); });
    }
  }

  template <std::size_t I>
  void launch_one(std::tuple_element_t<I, std::tuple<Task<Ts>...>> task) {
    auto on_exit = [self = this->shared_from_this()](std::exception_ptr error) { self->finished(I, error); };
    boost::asio::co_spawn(
        strand_, run_branch<I>(this->shared_from_this(), std::move(task)),
        boost::asio::bind_cancellation_slot(signals_[I].slot(),
                                            boost::asio::bind_executor(strand_, std::move(on_exit))));
  }

  template <std::size_t I, class T>
  static Task<void> run_branch(std::shared_ptr<RaceState> self, Task<T> task) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      std::get<I>(self->values_).emplace();
    } else {
      std::get<I>(self->values_).emplace(co_await std::move(task));
    }
  }

  // Whether the branch is a BranchWait that its cancel ended.
  bool ended_by_cancel(std::size_t index) const {
    bool cancelled = false;
    with_index<kBranches>(index, [&]<std::size_t I>() {
      using Value = std::tuple_element_t<I, std::tuple<TaskValue<Ts>...>>;
      if constexpr (std::is_same_v<Value, BranchWait>) {
        const auto& value = std::get<I>(values_);
        cancelled = value && value->cancelled;
      }
    });
    return cancelled;
  }

  // On the strand, once per branch.
  void finished(std::size_t index, std::exception_ptr error) {
    running_[index] = false;
    // Only a cancel of the whole race can end a branch so before any won:
    // the race then throws as it would had the wait thrown.
    if (!error && winner_ == kNone && ended_by_cancel(index))
      error = std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
    if (winner_ == kNone) {
      winner_ = index;
      error_ = error;
      cancel_running(index, boost::asio::cancellation_type::terminal);
    }
    if (--remaining_ > 0) return;
    // Every loser has unwound: the race may return.
    if (error_) {
      result_->error = error_;
    } else {
      with_index<kBranches>(winner_, [&]<std::size_t I>() {
        result_->outcome.emplace(std::in_place_index<I>, std::move(*std::get<I>(values_)));
      });
    }
    std::unique_ptr<RaceDone> done = std::move(done_);
    done->post();
  }

  void cancel_running(std::size_t except, boost::asio::cancellation_type_t type) {
    for (std::size_t i = 0; i < kBranches; ++i) {
      if (i != except && running_[i]) signals_[i].emit(type);
    }
  }

  boost::asio::any_io_executor strand_;
  std::unique_ptr<RaceDone> done_;
  std::array<boost::asio::cancellation_signal, kBranches> signals_;
  std::array<bool, kBranches> running_ = [] {
    std::array<bool, kBranches> all;
    all.fill(true);
    return all;
  }();
  std::size_t remaining_ = kBranches;
  std::size_t winner_ = kNone;
  std::exception_ptr error_;
  std::tuple<std::optional<TaskValue<Ts>>...> values_;
  std::shared_ptr<RaceResult<Ts...>> result_;
};

}  // namespace async_detail

// Runs the tasks side by side and gives the value of the first to finish
// (std::monostate for a void task), its index being the variant's index.
// When several are ready at the same moment, the one started first wins, and
// the start order is drawn at random, so no branch is favoured. The others
// are cancelled and fully unwound before race() returns; their values, if
// they finished anyway, are dropped. Every wait of this folder is
// cancel-safe, so a losing receive or acquire takes nothing. An exception of
// the winner is rethrown; cancelling the race cancels every branch. A loser that is a wait made for a
// branch (a BranchWait: sleep_for_as_branch,
// CancellationToken::cancelled_as_branch) unwinds without an exception.
template <class... Ts>
  requires(sizeof...(Ts) >= 2)
Task<std::variant<TaskValue<Ts>...>> race(Task<Ts>... tasks) {
  using State = async_detail::RaceState<Ts...>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto result = std::make_shared<async_detail::RaceResult<Ts...>>();
  // The branches share a strand, so a cancellation never overlaps the
  // branch it cancels, even on a multi-threaded executor. Once started, the
  // state belongs to the branches alone.
  auto state = std::make_shared<State>(async_detail::serial_executor(executor), result);
  std::tuple<Task<Ts>...> branches(std::move(tasks)...);
  auto initiation = [state = std::move(state)](auto handler, std::tuple<Task<Ts>...> all) mutable {
    const std::shared_ptr<State> started = std::move(state);
    started->start(std::move(handler), std::move(all));
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      std::move(initiation), boost::asio::use_awaitable, std::move(branches));
  if (result->error) std::rethrow_exception(result->error);
  co_return std::move(*result->outcome);
}

}  // namespace zelto
