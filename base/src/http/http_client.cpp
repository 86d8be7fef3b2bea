/*
 * Sends one request over libcurl and hands the response back in two steps, first the head and then
 * the body piece by piece. HttpClient::send checks the request, starts a Transfer on the
 * CurlService of the task's io_context and waits for the head; the CurlResponse it returns takes
 * the transfer over and reads the body. Both wait through wait_transfer, which races the transfer
 * against the abort token and a deadline. The head, the body bytes and the end flags live in the
 * Transfer and are read here under its mutex.
 */
#include "base/src/http/http_client.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>

#include "base/src/base/async/race.hpp"
#include "base/src/http/curl_service.hpp"
#include "base/src/http/curl_transfer.hpp"

namespace zelto::http {
namespace {

constexpr std::string_view kAbortedText = "Request aborted";

std::string timed_out_text(std::chrono::milliseconds timeout) {
  return "Operation timed out after " + std::to_string(timeout.count()) + " milliseconds";
}

std::string slow_body_text(Clock::Duration limit) {
  // The cast cuts towards zero, so a limit with a fraction of a millisecond is reported without
  // it.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return "The response body did not arrive within " + std::to_string(ms) + " milliseconds";
}

enum class WaitEnd { ready, aborted, timed_out };

// Waits until the transfer is ready (head or body bytes, or its end), the
// abort token fires or the deadline passes, whichever comes first.
Task<WaitEnd> wait_transfer(std::shared_ptr<Transfer> transfer, bool for_head, CancellationToken abort,
                            std::optional<Clock::TimePoint> deadline, Clock& clock) {
  {
    // Checked before the token and the deadline, so a head or bytes already held win over an abort
    // or a deadline that has passed.
    std::lock_guard lock(transfer->mutex);
    if (transfer->finished || (for_head ? transfer->head_ready : !transfer->body.empty())) co_return WaitEnd::ready;
  }
  if (abort.is_cancelled()) co_return WaitEnd::aborted;
  if (deadline && clock.now() >= *deadline) co_return WaitEnd::timed_out;
  TransferWait policy{transfer, for_head};
  if (!deadline) {
    auto outcome = co_await race(async_detail::wait_on(std::move(policy)), abort.cancelled());
    co_return outcome.index() == 0 ? WaitEnd::ready : WaitEnd::aborted;
  }
  // The outcome's index follows the order of the arguments: 0 the transfer, 1 the abort token, 2
  // the sleep. Reordering them means changing the tests below.
  auto outcome = co_await race(async_detail::wait_on(std::move(policy)), abort.cancelled(), clock.sleep_until(*deadline));
  if (outcome.index() == 0) co_return WaitEnd::ready;
  co_return outcome.index() == 1 ? WaitEnd::aborted : WaitEnd::timed_out;
}

class CurlResponse final : public HttpResponse {
 public:
  struct Limits {
    Clock* clock = nullptr;
    // The end of the whole transfer (the request's time-out).
    std::optional<Clock::TimePoint> transfer_deadline;
    std::optional<std::chrono::milliseconds> timeout;
    // The end of a rejected response's body.
    std::optional<Clock::TimePoint> body_deadline;
    Clock::Duration body_limit{};
  };

  CurlResponse(std::shared_ptr<Transfer> transfer, CurlService& service, ResponseHead head, Limits limits)
      : transfer_(std::move(transfer)), service_(service), head_(std::move(head)), limits_(limits) {}

  // A finished transfer is not cancelled, even when some of its bytes were never read.
  ~CurlResponse() override {
    bool finished;
    {
      std::lock_guard lock(transfer_->mutex);
      finished = transfer_->finished;
    }
    if (!finished) service_.cancel(transfer_, std::string(kAbortedText));
  }

  const ResponseHead& head() const override { return head_; }

  void recycle(std::string buffer) override {
    buffer.clear();
    // At most one piece's worth is kept: the limit the transfer holds.
    std::lock_guard lock(transfer_->mutex);
    // Only a roomier buffer replaces the spare, so a small piece cannot push out memory that has
    // already grown; the smaller of the two is freed with the parameter.
    if (buffer.capacity() > transfer_->spare.capacity()) transfer_->spare.swap(buffer);
  }

  Task<Result<std::optional<std::string>>> read_chunk(CancellationToken abort) override {
    for (;;) {
      bool resume = false;
      {
        std::lock_guard lock(transfer_->mutex);
        // Bytes are looked at before the end flag, so whatever arrived ahead of a failure or the
        // end is still delivered; the failure or nullopt comes from a later call.
        if (!transfer_->body.empty()) {
          std::string chunk;
          chunk.swap(transfer_->body);
          // One resume per pause: while a request is pending, further reads take their bytes
          // without asking the service again.
          if (transfer_->paused && !transfer_->resume_requested) resume = transfer_->resume_requested = true;
          if (resume) service_.resume(transfer_);
          co_return std::optional<std::string>(std::move(chunk));
        }
        if (transfer_->finished) {
          if (!transfer_->failure.empty()) co_return fail(transfer_->failure);
          co_return std::optional<std::string>();
        }
      }
      const auto deadline = earliest_deadline();
      // A ready result carries no data. The loop goes round and looks at the body and the end flag
      // again under the mutex.
      const WaitEnd end = co_await wait_transfer(transfer_, false, abort, deadline, *limits_.clock);
      if (end == WaitEnd::aborted) {
        service_.cancel(transfer_, std::string(kAbortedText));
        co_return fail(std::string(kAbortedText));
      }
      if (end == WaitEnd::timed_out) {
        // Tells which limit ran out. With a time-out of 30 s and a rejected head after 25 s, a
        // body limit of 10 s would end at 35 s, so the 30 s deadline wins and the text names 30000
        // milliseconds; with the head after 5 s, the body limit wins at 15 s. On a tie the
        // transfer's time-out is named.
        const bool transfer_timed_out = limits_.transfer_deadline && *deadline == *limits_.transfer_deadline;
        std::string text = transfer_timed_out ? timed_out_text(*limits_.timeout) : slow_body_text(limits_.body_limit);
        service_.cancel(transfer_, text);
        co_return fail(std::move(text));
      }
    }
  }

 private:
  std::optional<Clock::TimePoint> earliest_deadline() const {
    if (!limits_.transfer_deadline) return limits_.body_deadline;
    if (!limits_.body_deadline) return limits_.transfer_deadline;
    return std::min(*limits_.transfer_deadline, *limits_.body_deadline);
  }

  std::shared_ptr<Transfer> transfer_;
  CurlService& service_;
  ResponseHead head_;
  Limits limits_;
};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : options_(options), counters_(std::make_shared<Counters>()) {}

std::shared_ptr<HttpClient> HttpClient::create(HttpClientOptions options) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<HttpClient>(new HttpClient(options));
}

std::size_t HttpClient::peak_held_bytes() const { return counters_->peak_held.load(std::memory_order_relaxed); }

Task<Result<std::unique_ptr<HttpResponse>>> HttpClient::send(HttpRequest request, CancellationToken abort) const {
  if (auto checked = check_header_lines(request.headers); !checked.ok()) co_return checked.error();
  // The method has to be a token like a header name, so an empty one or one with a space or line
  // break is refused before a transfer exists.
  if (!is_header_name(request.method)) co_return fail("Invalid request method");
  if (abort.is_cancelled()) co_return fail(std::string(kAbortedText));

  const auto executor = co_await boost::asio::this_coro::executor;
  Clock& clock = options_.clock ? *options_.clock : clock_of(executor);
  // Copied out because the request is moved into the transfer below, while the time-out is still
  // needed for the texts and the response's limits. The deadline counts from here, so setting up
  // the transfer is part of it.
  const auto timeout = request.timeout;
  std::optional<Clock::TimePoint> deadline;
  if (timeout) deadline = clock.now() + *timeout;

  boost::asio::io_context* io = io_context_of(executor);
  if (!io) co_return fail("HTTP transfers need the runtime's executor");
  auto created =
      Transfer::create(std::move(request), options_.held_body_limit, counters_, options_.connection_pool);
  if (!created.ok()) co_return std::move(created).error();
  std::shared_ptr<Transfer> transfer = std::move(*created);
  auto& service = boost::asio::use_service<CurlService>(*io);
  service.start(transfer);
  // A send left before its response is handed over (its caller cancelled,
  // as a lost race or a time limit does) stops the transfer: else it would
  // hold its connection, and the loop, for as long as the server is silent.
  struct StopUnlessHandedOver {
    // Holds references only, so it must be declared after `transfer` and be destroyed before it.
    CurlService& service;
    const std::shared_ptr<Transfer>& transfer;
    std::string reason = std::string(kAbortedText);
    bool handed_over = false;
    ~StopUnlessHandedOver() {
      if (!handed_over) service.cancel(transfer, std::move(reason));
    }
  } stop{service, transfer};

  const WaitEnd end = co_await wait_transfer(transfer, true, abort, deadline, clock);
  if (end == WaitEnd::aborted) co_return fail(std::string(kAbortedText));
  if (end == WaitEnd::timed_out) {
    // The guard cancels with this text, so the transfer ends with the same reason the caller gets.
    stop.reason = timed_out_text(*timeout);
    co_return fail(timed_out_text(*timeout));
  }
  ResponseHead head;
  {
    std::lock_guard lock(transfer->mutex);
    // Ready without a head means that the transfer ended first. If it failed after its head came
    // in, the response is still handed over and read_chunk reports the failure.
    if (!transfer->head_ready) co_return fail(transfer->failure);
    head = transfer->head;
  }
  // From here on the CurlResponse is in charge of cancelling. The flag has to be set before
  // `transfer` is moved from, since the guard refers to that same pointer.
  stop.handed_over = true;
  CurlResponse::Limits limits{.clock = &clock, .transfer_deadline = deadline, .timeout = timeout};
  // Every status outside 200 to 299 gets the body limit, a 304 as much as a 500, counted from now,
  // when the head has been taken.
  if (head.status < 200 || head.status > 299) {
    limits.body_deadline = clock.now() + options_.rejected_body_limit;
    limits.body_limit = options_.rejected_body_limit;
  }
  co_return std::unique_ptr<HttpResponse>(std::make_unique<CurlResponse>(std::move(transfer), service, std::move(head), limits));
}

}  // namespace zelto::http
