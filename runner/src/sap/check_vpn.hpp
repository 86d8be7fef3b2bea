// One VPN detection: the adapter list under a time limit, then the
// FortiClient install folder, connected clients first.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "runner/src/sap/vpn_clients.hpp"

namespace zelto::sap {

inline constexpr std::chrono::seconds adapter_list_limit{5};

struct VpnDetection {
  // Gives the adapter list text; it may block, and runs on the blocking
  // pool.
  std::function<std::string()> list_adapters;
  // The file-system root the FortiClient folder (opt/forticlient) is
  // looked for under.
  std::filesystem::path root = "/";
};

// Interfaces from /sys, FortiClient under /.
VpnDetection system_vpn_detection();

// Never fails: an adapter list that fails or takes longer than
// adapter_list_limit (on the calling task's clock) counts as empty.
Task<std::vector<VpnClient>> check_vpn(const VpnDetection& detection);

}  // namespace zelto::sap
