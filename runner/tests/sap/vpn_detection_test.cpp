// Telling VPN clients from adapter lists, the sysfs adapter source, and one
// whole detection with the FortiClient folder and a stuck source.
#include "runner/src/sap/check_vpn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "base/src/json/write.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/sap/linux_adapters.hpp"
#include "runner/src/sap/vpn_clients.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::sap {
namespace {

// Compact JSON lets one comparison cover the names, the order of the clients and a connected state
// that may be null.
std::string text(const std::vector<VpnClient>& clients) {
  json::Array values;
  for (const VpnClient& client : clients) values.push_back(vpn_client_to_value(client));
  return json::write_compact(json::Value(std::move(values)));
}

TEST(ParseAdapterList, ClientsOfTheAdapterDescriptions) {
  // Input that is not one whole JSON document gives no clients, while a lone object counts as a
  // list of one. Adapters of one client fold into one entry, connected if one of them is: a
  // disconnected TAP and an OpenVPN that is up give true. Status may be a number, where 1 connects
  // and 2 does not, and "up" in lower case does not count, so WireGuard stays false.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[]", "[]"},
      {"null", "[]"},
      {"", "[]"},
      {"Get-NetAdapter: not found", "[]"},
      {"[] []", "[]"},
      {R"({"InterfaceDescription":"FORTInet SSL VPN Virtual Ethernet Adapter","Status":"Disconnected"})",
       R"([{"connected":false,"installed":true,"name":"FortiClient"}])"},
      {R"([{"InterfaceDescription":"TAP-Windows Adapter V9","Status":"Disconnected"},)"
       R"({"InterfaceDescription":"OpenVPN Data Channel Offload","Status":"Up"}])",
       R"([{"connected":true,"installed":true,"name":"OpenVPN"}])"},
      {R"([{"InterfaceDescription":"PANGP Virtual Ethernet Adapter","Status":"Up"}])",
       R"([{"connected":true,"installed":true,"name":"GlobalProtect"}])"},
      {R"([{"InterfaceDescription":"Cisco fortinet bridge","Status":"Up"}])",
       R"([{"connected":true,"installed":true,"name":"FortiClient"}])"},
      {R"([{"InterfaceDescription":"Cisco AnyConnect","Status":1},{"InterfaceDescription":"WireGuard Tunnel","Status":2},)"
       R"({"InterfaceDescription":"Intel Ethernet","Status":"Up"},{"InterfaceDescription":"wireguard b","Status":"up"}])",
       R"([{"connected":true,"installed":true,"name":"Cisco Secure Client"},)"
       R"({"connected":false,"installed":true,"name":"WireGuard"}])"},
      {R"([{"InterfaceDescription":5,"Status":"Up"},{"Status":"Up"},"wireguard"])", "[]"},
  };
  for (const auto& [adapters, expected] : cases) EXPECT_EQ(text(parse_adapter_list(adapters)), expected) << adapters;
}

// The tree lies under sys in the temporary folder, so the folder itself can serve as the file
// system root in which a detection looks for opt/forticlient.
struct FakeSysfs {
  testing::TempFolder folder;
  void add(const std::string& name, const std::string& devtype, const std::string& flags,
           const std::string& operstate) {
    const std::string base = "sys/class/net/" + name + "/";
    // The DEVTYPE line is left out when there is none, so the reader must cope with its absence.
    folder.write(base + "uevent", "INTERFACE=" + name + "\nIFINDEX=3\n" +
                                      (devtype.empty() ? "" : "DEVTYPE=" + devtype + "\n"));
    folder.write(base + "flags", flags + "\n");
    folder.write(base + "operstate", operstate + "\n");
  }
  std::filesystem::path sys() const { return folder.path() / "sys"; }
};

TEST(LinuxAdapters, InterfacesReadAsAdapters) {
  FakeSysfs sysfs;
  sysfs.add("wg0", "wireguard", "0x1091", "unknown");
  sysfs.add("cscotun0", "", "0x1002", "down");
  sysfs.add("eth0", "", "0x1043", "up");
  sysfs.add("tun3", "", "0x1091", "lowerlayerdown");
  // The list is ordered by name, not by the order of adding. A known interface name gains a word
  // that the client matching looks for, as in "cscotun0 cisco". wg0 counts as up although its
  // operstate is "unknown".
  EXPECT_EQ(linux_adapter_list(sysfs.sys()),
            R"([{"InterfaceDescription":"cscotun0 cisco","Status":"Down"},)"
            R"({"InterfaceDescription":"eth0","Status":"Up"},)"
            R"({"InterfaceDescription":"tun3 openvpn","Status":"Down"},)"
            R"({"InterfaceDescription":"wg0 wireguard","Status":"Up"}])");
  EXPECT_EQ(linux_adapter_list(sysfs.folder.path() / "missing"), "[]");

  struct Case {
    const char* flags;
    const char* operstate;
    const char* status;
  };
  // Up needs both the lowest flag bit and an operstate of "up" or "unknown": 0x41 has the bit,
  // 0x1002 does not. Flags must read as hexadecimal to their end, so "65", "0x" and "0x4g" are
  // down.
  for (const Case& c : std::vector<Case>{{"0x1003", "up", "Up"}, {"0x41", "unknown", "Up"}, {"0x1", "up", "Up"},
                                         {"0x1002", "up", "Down"}, {"0x1003", "down", "Down"},
                                         {"0x1003", "dormant", "Down"}, {"65", "up", "Down"},
                                         {"0x", "up", "Down"}, {"0x4g", "up", "Down"}}) {
    EXPECT_EQ(interface_status(c.flags, c.operstate), c.status) << c.flags << " " << c.operstate;
  }
  // The prefix alone is not enough for a match: "gpd0" gains its word, "gpdx" only has its devtype
  // appended, and a bare "tap" stays as it is.
  EXPECT_EQ(interface_description("gpd0", "", ""), "gpd0 pangp");
  EXPECT_EQ(interface_description("gpdx", "", "tun"), "gpdx tun");
  EXPECT_EQ(interface_description("tap", "", ""), "tap");
}

TEST(CheckVpn, SysfsClientsWithTheFortiClientFolderConnectedFirst) {
  FakeSysfs sysfs;
  sysfs.add("cscotun0", "", "0x1002", "down");
  sysfs.add("wg0", "wireguard", "0x1091", "unknown");
  sysfs.add("eth0", "", "0x1043", "up");
  const std::filesystem::path sys = sysfs.sys();
  VpnDetection detection{[sys] { return linux_adapter_list(sys); }, sysfs.folder.path()};
  // The source runs on a real thread: the test loop's clock would pass the
  // limit before it answers.
  const auto detect = [&] { return testing::run_task_real_time(check_vpn(detection)); };
  // WireGuard leads because it is connected, although cscotun0 comes first in the adapter list.
  EXPECT_EQ(text(detect()),
            R"([{"connected":true,"installed":true,"name":"WireGuard"},)"
            R"({"connected":false,"installed":true,"name":"Cisco Secure Client"}])");

  // The folder proves an installation but says nothing of a connection, hence the null. Cisco
  // leaves the result together with its interface.
  sysfs.folder.write("opt/forticlient/fortitray", "");
  std::filesystem::remove_all(sys / "class" / "net" / "cscotun0");
  EXPECT_EQ(text(detect()),
            R"([{"connected":true,"installed":true,"name":"WireGuard"},)"
            R"({"connected":null,"installed":true,"name":"FortiClient"}])");

  // An adapter of the same client settles the open state: null becomes false, and the folder adds
  // no second entry.
  detection.list_adapters = [] {
    return std::string(R"({"InterfaceDescription":"Fortinet","Status":"Down"})");
  };
  EXPECT_EQ(text(detect()), R"([{"connected":false,"installed":true,"name":"FortiClient"}])");
}

TEST(CheckVpn, AStuckSourceIsLeftBehindAfterTheLimit) {
  testing::TempFolder root;
  root.write("opt/forticlient/x", "");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The flag is shared with the source, which is still running when the detection returns.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  VpnDetection detection{[released, returned] {
                           released.wait();
                           returned->store(true);
                           return std::string(R"({"InterfaceDescription":"wireguard","Status":"Up"})");
                         },
                         root.path()};
  testing::TestLoop loop;
  const auto started = loop.clock().now();
  // Only the folder's client appears, since the source's WireGuard adapter comes too late to
  // count.
  EXPECT_EQ(text(loop.run(check_vpn(detection))), R"([{"connected":null,"installed":true,"name":"FortiClient"}])");
  EXPECT_EQ(loop.clock().now() - started, adapter_list_limit);
  // The source must be let go and finish before the test ends. The loop then gets up to two
  // seconds to run what the late answer may post to it, while it still exists.
  release.set_value();
  while (!returned->load()) std::this_thread::yield();
  loop.context().run_one_for(std::chrono::seconds(2));
  loop.run_until_idle();
}

}  // namespace
}  // namespace zelto::sap
