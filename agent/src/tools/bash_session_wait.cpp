// When a call that waits on a bash session returns.
#include <algorithm>
#include <variant>

#include "base/src/base/async/race.hpp"
#include "agent/src/tools/bash_session.hpp"

namespace zelto::tools {
namespace {

constexpr Clock::Duration kPromptSettle = std::chrono::seconds(2);

}  // namespace

Task<BashWaitReason> wait_for_bash_session(std::shared_ptr<BashSession> session, Clock::TimePoint start,
                                           std::uint64_t start_total, Clock::Duration quiet,
                                           std::optional<Clock::TimePoint> deadline, bool wait_for_first_output,
                                           CancellationToken abort) {
  Clock& clock = session->clock();
  for (;;) {
    // Read the generation before the state: a change after this read ends
    // the wait below at once.
    const std::uint64_t seen = session->changed().generation();
    const Clock::TimePoint now = clock.now();
    const auto [total, last_output, ended] = session->with_state([](const BashSession::State& s) {
      return std::tuple{s.total_output, s.last_output_at, s.outcome.has_value()};
    });
    if (ended) co_return BashWaitReason::Changed;
    if (deadline && now >= *deadline) co_return BashWaitReason::TimeLimit;

    const Clock::TimePoint activity = std::max(start, last_output);
    const bool new_output = total > start_total;
    std::optional<Clock::TimePoint> timer;
    if (new_output || !wait_for_first_output) {
      timer = activity + quiet;
      // Output that ends in a prompt settles sooner. The tail is read only
      // once the output has stood still that long, not at every chunk of a
      // command that keeps printing.
      const Clock::TimePoint prompt_settled = activity + kPromptSettle;
      if (new_output && prompt_settled < *timer) {
        if (now < prompt_settled) {
          timer = prompt_settled;
        } else if (session_awaits_input(*session)) {
          co_return BashWaitReason::Settled;
        }
      }
    }
    if (timer && now >= *timer) co_return BashWaitReason::Settled;
    // Only the first output can end the wait sooner than the timer (a
    // prompt settles before the quiet period): later output only moves the
    // timer on, so it need not wake this wait.
    if (!new_output && !await_output_after(*session, total)) continue;

    std::optional<Clock::TimePoint> wake = timer;
    if (deadline) wake = wake ? std::min(*wake, *deadline) : *deadline;
    if (wake) {
      auto woke = co_await race(session->changed().wait_unless(seen), clock.sleep_until(*wake), abort.cancelled());
      if (woke.index() == 2) co_return BashWaitReason::Cancelled;
    } else {
      auto woke = co_await race(session->changed().wait_unless(seen), abort.cancelled());
      if (woke.index() == 1) co_return BashWaitReason::Cancelled;
    }
  }
}

}  // namespace zelto::tools
