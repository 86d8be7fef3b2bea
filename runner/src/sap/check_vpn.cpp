/*
 * Builds a list of VPN clients from the adapter text, adds FortiClient from its install folder if
 * the adapters did not show it, and moves connected clients to the front.
 */
#include "runner/src/sap/check_vpn.hpp"

#include <algorithm>
#include <system_error>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/deadline.hpp"
#include "runner/src/sap/detached_result.hpp"
#include "runner/src/sap/linux_adapters.hpp"

namespace zelto::sap {
namespace {

// The function is taken by value because the detached task may outlive the caller's VpnDetection.
Task<std::string> list_off_the_workers(std::function<std::string()> list_adapters) {
  std::string text = co_await run_blocking(std::move(list_adapters));
  co_return text;
}

}  // namespace

VpnDetection system_vpn_detection() {
  return VpnDetection{[] { return linux_adapter_list("/sys"); }, "/"};
}

Task<std::vector<VpnClient>> check_vpn(const VpnDetection& detection) {
  std::string adapters;
  if (detection.list_adapters) {
    // A source stuck in a read is left behind, not waited for.
    Task<std::optional<std::string>> listing = run_detached(list_off_the_workers(detection.list_adapters));
    auto listed = co_await with_deadline(std::move(listing), adapter_list_limit);
    // The outer optional is empty when the time limit passed, the inner one when the work ended
    // without a value. Both leave the text empty.
    if (listed && *listed) adapters = std::move(**listed);
  }
  std::vector<VpnClient> clients = parse_adapter_list(adapters);
  const bool has_forticlient =
      std::any_of(clients.begin(), clients.end(), [](const VpnClient& c) { return c.name == forticlient_name; });
  // With an error code, exists does not throw on a file system error but gives false.
  std::error_code error;
  if (!has_forticlient && std::filesystem::exists(detection.root / "opt" / "forticlient", error)) {
    clients.push_back(VpnClient{std::string(forticlient_name), true, std::nullopt});
  }
  // An unknown state counts as not connected, and order is otherwise kept: unknown A, connected B,
  // disconnected C becomes B, A, C.
  std::stable_partition(clients.begin(), clients.end(),
                        [](const VpnClient& c) { return c.connected.value_or(false); });
  co_return clients;
}

}  // namespace zelto::sap
