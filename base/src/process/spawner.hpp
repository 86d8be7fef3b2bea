// The one thread that starts child processes, through the process guardian.
//
// Linux sends a child's parent-death signal when the thread that forked it
// ends, so the guardian must come from a thread that lives as long as the
// process; every spawn runs here, where the guardian is reached.
#pragma once

#include <functional>

namespace zelto::process {

class GuardianLink;
class ReadRulesCache;

class Spawner {
 public:
  // The process-wide spawner, started on first use and never stopped: its
  // end is the process's end, which is when the guardian must learn of it.
  static Spawner& instance();

  // Runs `job` on the spawner thread.
  void post(std::function<void()> job);

  // This program's guardian; to be used by jobs on the spawner thread only.
  GuardianLink& guardian();

  // The read rules of confined starts, kept for the process; for any
  // thread.
  ReadRulesCache& read_rules();

 private:
  struct State;
  Spawner();
  State* state_;
};

}  // namespace zelto::process
