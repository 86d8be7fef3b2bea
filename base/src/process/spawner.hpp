// The one thread that starts and reaps child processes.
//
// Linux sends a child's parent-death signal when the thread that forked it
// ends, so children must come from a thread that lives as long as the
// process. The same thread reaps the leaders that their handles gave up.
#pragma once

#include <functional>

#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

class Spawner {
 public:
  // The process-wide spawner, started on first use and never stopped: its
  // end is the process's end, which is when its children must die.
  static Spawner& instance();

  // Runs `job` on the spawner thread.
  void post(std::function<void()> job);

  // Hands over the pidfd of an ended or killed child; the thread reaps it
  // once it has ended.
  void reap(UniqueFd pidfd);

  // Calls `exited` on the spawner thread once the process behind the pidfd
  // has ended (without reaping it). The thread polls, which sees an end
  // that happened before the call, unlike an edge-triggered wait.
  void watch_exit(UniqueFd pidfd, std::function<void()> exited);

 private:
  struct State;
  Spawner();
  State* state_;
};

}  // namespace zelto::process
