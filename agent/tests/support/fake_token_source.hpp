// A token source for the signed-in providers' tests: it answers `load` from
// a script (the last answer repeats), records every save, and can fail its
// save. Safe from any thread.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/result.hpp"
#include "agent/src/providers/chatgpt/chatgpt_tokens.hpp"
#include "agent/src/providers/grok/grok_tokens.hpp"

namespace zelto::testing {

template <class Tokens>
class FakeTokenSource final : public agent::SignInTokenSource<Tokens> {
 public:
  // Each load takes the next answer; the last one stays. An answer without
  // tokens fails with `missing_text`.
  FakeTokenSource(std::vector<std::optional<Tokens>> loads, std::string missing_text)
      : loads_(loads.begin(), loads.end()), missing_text_(std::move(missing_text)) {}

  Task<Result<Tokens>> load() override {
    std::optional<Tokens> answer;
    {
      std::lock_guard lock(mutex_);
      ++load_count_;
      answer = loads_.front();
      if (loads_.size() > 1) loads_.pop_front();
    }
    if (!answer) co_return fail(missing_text_);
    co_return *answer;
  }

  Task<Status> save(Tokens tokens) override {
    std::lock_guard lock(mutex_);
    saved_.push_back(tokens);
    if (save_failure_) co_return fail(*save_failure_);
    co_return ok_status();
  }

  void fail_saves_with(std::string text) {
    std::lock_guard lock(mutex_);
    save_failure_ = std::move(text);
  }
  std::vector<Tokens> saved() const {
    std::lock_guard lock(mutex_);
    return saved_;
  }
  std::size_t load_count() const {
    std::lock_guard lock(mutex_);
    return load_count_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<Tokens>> loads_;
  std::string missing_text_;
  std::optional<std::string> save_failure_;
  std::vector<Tokens> saved_;
  std::size_t load_count_ = 0;
};

using FakeGrokTokenSource = FakeTokenSource<agent::GrokTokens>;
using FakeChatGptTokenSource = FakeTokenSource<agent::ChatGptTokens>;

// `result` holds `expected`, or fails with `failure` when nothing is
// expected.
template <class Tokens>
void expect_outcome(const Result<Tokens>& result, const std::optional<Tokens>& expected, const std::string& failure) {
  if (expected) {
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, *expected);
  } else {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), failure);
  }
}

// A JWT of the given claims (header {"alg":"none"}, signature "sig").
std::string unsigned_jwt(std::string_view claims_json);

}  // namespace zelto::testing
