// Getting usable sign-in tokens for one model request, the same way for
// every signed-in provider: load them, refresh them when they are due and
// save the refreshed ones; after a failed refresh, use tokens that another
// request saved meanwhile.
#pragma once

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/retry/provider_error.hpp"

namespace zelto::agent {

// Whole seconds since 1970 on `clock`; 0 when it reads before 1970.
inline std::uint64_t unix_now_seconds(const Clock& clock) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// Whether tokens that expire at `expires_at` are due `lead` seconds ahead.
inline bool tokens_due_at(std::uint64_t expires_at, std::uint64_t now, std::uint64_t lead) {
  return now + lead >= expires_at;
}

// What one provider plugs in. `Source` has load() -> Task<Result<Tokens>>
// and save(Tokens) -> Task<Status>; Tokens has refresh_token and expires_at.
template <class Source, class Tokens>
struct TokenHandling {
  Source& source;
  std::function<bool(const Tokens&, const Clock&)> due;
  // The refresh of loaded tokens: the new tokens or the failure text.
  std::function<Task<Result<Tokens>>(const Tokens&, CancellationToken)> refresh;
};

namespace signin_detail {

template <class Tokens, class Source>
Task<Result<Tokens>> load_racing(Source& source, const CancellationToken& abort) {
  auto loaded = co_await race(source.load(), abort.cancelled());
  if (loaded.index() != 0) co_return fail(std::string(kRequestAbortedText));
  co_return std::get<0>(std::move(loaded));
}

}  // namespace signin_detail

// The tokens to send, or the failure text ("Request aborted" when `abort`
// fired). A save that has started is not cut short by the abort: the
// refreshed tokens may be the only working ones.
template <class Source, class Tokens>
Task<Result<Tokens>> usable_tokens(TokenHandling<Source, Tokens> handling, CancellationToken abort) {
  const auto executor = co_await boost::asio::this_coro::executor;
  const Clock& clock = clock_of(executor);
  Result<Tokens> loaded = co_await signin_detail::load_racing<Tokens>(handling.source, abort);
  if (!loaded.ok()) co_return std::move(loaded).error();
  if (!handling.due(*loaded, clock)) co_return std::move(*loaded);

  Result<Tokens> refreshed = co_await handling.refresh(*loaded, abort);
  if (refreshed.ok()) {
    Status saved = co_await handling.source.save(*refreshed);
    if (!saved.ok()) co_return std::move(saved).error();
    co_return std::move(*refreshed);
  }
  if (abort.is_cancelled()) co_return fail(std::string(kRequestAbortedText));
  Result<Tokens> again = co_await signin_detail::load_racing<Tokens>(handling.source, abort);
  if (abort.is_cancelled()) co_return fail(std::string(kRequestAbortedText));
  if (again.ok() && again->refresh_token != loaded->refresh_token && !handling.due(*again, clock))
    co_return std::move(*again);
  co_return std::move(refreshed).error();
}

}  // namespace zelto::agent
