// The in-process fake relay as a program of its own, for tests that run the
// built binary (two Devices pairing, syncing) and for benchmarks: it listens
// on 127.0.0.1, prints its URL as the first line and serves until its input
// closes. `--ping-ms N` makes every sync socket ping each N milliseconds;
// `--peer-token` registers one more machine and prints a bearer token of it
// as the second line (a client of its own on the sync socket).
// `--commands` makes each input line a command for another Device of the
// identity (peer_commands.hpp) or of the relay turned hostile
// (hostile_relay.hpp), answered with one output line.
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/src/base/freed_memory.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/tests/devices/pairing/outside/hostile_relay.hpp"
#include "runner/tests/devices/pairing/outside/peer_commands.hpp"
#include "runner/tests/support/fake_relay.hpp"

int main(int argc, char** argv) {
  // The tunnel benchmarks pass megabytes a request through here. The relay
  // stands for another computer's program: beside the measured one it keeps
  // even the large blocks for reuse, so that the page faults of mapping
  // each anew do not weigh on the machine both share.
  zelto::keep_freed_memory_for_reuse();
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
  zelto::testing::FakeRelay relay;
  bool peer_token = false;
  bool commands = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ping-ms") == 0 && i + 1 < argc) {
      relay.sync_sockets().set_ping_interval(std::chrono::milliseconds(std::stoll(argv[++i])));
    } else if (std::strcmp(argv[i], "--peer-token") == 0) {
      peer_token = true;
    } else if (std::strcmp(argv[i], "--commands") == 0) {
      commands = true;
    } else {
      std::cerr << "usage: fake_relay_program [--ping-ms N] [--peer-token] [--commands]\n";
      return 2;
    }
  }
  std::cout << relay.url() << std::endl;
  if (peer_token) {
    relay.register_machine("peer-machine", "peer-box");
    std::cout << relay.issue_token("peer-machine") << std::endl;
  }
  zelto::testing::PeerCommands peer(relay);
  zelto::testing::HostileRelay hostile(relay);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!commands) continue;
    const auto command = zelto::json::parse(line);
    const zelto::json::Value* op = command.ok() ? command->find("op") : nullptr;
    const bool hostile_op = op && op->is_string() && zelto::testing::HostileRelay::handles(op->as_string());
    const zelto::json::Value answer =
        !command.ok() ? zelto::json::Value(zelto::json::Object{{"error", zelto::json::Value(command.error().message())}})
        : hostile_op  ? hostile.run(*command)
                      : peer.run(*command);
    std::cout << zelto::json::write_compact(answer) << std::endl;
  }
  return 0;
}
