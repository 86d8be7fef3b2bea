/*
 * Runs send_with_retry against a scripted server on a test loop and checks the final outcome, the
 * number of attempts and the waits between them. FakeServer hands out the callable that starts an
 * attempt, notes the time on the loop's clock and plays the next Reply, which becomes either a
 * failure or a FakeResponse. Body reads are counted in the server, so a test can tell how much of
 * a body was consumed. The server refers to the loop and the responses refer to the server, so
 * they must be destroyed in the reverse order.
 */
#include "agent/src/retry/send_with_retry.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/channel.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using namespace std::chrono_literals;

// What one attempt gets: a transport failure, or a response.
struct Reply {
  // When set, the send fails with this text and the status, headers and body go unused.
  std::optional<std::string> transport_failure;
  std::uint16_t status = 200;
  http::ResponseHeaders headers;
  // One piece is given per read; an empty list is an empty body.
  std::vector<std::string> body;
  bool body_stalls = false;  // the body never arrives (and the read ignores the token)
  // A read reports a connection error instead of a piece.
  bool body_fails = false;
  bool send_stalls = false;  // the response never arrives
};

// The default body carries the message "busy", which is why so many expected outcomes end with
// that word.
Reply status(std::uint16_t code, http::ResponseHeaders headers = {}, std::string body = "{\"error\":{\"message\":\"busy\"}}") {
  return Reply{.status = code, .headers = std::move(headers), .body = {std::move(body)}};
}
Reply transport(std::string text) { return Reply{.transport_failure = std::move(text)}; }

// An await that only a lost race ends: it ignores the abort token.
class Stall {
 public:
  Stall() : ends_(channel<int>(1)) {}
  // The coroutine uses this object's channel, so the Stall must outlive the wait.
  Task<void> forever() { co_await ends_.second.receive(); }

 private:
  // Both ends are kept here and nothing is sent, so the receiver has nothing to wake for.
  std::pair<Sender<int>, Receiver<int>> ends_;
};

// Serves a scripted body piece by piece. It copies the reply but refers to the server's counter,
// so the count can still be read once the response is gone.
class FakeResponse : public http::HttpResponse {
 public:
  FakeResponse(const Reply& reply, int& reads)
      : head_{reply.status, reply.headers}, chunks_(reply.body.begin(), reply.body.end()), reply_(reply), reads_(reads) {}

  const http::ResponseHead& head() const override { return head_; }

  // Ignores its token, so an abort during a stalled read has to be noticed by the caller.
  Task<Result<std::optional<std::string>>> read_chunk(CancellationToken) override {
    // Counted before anything else, so a failing read and the read that finds the end count too: a
    // body of "a" and "b" takes three reads.
    ++reads_;
    if (reply_.body_stalls) co_await stall_.forever();
    if (reply_.body_fails) co_return fail("connection reset by peer");
    // An empty optional, not an empty string, marks the end of the body.
    if (chunks_.empty()) co_return std::optional<std::string>();
    // Moved out first, because pop_front destroys the element.
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return std::optional<std::string>(std::move(chunk));
  }

 private:
  http::ResponseHead head_;
  std::deque<std::string> chunks_;
  Reply reply_;
  int& reads_;
  Stall stall_;
};

// Plays the replies in order and notes when each attempt began.
class FakeServer {
 public:
  FakeServer(testing::TestLoop& loop, std::vector<Reply> replies) : loop_(loop), replies_(std::move(replies)) {}

  // The callable keeps a pointer to this server, which must therefore outlive the call that uses
  // it. The token is dropped, so a stalled send does not react to an abort by itself.
  HttpAttempt attempt() {
    return [this](CancellationToken) { return next(); };
  }

  // Counts attempts begun, including those that failed or stalled.
  std::size_t attempts() const { return started_.size(); }
  int body_reads() const { return reads_; }
  // The waits between attempts, in milliseconds.
  std::vector<std::int64_t> waits() const {
    // Measured from start to start, so n attempts give n - 1 waits and fewer than two give none.
    std::vector<std::int64_t> out;
    for (std::size_t i = 1; i < started_.size(); ++i)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(started_[i] - started_[i - 1]).count());
    return out;
  }

 private:
  Task<Result<std::unique_ptr<http::HttpResponse>>> next() {
    // Noted before the reply is looked at, so that a stalled or failed send still counts as an
    // attempt.
    started_.push_back(loop_.clock().now());
    // An attempt beyond the script becomes a failure with its own text instead of an index past
    // the end.
    if (started_.size() > replies_.size()) co_return fail("no more replies");
    // The attempt is already counted, so the first one reads index 0. The reference stays valid
    // across the stall because replies_ does not change after construction.
    const Reply& reply = replies_[started_.size() - 1];
    if (reply.send_stalls) co_await stall_.forever();
    if (reply.transport_failure) co_return fail(*reply.transport_failure);
    co_return std::unique_ptr<http::HttpResponse>(std::make_unique<FakeResponse>(reply, reads_));
  }

  testing::TestLoop& loop_;
  std::vector<Reply> replies_;
  std::vector<Clock::TimePoint> started_;
  int reads_ = 0;
  Stall stall_;
};

// "accepted 200" or the described failure.
std::string told(const SendOutcome& outcome) {
  if (const auto* response = std::get_if<std::unique_ptr<http::HttpResponse>>(&outcome))
    return "accepted " + std::to_string((*response)->head().status);
  return describe_provider_error(std::get<ProviderError>(outcome));
}

struct Wait {
  // Both bounds are inclusive. A back-off needs a range such as 375 to 500; a delay asked for by
  // the server is exact, such as 250 to 250.
  std::int64_t min_ms, max_ms;
};

// The token is taken by value so that it lives in the coroutine across the sleep. The tests count
// on this copy sharing its state with the one given to send_with_retry.
Task<void> cancel_after(CancellationToken token, Clock::Duration after) {
  co_await sleep_for(after);
  token.cancel();
}

// One row of the table. Rows are filled by position, so a row that sets abort_after has to spell
// out retries and cap_ms as well.
struct Case {
  const char* name;
  std::vector<Reply> replies;
  std::string outcome;
  // Not compared when abort_after is set.
  std::vector<Wait> waits;
  std::size_t attempts;
  // Retries after the first attempt, so 2 allows three attempts.
  std::uint32_t retries = 2;
  std::uint64_t cap_ms = 60000;
  // When to abort: never, before the call (0) or after this much time.
  std::optional<Clock::Duration> abort_after;
};

const std::string kBusy = "busy";

// The statuses and headers repeat rules of the delay tests, but here their effect is seen through
// the whole procedure. A refused delay ends the call at once, with the refusal put before the
// provider's message. With no retries left the cap is not consulted, so the message stands alone.
std::vector<Case> cases() {
  // Long enough to pass the 300-character limit: the refusal text before it takes 46 characters,
  // which leaves room for 254 of these.
  const std::string long_message(400, 'm');
  return {
      {"503 three times", {status(503), status(503), status(503)}, "503 Service Unavailable: busy",
       {{375, 500}, {750, 1000}}, 3},
      {"503 twice, then accepted", {status(503), status(503), status(200)}, "accepted 200", {{375, 500}, {750, 1000}}, 3},
      {"transport failures retry whatever their text", {transport("x"), transport("y"), transport("no route")},
       "Request failed: no route", {{375, 500}, {750, 1000}}, 3},
      {"transport failure without retries", {transport("connection refused")}, "Request failed: connection refused",
       {}, 1, 0},
      {"no retries left for a 503", {status(503)}, "503 Service Unavailable: busy", {}, 1, 0},
      {"x-should-retry true on 400", {status(400, {{"x-should-retry", "true"}}), status(200)}, "accepted 200",
       {{375, 500}}, 2},
      {"x-should-retry false on 503", {status(503, {{"x-should-retry", "false"}})}, "503 Service Unavailable: busy",
       {}, 1},
      {"x-should-retry TRUE is ignored", {status(400, {{"x-should-retry", "TRUE"}})}, "400 Bad Request: busy", {}, 1},
      {"x-should-retry with a control byte is ignored", {status(400, {{"x-should-retry", "tr\x7fue"}})},
       "400 Bad Request: busy", {}, 1},
      {"x-should-retry with a high byte is ignored", {status(503, {{"x-should-retry", "false\xc2\xa0"}}), status(200)},
       "accepted 200", {{375, 500}}, 2},
      {"x-should-retry with a tab still counts", {status(503, {{"x-should-retry", "fa\tlse"}}), status(200)},
       "accepted 200", {{375, 500}}, 2},
      {"408 retries", {status(408), status(200)}, "accepted 200", {{375, 500}}, 2},
      {"409 retries", {status(409), status(200)}, "accepted 200", {{375, 500}}, 2},
      {"429 retries", {status(429), status(200)}, "accepted 200", {{375, 500}}, 2},
      {"500 retries", {status(500), status(200)}, "accepted 200", {{375, 500}}, 2},
      {"599 retries", {status(599), status(200)}, "accepted 200", {{375, 500}}, 2},
      {"400 does not", {status(400)}, "400 Bad Request: busy", {}, 1},
      {"401 does not", {status(401)}, "401 Unauthorized: busy", {}, 1},
      {"403 does not", {status(403)}, "403 Forbidden: busy", {}, 1},
      {"404 does not", {status(404)}, "404 Not Found: busy", {}, 1},
      {"413 does not", {status(413)}, "413 Content Too Large: busy", {}, 1},
      {"600 does not", {status(600)}, "600 <unknown status code>: busy", {}, 1},
      {"retry-after-ms 250", {status(429, {{"retry-after-ms", "250"}}), status(200)}, "accepted 200", {{250, 250}}, 2},
      {"retry-after 1.5", {status(429, {{"Retry-After", "1.5"}}), status(200)}, "accepted 200", {{1500, 1500}}, 2},
      {"retry-after with blanks", {status(429, {{"retry-after", " 2 "}}), status(200)}, "accepted 200",
       {{2000, 2000}}, 2},
      {"retry-after 0", {status(429, {{"retry-after", "0"}}), status(200)}, "accepted 200", {{0, 0}}, 2},
      {"retry-after -5", {status(429, {{"retry-after", "-5"}}), status(200)}, "accepted 200", {{0, 0}}, 2},
      {"retry-after as a date", {status(429, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}), status(200)},
       "accepted 200", {{375, 500}}, 2},
      {"retry-after-ms not a number, retry-after 3",
       {status(429, {{"retry-after-ms", "abc"}, {"retry-after", "3"}}), status(200)}, "accepted 200", {{3000, 3000}}, 2},
      {"a delay above the cap fails at once", {status(503, {{"retry-after", "120"}})},
       "503 Service Unavailable: Server requested 120s retry delay (max: 60s). busy", {}, 1},
      {"the combined text is cut at 300 characters", {status(503, {{"retry-after", "120"}}, long_message)},
       "503 Service Unavailable: " +
           ("Server requested 120s retry delay (max: 60s). " + long_message).substr(0, 300) + "…",
       {}, 1},
      {"60001 ms against 60000", {status(503, {{"retry-after-ms", "60001"}})},
       "503 Service Unavailable: Server requested 61s retry delay (max: 60s). busy", {}, 1},
      {"exactly the cap is accepted", {status(503, {{"retry-after-ms", "60000"}}), status(200)}, "accepted 200",
       {{60000, 60000}}, 2},
      {"1.2 s against 1000 ms", {status(503, {{"retry-after", "1.2"}})},
       "503 Service Unavailable: Server requested 2s retry delay (max: 1s). busy", {}, 1, 2, 1000},
      {"cap 0 accepts anything", {status(503, {{"retry-after", "120"}}), status(200)}, "accepted 200",
       {{120000, 120000}}, 2, 2, 0},
      {"the cap is not asked without retries left", {status(503, {{"retry-after", "120"}})},
       "503 Service Unavailable: busy", {}, 1, 0},
      {"an unreadable error body counts as empty", {Reply{.status = 400, .body_fails = true}}, "400 Bad Request: ", {},
       1},
      {"abort before the first attempt", {status(200)}, "Request aborted", {}, 0, 2, 60000, 0ms},
      {"abort during a send", {Reply{.send_stalls = true}}, "Request aborted", {}, 1, 2, 60000, 100ms},
      {"abort during a wait", {status(503), status(200)}, "Request aborted", {}, 1, 2, 60000, 100ms},
      {"abort during a stalled error body", {Reply{.status = 503, .body_stalls = true}, status(200)},
       "Request aborted", {}, 1, 2, 60000, 100ms},
  };
}

TEST(SendWithRetry, Procedure) {
  for (const auto& c : cases()) {
    // A new loop for each case keeps its clock and tasks apart from the others. It is declared
    // before the server, which holds a reference to it.
    testing::TestLoop loop;
    FakeServer server(loop, c.replies);
    CancellationToken abort;
    // An empty optional does not equal zero, so rows without an abort leave the token alone.
    if (c.abort_after == Clock::Duration::zero()) abort.cancel();
    // Started before the call so that the sleep runs beside it. The 100 ms used by the rows falls
    // inside the first back-off, which lasts at least 375 ms.
    if (c.abort_after && *c.abort_after > Clock::Duration::zero()) loop.start(cancel_after(abort, *c.abort_after));
    const auto outcome =
        loop.run(send_with_retry(server.attempt(), RequestRetrySettings{c.retries, c.cap_ms}, abort));
    EXPECT_EQ(told(outcome), c.outcome) << c.name;
    EXPECT_EQ(server.attempts(), c.attempts) << c.name;
    const auto waits = server.waits();
    if (!c.abort_after) {
      // Must stop here on a mismatch, because the loop below uses one list's size to index the
      // other.
      ASSERT_EQ(waits.size(), c.waits.size()) << c.name;
      for (std::size_t i = 0; i < waits.size(); ++i) {
        EXPECT_GE(waits[i], c.waits[i].min_ms) << c.name << " wait " << i;
        EXPECT_LE(waits[i], c.waits[i].max_ms) << c.name << " wait " << i;
      }
    }
  }
}

// The caller gets an accepted body whole, as a stream it reads itself. The rejected 503 before it
// shows that reading is limited to failed responses.
TEST(SendWithRetry, AnAcceptedBodyIsLeftUnread) {
  testing::TestLoop loop;
  FakeServer server(loop, {status(503), status(201, {}, "data: x\n\n")});
  auto outcome = loop.run(send_with_retry(server.attempt(), {}, CancellationToken()));
  // Checked first, since std::get below throws if the outcome holds an error.
  ASSERT_EQ(told(outcome), "accepted 201");
  const int reads_before = server.body_reads();  // the 503's body only
  auto& response = *std::get<std::unique_ptr<http::HttpResponse>>(outcome);
  auto chunk = loop.run(response.read_chunk(CancellationToken()));
  ASSERT_TRUE(chunk.ok() && chunk->has_value());
  EXPECT_EQ(**chunk, "data: x\n\n");
  // One more read gave the first piece, so nothing had been taken from the body earlier.
  EXPECT_EQ(server.body_reads(), reads_before + 1);
}

// An error body is kept up to 4 MiB, and reading stops as soon as that much has arrived. With
// pieces of 3 and 2 MiB the second is cut to 1 MiB after two reads; five pieces of 1 MiB end after
// the fourth, without a read to look for more.
TEST(SendWithRetry, ARejectedBodyIsCutWhileReading) {
  const std::string mib(1024 * 1024, 'x');
  struct BodyCase {
    const char* name;
    std::vector<std::string> chunks;
    std::size_t kept;
    // Includes the read that finds the end, when the body is read that far.
    int reads;
  } cases[] = {
      {"five MiB in MiB pieces", {mib, mib, mib, mib, mib}, 4 * mib.size(), 4},
      {"a piece that crosses the limit", {mib + mib + mib, mib + mib}, 4 * mib.size(), 2},
      {"a small body is read to its end", {"a", "b"}, 2, 3},
  };
  for (const auto& c : cases) {
    testing::TestLoop loop;
    FakeServer server(loop, {Reply{.status = 400, .body = c.chunks}});
    // A 400 is not retried, so the reads counted below belong to a single response.
    const auto outcome = loop.run(send_with_retry(server.attempt(), {}, CancellationToken()));
    const auto& error = std::get<ProviderError>(outcome);
    EXPECT_EQ(std::get<ProviderError::Http>(error.kind).body.size(), c.kept) << c.name;
    EXPECT_EQ(server.body_reads(), c.reads) << c.name;
  }
}

// Three attempts give two events, because the last failure has no retry after it. retries_left is
// what remains once the announced retry is used, so two retries log 1 and then 0.
TEST(SendWithRetry, EachRetryLogsOneDebugEvent) {
  // Has to exist before the call, so that the events find it listening.
  testing::LogCapture capture("zelto_agent::retry=debug");
  testing::TestLoop loop;
  FakeServer server(loop, {status(503, {{"retry-after", "1.5"}}), status(429, {{"retry-after-ms", "750"}}),
                           status(503)});
  loop.run(send_with_retry(server.attempt(), {}, CancellationToken()));
  const auto lines = capture.lines();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DEBUG retrying provider request delay=1.5s retries_left=1 error=503 Service Unavailable: busy",
                       "DEBUG retrying provider request delay=750ms retries_left=0 error=429 Too Many Requests: busy",
                   }));
}

// The first filter names the right target at too high a level, the second has the right level on
// another target. A retry takes place under both, so an empty log shows that the event was
// filtered out.
TEST(SendWithRetry, RetryEventsAreDebugOnTheirOwnTarget) {
  for (const char* filter : {"zelto_agent::retry=info", "zelto_agent::loop=debug"}) {
    testing::LogCapture capture(filter);
    testing::TestLoop loop;
    FakeServer server(loop, {status(503), status(200)});
    loop.run(send_with_retry(server.attempt(), {}, CancellationToken()));
    EXPECT_TRUE(capture.lines().empty()) << filter;
  }
}

}  // namespace
}  // namespace zelto::agent
