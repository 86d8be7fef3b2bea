/*
 * Runs posted jobs one at a time, in posting order, on a single detached thread that loops without
 * end. post() queues a job under the mutex; run() swaps the whole queue out and calls the jobs
 * unlocked, so a job may itself post.
 */
#include "base/src/process/spawner.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/src/base/quit_signals.hpp"
#include "base/src/process/guardian_link.hpp"
#include "base/src/process/read_rules_cache.hpp"

namespace zelto::process {

struct Spawner::State {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> jobs;
  GuardianLink guardian;  // the spawner thread's alone
  ReadRulesCache read_rules;

  void run() {
    for (;;) {
      std::deque<std::function<void()>> ready;
      {
        std::unique_lock lock(mutex);
        posted.wait(lock, [&] { return !jobs.empty(); });
        ready.swap(jobs);
      }
      // A slow job delays all behind it, and an exception leaving a job terminates the process.
      for (auto& job : ready) job();
    }
  }
};

Spawner::Spawner() : state_(new State) {
  // Must precede the thread's creation, since a new thread inherits its creator's signal mask.
  QuitSignalsBlocked quiet;
  std::thread([state = state_] { state->run(); }).detach();
}

Spawner& Spawner::instance() {
  // Deliberately never destroyed: see the class comment.
  static Spawner* spawner = new Spawner();
  return *spawner;
}

void Spawner::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->posted.notify_one();
}

GuardianLink& Spawner::guardian() { return state_->guardian; }

ReadRulesCache& Spawner::read_rules() { return state_->read_rules; }

}  // namespace zelto::process
