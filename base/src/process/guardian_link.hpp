// This program's end of its process guardian, used on the spawner thread
// only: the guardian is started from there, so that its parent-death signal
// follows the program's whole life (Linux sends it when the thread that
// forked ends).
#pragma once

#include "base/src/base/result.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

class GuardianLink {
 public:
  GuardianLink() = default;
  GuardianLink(const GuardianLink&) = delete;
  GuardianLink& operator=(const GuardianLink&) = delete;

  // The socket of a keeper ready for one command, the guardian asked at
  // once for the next; a guardian is started when none runs, and replaced
  // once when the last one has gone. Fails with the system's error text.
  Result<UniqueFd> take_keeper();

  // Lets the current guardian go (it has gone, or is going): the next
  // take_keeper starts a new one.
  void replace();

 private:
  bool start_guardian();

  UniqueFd socket_;
  UniqueFd pidfd_;
};

}  // namespace zelto::process
