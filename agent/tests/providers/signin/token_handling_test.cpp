/*
 * Checks the path a request takes to get usable tokens: load them, refresh them if they are due,
 * save the new ones, and load once more if the refresh fails. A fake source supplies the loads and
 * records the saves, and run_handling condenses one pass into an Outcome that the tests compare.
 * Time comes from a manual clock, so expiry can be tested to the exact unit. The last test swaps
 * in a source that never answers, to show that an abort ends the wait.
 */
#include "agent/src/providers/signin/token_handling.hpp"

#include <gtest/gtest.h>

#include "agent/tests/support/fake_token_source.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::FakeGrokTokenSource;

// Expiry times below are offsets from the manual clock's starting time, so no case depends on the
// real date.
constexpr std::uint64_t kNow = testing::ManualClock::kWallStart.count();

GrokTokens tokens(std::string access, std::string refresh, std::uint64_t expires_at) {
  GrokTokens t;
  t.access_token = std::move(access);
  t.refresh_token = std::move(refresh);
  t.expires_at = expires_at;
  return t;
}

struct Outcome {
  std::string used;  // the access token, or "fail: {text}"
  std::vector<std::string> saved;
  std::size_t refreshes = 0;
};

// Makes one pass with a loop of its own. The source belongs to the caller, so its saves and load
// count add up over several calls, while the refresh count starts at zero each time. A
// refresh_answer of nullopt makes the refresh fail.
Outcome run_handling(FakeGrokTokenSource& source, std::optional<GrokTokens> refresh_answer) {
  testing::TestLoop loop;
  std::size_t refreshes = 0;
  TokenHandling<FakeGrokTokenSource, GrokTokens> handling{
      source, [](const GrokTokens& t, const Clock& clock) { return grok_tokens_due(t, clock); },
      [&](const GrokTokens&, CancellationToken) -> Task<Result<GrokTokens>> {
        // Counted before the answer is chosen, so failed refreshes count too.
        ++refreshes;
        if (refresh_answer) co_return *refresh_answer;
        co_return fail("401 Unauthorized: invalid_grant");
      }};
  auto result = loop.run(usable_tokens(handling, CancellationToken()));
  Outcome outcome;
  outcome.used = result.ok() ? result->access_token : "fail: " + result.error().message();
  for (const auto& saved : source.saved()) outcome.saved.push_back(saved.access_token);
  outcome.refreshes = refreshes;
  return outcome;
}

TEST(TokenHandling, LoadRefreshSaveAndReload) {
  // These two sit on either side of the limit: tokens that expire 300 after now are already due,
  // and at 301 they are still used as loaded.
  const GrokTokens fresh = tokens("a0", "r0", kNow + 301);
  const GrokTokens due = tokens("a0", "r0", kNow + 300);
  const GrokTokens refreshed = tokens("a1", "r1", kNow + 21600);
  struct Case {
    const char* name;
    std::vector<std::optional<GrokTokens>> loads;
    std::optional<GrokTokens> refresh;
    std::optional<std::string> save_failure;
    Outcome expected;
  };
  // A nullopt among the loads is a failing load. After a failed refresh the second load helps only
  // if its refresh token differs from the one just tried and its tokens are not due: r2 at 3600 is
  // used, r0 at 3600 or r2 at 300 is not. The refresh error is then reported, even if the second
  // load failed with its own, and no second refresh is tried. A failing save fails the whole pass
  // although a1 was already obtained.
  const Case cases[] = {
      {"not due: used as loaded", {fresh}, refreshed, {}, {"a0", {}, 0}},
      {"due: refreshed, saved once, used", {due}, refreshed, {}, {"a1", {"a1"}, 1}},
      {"a failing save", {due}, refreshed, "disk full", {"fail: disk full", {"a1"}, 1}},
      {"no sign-in", {std::nullopt}, refreshed, {}, {"fail: Grok is not connected", {}, 0}},
      {"a failed refresh, then rotated tokens that are not due",
       {due, tokens("a2", "r2", kNow + 3600)}, {}, {}, {"a2", {}, 1}},
      {"a failed refresh, the same refresh token again",
       {due, tokens("a2", "r0", kNow + 3600)}, {}, {}, {"fail: 401 Unauthorized: invalid_grant", {}, 1}},
      {"a failed refresh, rotated tokens that are due too",
       {due, tokens("a2", "r2", kNow + 300)}, {}, {}, {"fail: 401 Unauthorized: invalid_grant", {}, 1}},
      {"a failed refresh, then a failing load",
       {due, std::nullopt}, {}, {}, {"fail: 401 Unauthorized: invalid_grant", {}, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGrokTokenSource source(c.loads, "Grok is not connected");
    if (c.save_failure) source.fail_saves_with(*c.save_failure);
    const Outcome outcome = run_handling(source, c.refresh);
    EXPECT_EQ(outcome.used, c.expected.used);
    EXPECT_EQ(outcome.saved, c.expected.saved);
    EXPECT_EQ(outcome.refreshes, c.expected.refreshes);
  }
}

TEST(TokenHandling, TokensAreLoadedForEveryRequest) {
  FakeGrokTokenSource source({tokens("a0", "r0", kNow + 3600)}, "Grok is not connected");
  // With nullopt a stray refresh would fail and show up as "fail: ..." instead of "a0".
  EXPECT_EQ(run_handling(source, std::nullopt).used, "a0");
  EXPECT_EQ(run_handling(source, std::nullopt).used, "a0");
  EXPECT_EQ(source.load_count(), 2u);
}

// A source whose load never answers.
class SilentSource final : public GrokTokenSource {
 public:
  Task<Result<GrokTokens>> load() override {
    // Nothing cancels never_, so the load stays suspended here.
    co_await never_.cancelled();
    co_return fail("unreachable");
  }
  Task<Status> save(GrokTokens) override { co_return ok_status(); }

 private:
  CancellationToken never_;
};

TEST(TokenHandling, AnAbortEndsAWaitingLoad) {
  testing::TestLoop loop;
  SilentSource source;
  CancellationToken abort;
  TokenHandling<GrokTokenSource, GrokTokens> handling{
      source, &grok_tokens_due, [](const GrokTokens& t, CancellationToken) -> Task<Result<GrokTokens>> { co_return t; }};
  // The lambda captures nothing and takes both values as parameters, so they live in the
  // coroutine's own frame while it waits.
  auto outcome = [](TokenHandling<GrokTokenSource, GrokTokens> handling, CancellationToken abort) -> Task<std::string> {
    auto result = co_await usable_tokens(std::move(handling), std::move(abort));
    co_return result.ok() ? "used" : result.error().message();
  };
  auto waiting = loop.start(outcome(handling, abort));
  // Brings the task to its wait inside load. Without this the cancel would come before the load
  // had begun, and a waiting load would not be tested.
  loop.run_until_idle();
  abort.cancel();
  EXPECT_EQ(loop.run(waiting.join()), "Request aborted");
}

}  // namespace
}  // namespace zelto::agent
