#include "agent/src/codemode/host_loop.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <exception>
#include <functional>

#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "agent/src/codemode/call_outcome.hpp"
#include "agent/src/codemode/call_tasks.hpp"
#include "base/src/json/value.hpp"

namespace zelto::codemode {
namespace {

using Clock = zelto::Clock;

// A call task's end, as the loop receives it.
struct FinishedCall {
  std::uint64_t bridge_id = 0;
  bool global = false;
  std::optional<std::size_t> record;
  std::optional<CallOutcome> outcome;  // none when cancelled outright
};

// What the loop's own channel carries: a call task's end, or none when the
// abort fired or the time limit passed (the loop then looks at both).
using LoopEvent = std::optional<FinishedCall>;

// Runs one call task; its end goes to `events` whatever happens, also when
// the loop cancels it outright at the end of the grace (`killed` is set
// then), which ends the task with whatever it was awaiting throwing.
Task<void> run_call_task(Task<CallOutcome> call, FinishedCall finished, CancellationToken killed,
                         UnboundedSender<LoopEvent> events) {
  try {
    finished.outcome = co_await std::move(call);
  } catch (...) {
    if (!killed.is_cancelled()) throw;
  }
  events.push(std::move(finished));
}

// What cancels one call task outright. The signal is used only on the
// loop's strand, where the task runs too.
struct CallKill {
  boost::asio::cancellation_signal signal;
};

// Wakes the loop once, when the abort fires or the time limit passes; `stop`
// ends it with the loop. One waiter for the whole run keeps each pass of the
// loop down to two waits, and to one while no call is in flight: `woken`
// then ends the loop's wait for the script (it runs on the loop's strand).
Task<void> wake_on_abort_or_deadline(CancellationToken abort, Clock::TimePoint deadline, CancellationToken stop,
                                     UnboundedSender<LoopEvent> events, std::function<void()> woken) {
  Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  auto ended = co_await race(abort.cancelled(), clock.sleep_until(deadline), stop.cancelled());
  if (ended.index() == 2) co_return;
  events.push(std::nullopt);
  woken();
}

bool is_cancelled_wait(const boost::system::system_error& error) {
  return error.code() == boost::asio::error::operation_aborted;
}

class Loop {
 public:
  Loop(std::shared_ptr<ScriptHost> host, ScriptThread thread, std::chrono::nanoseconds limit, CancellationToken abort)
      : host_(std::move(host)), thread_(std::move(thread)), limit_(limit), abort_(std::move(abort)) {
    auto [sender, receiver] = unbounded_channel<LoopEvent>();
    events_sender_ = std::move(sender);
    events_ = std::move(receiver);
  }

  Task<HostLoopResult> run(std::chrono::nanoseconds grace) {
    executor_ = co_await boost::asio::this_coro::executor;
    Clock& clock = clock_of(executor_);
    deadline_ = clock.now() + std::chrono::duration_cast<Clock::Duration>(limit_);
    waker_ = spawn(executor_, wake_on_abort_or_deadline(abort_, deadline_, stop_waking_, *events_sender_,
                                                        [this] { end_message_wait(); }));
    while (!outcome_) co_await pass(clock);
    co_await end(clock, grace);
    co_return HostLoopResult{std::move(*outcome_), std::move(output_)};
  }

 private:
  // One step of the loop. What is ready is taken in the order of preference
  // (the abort, the time limit, a call's end, a message of the script);
  // only when nothing is ready does the pass wait, and what woke it is kept
  // for the next pass, which looks again at everything of a higher rank.
  // With calls in flight the pass first lets the strand run once: a call
  // that ends at once is then taken without setting up a wait.
  Task<void> pass(Clock& clock) {
    if (take_ready(clock)) {
      yielded_ = false;
      co_return;
    }
    if (in_flight_ > 0 && !yielded_) {
      yielded_ = true;
      co_await boost::asio::post(executor_, boost::asio::use_awaitable);
      co_return;
    }
    yielded_ = false;
    if (in_flight_ == 0) co_return co_await wait_for_message();
    auto ready = co_await race(events_.receive(), thread_.next_message());
    if (ready.index() == 0 && std::get<0>(ready) && *std::get<0>(ready)) {
      held_finished_ = std::move(**std::get<0>(ready));
    }
    if (ready.index() == 1) held_message_ = std::move(std::get<1>(ready));
  }

  // With no call in flight only the script's next message or the waker can
  // wake the loop: one wait, which the waker (or the loop's own
  // cancellation) ends, instead of a race of two that cancels its loser on
  // every call. What the script sent meanwhile stays in its channel.
  Task<void> wait_for_message() {
    bool cancelled_outside = false;
    // Passes a cancellation of the loop's own task on to the wait, for as
    // long as the wait runs, however it ends.
    struct Pending {
      Loop& loop;
      boost::asio::cancellation_slot outer;
      ~Pending() {
        loop.message_wait_pending_ = false;
        if (outer.is_connected()) outer.clear();
      }
    } pending{*this, (co_await boost::asio::this_coro::cancellation_state).slot()};
    if (pending.outer.is_connected()) {
      pending.outer.assign([this, &cancelled_outside](boost::asio::cancellation_type_t type) {
        cancelled_outside = true;
        if (message_wait_pending_) message_wait_.emit(type);
      });
    }
    message_wait_pending_ = true;
    try {
      held_message_ = co_await boost::asio::co_spawn(
          executor_, thread_.next_message(),
          boost::asio::bind_cancellation_slot(message_wait_.slot(), boost::asio::use_awaitable));
    } catch (const boost::system::system_error& error) {
      // The waker's end of the wait is no failure: the next pass looks at
      // the abort and the time limit.
      if (cancelled_outside || !is_cancelled_wait(error)) throw;
    }
  }

  void end_message_wait() {
    if (message_wait_pending_) message_wait_.emit(boost::asio::cancellation_type::terminal);
  }

  // Handles the first thing ready, if any.
  bool take_ready(Clock& clock) {
    if (abort_.is_cancelled()) return set(run_outcome::Aborted{}), true;
    if (clock.now() >= deadline_) return set(run_outcome::TimedOut{whole_millis(limit_)}), true;
    if (held_finished_) return on_finished(take(held_finished_)), true;
    if (auto event = events_.try_receive()) {
      // Without a call's end it is the wake: the next pass looks at the
      // abort and the time limit.
      if (*event) on_finished(std::move(**event));
      return true;
    }
    if (held_message_) return on_message(take(held_message_)), true;
    if (auto message = thread_.try_next_message()) return on_message(std::move(*message)), true;
    return false;
  }

  template <class T>
  static T take(std::optional<T>& held) {
    T value = std::move(*held);
    held.reset();
    return value;
  }

  void set(RunOutcome outcome) {
    if (!outcome_) outcome_ = std::move(outcome);
  }

  void on_finished(FinishedCall finished) {
    --in_flight_;
    if (!finished.outcome) return;
    CallOutcome& outcome = *finished.outcome;
    if (outcome.kind == CallOutcome::Kind::blocked) {
      return set(run_outcome::Blocked{outcome.payload.value_or(""), outcome.terminate});
    }
    thread_.reply({finished.bridge_id, outcome.kind == CallOutcome::Kind::resolved, std::move(outcome.payload)});
    if (finished.record) host_->send_calls_update();
  }

  void on_message(std::optional<VmMessage> message) {
    if (!message) return set(run_outcome::Broken{std::string(kThreadEndedMessage)});
    std::visit([this](auto& m) { handle(m); }, *message);
  }

  void handle(Call& call) {
    if (in_flight_ >= kMaxCallsInFlight) return set(run_outcome::Stopped{std::string(kTooManyCallsMessage)});
    if (call.global) {
      auto arguments = parse_call_arguments(call.name, call.args, json::Array{});
      start({call.id, true, std::nullopt, std::nullopt},
            run_global_call(host_, std::move(call.name), std::move(arguments)));
      return;
    }
    std::string id = fmt::format("{}/{}", host_->call_id(), ++tool_calls_);
    auto arguments = parse_call_arguments(call.name, call.args, json::Object{});
    if (!arguments.ok()) {
      thread_.reply({call.id, false, arguments.error().full_text()});
      return;
    }
    std::optional<std::size_t> record = host_->record_call(id, call.name, *arguments);
    // A call past the full list changes only its count: no update for it,
    // so that a storm of calls does not rebuild the whole list each time.
    if (record) host_->send_calls_update();
    start({call.id, false, record, std::nullopt},
          run_tool_call(host_, std::move(id), std::move(call.name), std::move(*arguments), record));
  }

  void handle(Text& text) {
    output_bytes_ += text.text.size();
    if (output_bytes_ > kMaxOutputBytes) return set(run_outcome::Stopped{std::string(kOutputTooLargeMessage)});
    output_.push_back(OutputText{std::move(text.text)});
  }

  void handle(Image& image) {
    if (images_ >= kMaxOutputImages) {
      output_.push_back(OutputText{std::string(kTooManyImagesText)});
      return;
    }
    output_bytes_ += image.data.size();
    if (output_bytes_ > kMaxOutputBytes) return set(run_outcome::Stopped{std::string(kOutputTooLargeMessage)});
    ++images_;
    output_.push_back(OutputImage{std::move(image.data)});
  }

  void handle(Done& done) {
    std::uint64_t value_bytes = done.value ? done.value->size() : 0;
    if (output_bytes_ + value_bytes > kMaxOutputBytes) {
      return set(run_outcome::Stopped{std::string(kOutputTooLargeMessage)});
    }
    set(run_outcome::Finished{std::move(done.writes), std::move(done.value)});
  }

  void handle(Failed& failed) { set(run_outcome::Failed{std::move(failed.error)}); }
  void handle(VmError& error) { set(run_outcome::Broken{std::move(error.message)}); }

  // The task runs on the loop's strand, with a cancellation slot of its
  // own: the end of the grace cancels it without a race per call.
  void start(FinishedCall finished, Task<CallOutcome> call) {
    ++in_flight_;
    auto kill = std::make_shared<CallKill>();
    if (kills_.size() >= 2 * in_flight_ + 16) std::erase_if(kills_, [](const auto& weak) { return weak.expired(); });
    kills_.push_back(kill);
    boost::asio::co_spawn(executor_, run_call_task(std::move(call), std::move(finished), kill_, *events_sender_),
                          boost::asio::bind_cancellation_slot(kill->signal.slot(), [kill](std::exception_ptr error) {
                            async_detail::on_task_exit(error);
                          }));
  }

  void kill_calls() {
    kill_.cancel();
    for (const auto& weak : kills_) {
      if (auto kill = weak.lock()) kill->signal.emit(boost::asio::cancellation_type::terminal);
    }
  }

  // The end of a call task; false at the end of the grace.
  Task<bool> call_ended_before(Clock& clock, Clock::TimePoint until) {
    for (;;) {
      auto ready = co_await race(events_.receive(), clock.sleep_until(until));
      if (ready.index() != 0) co_return false;
      if (std::get<0>(ready) && *std::get<0>(ready)) co_return true;
    }
  }

  Task<void> end(Clock& clock, std::chrono::nanoseconds grace) {
    stop_waking_.cancel();
    if (held_finished_) --in_flight_;  // its call is not settled any more
    held_finished_.reset();
    held_message_.reset();
    thread_.end();
    host_->calls_token().cancel();
    Clock::TimePoint grace_end = clock.now() + std::chrono::duration_cast<Clock::Duration>(grace);
    while (in_flight_ > 0) {
      // g++ 12 runs a co_await on the right of && even when the left is false.
      bool ended = co_await call_ended_before(clock, grace_end);
      if (!ended) break;
      --in_flight_;
    }
    if (in_flight_ > 0) {
      // Tasks that outlive the grace are cancelled outright; the tools they
      // borrow must outlive them, so they are awaited.
      kill_calls();
      bool ended = co_await call_ended_before(clock, clock.now() + std::chrono::seconds(1));
      if (ended) {
        --in_flight_;
      } else {
        log::warn("codemode", "a script's calls are slow to stop", {{"calls", std::to_string(in_flight_)}});
      }
      while (in_flight_ > 0) {
        auto event = co_await events_.receive();
        if (event && *event) --in_flight_;
      }
    }
    host_->calls().cancel_running();
    // Nothing of the run is left running when it returns.
    co_await waker_.join();
  }

  std::shared_ptr<ScriptHost> host_;
  ScriptThread thread_;
  std::chrono::nanoseconds limit_;
  CancellationToken abort_;
  CancellationToken kill_;
  std::vector<std::weak_ptr<CallKill>> kills_;
  CancellationToken stop_waking_;
  JoinHandle<void> waker_;
  boost::asio::any_io_executor executor_;
  Clock::TimePoint deadline_;
  std::optional<UnboundedSender<LoopEvent>> events_sender_;
  Receiver<LoopEvent> events_;
  std::optional<FinishedCall> held_finished_;
  std::optional<std::optional<VmMessage>> held_message_;  // none inside: the thread ended
  std::optional<RunOutcome> outcome_;
  std::vector<OutputItem> output_;
  std::uint64_t output_bytes_ = 0;
  std::size_t images_ = 0;
  std::uint64_t tool_calls_ = 0;
  std::size_t in_flight_ = 0;
  bool yielded_ = false;
  boost::asio::cancellation_signal message_wait_;
  bool message_wait_pending_ = false;
};

}  // namespace

Task<HostLoopResult> run_host_loop(std::shared_ptr<ScriptHost> host, ScriptThread thread,
                                   std::chrono::nanoseconds time_limit, CancellationToken abort,
                                   std::chrono::nanoseconds grace) {
  // The loop and its call tasks share a strand: they never run at the same
  // time, and the races they make use it rather than a strand each.
  auto strand = async_detail::serial_executor(co_await boost::asio::this_coro::executor);
  auto loop = std::make_unique<Loop>(std::move(host), std::move(thread), time_limit, std::move(abort));
  co_return co_await boost::asio::co_spawn(strand, loop->run(grace), boost::asio::use_awaitable);
}

}  // namespace zelto::codemode
