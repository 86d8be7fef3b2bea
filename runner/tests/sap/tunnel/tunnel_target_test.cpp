/*
 * Resolves pairs of system id and service name to an address and port, against an installed SAP
 * state whose connections are replaced by hand-made ones. One table of cases runs on that single
 * state and covers derived ports, configured ports and inputs that give no target.
 */
#include "runner/src/sap/tunnel/tunnel_target.hpp"

#include <gtest/gtest.h>

#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::tunnel {
namespace {

TEST(TunnelTarget, ThePortFollowsTheServiceAndTheInstance) {
  testing::AppFixture f;
  ASSERT_TRUE(sap::install_sap_state(f.app(), "https://gateway.test").ok());
  std::shared_ptr<sap::SapState> sap = *sap::open_sap_state(f.app());
  const auto system = [](std::string id, std::string sysnr, std::optional<std::uint16_t> http,
                         std::optional<std::uint16_t> https) {
    sap::Connection c;
    c.id = std::move(id);
    c.host = "host.of." + c.id;
    c.address = "10.0.0." + std::to_string(c.id.size());
    c.sysnr = std::move(sysnr);
    c.http_port = http;
    c.https_port = https;
    return c;
  };
  sap->stored.with_lock([&](sap::Stored& stored) {
    // The id "A" stands in the list twice. The cases expect 3300 for its rfc port and not a port
    // made from "11", so the first match must win.
    stored.connections = {system("A", "00", std::nullopt, std::nullopt), system("BB", "42", std::nullopt, std::nullopt),
                          system("CCC", "05", 8080, std::nullopt), system("DDDD", "05", std::nullopt, 9443),
                          system("s7", "7", std::nullopt, std::nullopt), system("sab", "ab", std::nullopt, std::nullopt),
                          system("splus", "+7", std::nullopt, std::nullopt), system("A", "11", 1, 1)};
  });
  struct Case {
    std::string system;
    std::string service;
    std::optional<TunnelTarget> target;
  };
  // A derived port is a base plus the system number: "42" gives 3342, 8042 and 44342. A configured
  // port replaces that of its own service alone, so CCC has 8080 for http but still 44305 for
  // https.
  const Case cases[] = {
      {"A", "rfc", TunnelTarget{"10.0.0.1", 3300}},
      {"A", "http", TunnelTarget{"10.0.0.1", 8000}},
      {"A", "https", TunnelTarget{"10.0.0.1", 44300}},
      {"BB", "rfc", TunnelTarget{"10.0.0.2", 3342}},
      {"BB", "http", TunnelTarget{"10.0.0.2", 8042}},
      {"BB", "https", TunnelTarget{"10.0.0.2", 44342}},
      {"CCC", "http", TunnelTarget{"10.0.0.3", 8080}},
      {"CCC", "https", TunnelTarget{"10.0.0.3", 44305}},
      {"DDDD", "https", TunnelTarget{"10.0.0.4", 9443}},
      {"DDDD", "rfc", TunnelTarget{"10.0.0.4", 3305}},
      {"s7", "rfc", std::nullopt},
      {"sab", "rfc", std::nullopt},
      {"splus", "rfc", std::nullopt},
      {"A", "ftp", std::nullopt},
      {"A", "RFC", std::nullopt},
      {"a", "rfc", std::nullopt},
      {"", "rfc", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_tunnel_target(*sap, c.system, c.service), c.target) << c.system << " " << c.service;
  }
}

}  // namespace
}  // namespace zelto::tunnel
