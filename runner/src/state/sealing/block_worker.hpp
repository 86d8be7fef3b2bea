// A thread of its own that works on filled buffers in the order they are
// handed over, while the caller fills the next: a large envelope's
// decryption and writing then overlap its download instead of stopping it
// for each mebibyte. Two buffers take turns, one filling and one at work,
// so a caller that fills faster than the work goes waits at the hand-over
// for the one before; nothing piles up in memory.
//
// The work runs on one thread at a time, in hand-over order, and what it
// touches is the caller's again once drain() has returned. Both buffers
// may hold plain bytes: they are wiped before they are freed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto::sealing {

class BlockWorker {
 public:
  using Block = std::vector<std::uint8_t>;
  // Works on one full buffer; a failure stops all later work.
  using Work = std::function<Status(Block&)>;

  explicit BlockWorker(Work work);
  BlockWorker(const BlockWorker&) = delete;
  BlockWorker& operator=(const BlockWorker&) = delete;
  // Waits for the work in hand, then ends the thread.
  ~BlockWorker();

  // Hands `block` over and gives the caller an empty buffer in its place
  // (of the same capacity). Waits for the work on
  // the buffer before; its failure, or any earlier one, is returned and
  // nothing more is worked on. Without a thread to be had the work runs
  // here.
  Status hand_over(Block& block);
  // Waits until every buffer handed over is worked on: the first failure,
  // or ok.
  Status drain();

 private:
  void run();
  // With `lock` held: waits until the thread is not working.
  void wait_idle(std::unique_lock<std::mutex>& lock);

  Work work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Block at_work_;
  bool working_ = false;  // at_work_ is the thread's
  bool stopping_ = false;
  Status failure_ = ok_status();
  std::thread thread_;
  bool inline_ = false;  // no thread could be started
};

}  // namespace zelto::sealing
