/*
 * Checks at compile time which functions may run on a guarded value, and at run time that they see
 * and change it under the lock. with_lock exists as a member and as a free function, and both are
 * covered. A const Guarded lends its value for reading only, and copy gives a snapshot that can be
 * used after the lock is gone.
 */
#include "base/src/base/guarded.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/async/task.hpp"

namespace zelto {
namespace {

// True when the call would compile; nothing is run. A refused function makes the concept false and
// does not stop the build, which is what lets the assertions below negate it.
template <class G, class Fn>
concept LockableWith = requires(G& guarded, Fn fn) { with_lock(guarded, fn); };
template <class G, class Fn>
concept MemberLockableWith = requires(G& guarded, Fn fn) { guarded.with_lock(fn); };

// Holding the mutex across a co_await cannot be written: a function that
// returns anything awaitable is refused at compile time.
struct Awaiter {
  // These three members are all that co_await needs, so the type shows that the refusal covers
  // awaitables other than Task.
  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  void await_resume() const noexcept {}
};
static_assert(LockableWith<Guarded<int>, int (*)(int&)>);
static_assert(LockableWith<Guarded<int>, void (*)(int&)>);
static_assert(!LockableWith<Guarded<int>, Task<void> (*)(int&)>);
static_assert(!LockableWith<Guarded<int>, Task<int> (*)(int&)>);
static_assert(!LockableWith<Guarded<int>, Awaiter (*)(int&)>);
static_assert(!LockableWith<const Guarded<int>, Task<void> (*)(const int&)>);
static_assert(!LockableWith<Guarded<int>, decltype([](int&) -> Task<void> { co_return; })>);
static_assert(MemberLockableWith<Guarded<int>, void (*)(int&)>);
static_assert(!MemberLockableWith<Guarded<int>, Task<void> (*)(int&)>);
static_assert(LockableWith<const Guarded<int>, int (*)(const int&)>);
static_assert(!LockableWith<const Guarded<int>, void (*)(int&)>);  // no writing through a const Guarded
// A function that does not take the value is refused too.
static_assert(!LockableWith<Guarded<int>, void (*)(std::string&)>);

TEST(Guarded, RunsTheFunctionOnTheValueAndReturnsItsResult) {
  Guarded<std::map<std::string, int>> counts;
  counts.with_lock([](auto& map) { map["a"] = 1; });
  const int a = counts.with_lock([](auto& map) { return map.at("a"); });
  EXPECT_EQ(a, 1);
  const auto& read_only = counts;
  // The size is returned by value, so nothing refers into the map once the lock is released.
  EXPECT_EQ(with_lock(read_only, [](const auto& map) { return map.size(); }), 1u);
  with_lock(counts, [](auto& map) { map["b"] = 2; });
  EXPECT_EQ(counts.copy().size(), 2u);
  EXPECT_EQ(counts.copy().at("a"), 1);
}

TEST(Guarded, ReturnsCopiesNotReferencesIntoTheValue) {
  Guarded<std::string> name(std::string("zelto"));
  auto copy = name.with_lock([](std::string& value) -> std::string& { return value; });
  static_assert(std::is_same_v<decltype(copy), std::string>);
  copy += "!";
  EXPECT_EQ(name.copy(), "zelto");
}

TEST(Guarded, SerialisesWritersAcrossThreads) {
  Guarded<std::vector<int>> values;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&values] {
      // Reading the size and appending it happen in one locked call. If two threads could
      // interleave there, both might append the same number, and some element would differ from
      // its index.
      for (int i = 0; i < 1000; ++i) values.with_lock([](auto& v) { v.push_back(static_cast<int>(v.size())); });
    });
  // Every writer has ended before the copy is taken, so it must hold all 8 * 1000 elements.
  for (auto& thread : threads) thread.join();
  const auto all = values.copy();
  ASSERT_EQ(all.size(), 8000u);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<int>(i));
}

}  // namespace
}  // namespace zelto
