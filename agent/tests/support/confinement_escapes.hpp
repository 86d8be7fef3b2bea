// The ways out a confined command must not take, tried as a hostile script
// would from <tmp>/work/ws: a program listening on a stream socket file and
// one on a datagram socket file in <tmp>, and a credential place
// <tmp>/late.txt missing when the command starts and made while it runs;
// beside them what ordinary builds need, a socketpair and a pipe, which must
// keep working.
#pragma once

#include <functional>
#include <string>

#include "base/src/process/unique_fd.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::testing {

class ConfinementEscapes {
 public:
  // Starts listening on <temp>/stream.sock and <temp>/dgram.sock.
  explicit ConfinementEscapes(const TempFolder& temp);

  // Where the late place is; the confinement names it among its hidden
  // files.
  std::string late_place() const;

  // The python3 script to run confined in <temp>/work/ws.
  static std::string probe();

  // Runs `run_probe` (which runs probe() confined and gives its output),
  // making the late place once the command waits for it (only a command
  // with a writable workspace can say it waits), then checks that nothing
  // got out.
  void expect_held(bool writable, const std::function<std::string()>& run_probe);

  // Whether any confined command reached a listening program.
  void expect_nothing_reached() const;

 private:
  const TempFolder& temp_;
  process::UniqueFd stream_;
  process::UniqueFd datagram_;
};

}  // namespace zelto::testing
