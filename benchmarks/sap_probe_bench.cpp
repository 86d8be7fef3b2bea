// One reachability refresh over SAP systems at closed loopback ports: every
// instance 00 to 99 on 127.0.0.1 and on 127.0.0.2, 200 probes one after
// another. Prints the wall time and the reasons as JSON, for
// sap_probe_vs_nc.sh, which times nc over the same ports beside it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "base/src/base/async/clock.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/sap/sap_status.hpp"

// Builds a throwaway SAP state in a temporary directory named after the process id, fills it with
// connections in memory, and times one refresh run to completion on a single-threaded io_context.
// The results are then read back from the state's reach_map and counted by reason.
int main() {
  using namespace zelto;
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("zelto-sap-probe-" + std::to_string(::getpid()));
  auto loaded = sap::load_sap_stored_state(home, "", secrets::DataProtector(home / "key"), system_clock());
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
    return 1;
  }
  sap::SapState& state = **loaded;
  // The VPN lookup answers with a fixed empty JSON array, so the machine's own network setup does
  // not enter the timing.
  state.services.vpn = sap::VpnDetection{[] { return std::string("[]"); }, home};
  state.stored.with_lock([](sap::Stored& stored) {
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
      for (int instance = 0; instance < 100; ++instance) {
        sap::Connection connection;
        connection.id = fmt::format("{}-{}", address, instance);
        connection.address = address;
        connection.sysnr = fmt::format("{:02}", instance);
        stored.connections.push_back(std::move(connection));
      }
    }
  });
  boost::asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  // co_spawn only queues the refresh; it runs inside io.run(), which returns once no work is left,
  // so the clock covers all of it.
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { co_await sap::refresh_reachability(state); }, boost::asio::detached);
  io.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::map<std::string, int> reasons;
  std::size_t probes = 0;
  state.reach_map.with_lock([&](const auto& map) {
    probes = map.size();
    // An entry without a reason counts as "reachable".
    for (const auto& [id, reach] : map) ++reasons[reach.reason.value_or("reachable")];
  });
  std::printf("{\"probes\":%zu,\"wall_seconds\":%.4f", probes, seconds);
  for (const auto& [reason, count] : reasons) std::printf(",\"%s\":%d", reason.c_str(), count);
  std::printf("}\n");
  std::filesystem::remove_all(home);
  return 0;
}
