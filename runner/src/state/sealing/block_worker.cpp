/*
 * Runs the work on one background thread, a block at a time. hand_over waits for the previous
 * block, then swaps buffers, so the caller fills one while the thread works on the other. The
 * thread's first failure is kept and returned by later calls of hand_over and drain.
 */
#include "runner/src/state/sealing/block_worker.hpp"

#include <sodium.h>

#include <system_error>
#include <utility>

#include "base/src/base/quit_signals.hpp"

namespace zelto::sealing {
namespace {

void wipe(BlockWorker::Block& block) {
  // Growing to the full capacity first makes the wipe reach bytes left behind by earlier, longer
  // contents.
  block.resize(block.capacity());
  sodium_memzero(block.data(), block.size());
}

}  // namespace

BlockWorker::BlockWorker(Work work) : work_(std::move(work)) {}

BlockWorker::~BlockWorker() {
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  wipe(at_work_);
}

void BlockWorker::wait_idle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !working_; });
}

Status BlockWorker::hand_over(Block& block) {
  if (inline_) {
    ZELTO_TRY_STATUS(work_(block));
    block.clear();
    return ok_status();
  }
  if (!thread_.joinable()) {
    // The buffer the caller gets back at the first turn.
    at_work_.reserve(block.capacity());
    try {
      QuitSignalsBlocked quiet;
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      inline_ = true;
      return hand_over(block);
    }
  }
  {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    if (!failure_.ok()) return failure_;
    std::swap(at_work_, block);
    block.clear();
    working_ = true;
  }
  changed_.notify_all();
  return ok_status();
}

Status BlockWorker::drain() {
  std::unique_lock lock(mutex_);
  wait_idle(lock);
  return failure_;
}

void BlockWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return working_ || stopping_; });
    // Stopping counts only when no block is waiting, so a block already handed over is still
    // worked on before the destructor's join returns.
    if (!working_) return;
    // The work runs unlocked; working_ stays true meanwhile, which keeps hand_over from swapping
    // at_work_ away.
    lock.unlock();
    Status done = work_(at_work_);
    lock.lock();
    if (!done.ok() && failure_.ok()) failure_ = std::move(done);
    working_ = false;
    changed_.notify_all();
  }
}

}  // namespace zelto::sealing
