// This program's end of its process guardian. The guardian is started from
// the spawner thread only, so that its parent-death signal follows the
// program's whole life (Linux sends it when the thread that forked ends);
// a keeper it has ready may be taken from any thread.
#pragma once

#include <mutex>
#include <optional>

#include "base/src/base/result.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

class GuardianLink {
 public:
  GuardianLink() = default;
  GuardianLink(const GuardianLink&) = delete;
  GuardianLink& operator=(const GuardianLink&) = delete;

  // The socket of a keeper ready for one command; a guardian is started
  // when none runs, and replaced once when the last one has gone. Fails with
  // the system's error text. On the spawner thread only.
  Result<UniqueFd> take_keeper();

  // A keeper the guardian has ready now, taken without waiting, from any
  // thread; none when there is none yet, the guardian has gone, or another
  // thread is at it (take_keeper then gets one).
  std::optional<UniqueFd> take_ready_keeper();

  // Asks the guardian for keepers in place of those taken. Called once the
  // command has started (or failed to): the guardian's fork then runs
  // beside the command, not ahead of its start.
  void ask_for_next();

  // After a keeper went before its command started: when the guardian has
  // gone, lets it go, so that the next take_keeper starts a new one.
  void forget_if_gone();

  // Lets the current guardian go, whatever its state: the next take_keeper
  // starts a new one.
  void replace();

 private:
  enum class Reading { keeper, not_yet, refused, gone };
  Reading receive_keeper(int flags, UniqueFd& keeper, int& error);
  bool start_guardian();
  void replace_locked();
  void ask_for_next_locked();

  std::mutex mutex_;  // over the two descriptors
  UniqueFd socket_;
  UniqueFd pidfd_;
  int owed_ = 0;  // keepers taken and none asked for in their place
};

}  // namespace zelto::process
