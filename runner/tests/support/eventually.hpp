// Waiting in a test for something another thread or process does: polls
// the condition every 10 ms, up to a limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zelto::testing {

inline bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zelto::testing
