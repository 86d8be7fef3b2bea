/*
 * Checks which URLs may carry a secret, first on the rule itself and then on the calls that have
 * to apply it. The rule takes https anywhere, plain http only to this computer, and plain http to
 * other hosts when development is switched on. The second half makes real calls to a fake relay
 * under an address the rule refuses but the transport can reach, so the relay's request count
 * shows whether anything was sent.
 */
#include "runner/src/devices/relay/relay_url_rule.hpp"

#include <gtest/gtest.h>

#include "runner/src/devices/relay/machine_attestation.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_file_download.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/tests/devices/relay/relay_test_support.hpp"
#include "runner/tests/support/fake_relay.hpp"

namespace zelto::relay {
namespace {

// The refusal expected throughout. It has no status because the call stops before there is a
// reply.
const RelayCallError needs_https{std::string(relay_url_needs_https_text), std::nullopt};

TEST(SecretUrl, HttpsOrThisComputerUnlessDevelopment) {
  struct Case {
    const char* url;
    bool pass;
    bool pass_in_development;
  };
  const Case cases[] = {
      {"https://r.test", true, true},
      {"HTTPS://r.test/v1/blobs", true, true},
      {"http://127.0.0.1:9", true, true},
      {"http://127.200.3.4:9/v1/auth/challenge", true, true},
      {"http://[::1]:9", true, true},
      {"http://localhost:9", true, true},
      {"HTTP://LocalHost:9", true, true},
      {"http://r.test", false, true},
      {"http://127.0.0.1.r.test", false, true},
      {"http://127.1:9", false, true},
      {"http://user@127.0.0.1:9", false, true},
      {"ftp://r.test", false, false},
      {"ws://localhost:9", false, false},
      {"r.test", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    for (const bool development : {false, true}) {
      const RelayStatus checked = check_secret_url(c.url, development);
      const bool expected = development ? c.pass_in_development : c.pass;
      EXPECT_EQ(checked.ok(), expected) << c.url << (development ? " with ZELTO_DEV" : "");
      if (!checked.ok()) {
        EXPECT_EQ(checked.error(), needs_https) << c.url;
      }
    }
  }
  // The same rule for the sync socket's schemes.
  EXPECT_TRUE(check_secret_url("wss://r.test", false, "wss", "ws").ok());
  EXPECT_TRUE(check_secret_url("ws://[::1]:9", false, "wss", "ws").ok());
  EXPECT_FALSE(check_secret_url("ws://r.test", false, "wss", "ws").ok());
  EXPECT_FALSE(check_secret_url("https://r.test", false, "wss", "ws").ok());
}

// The fake relay reached through "127.1", which the transport reads as
// 127.0.0.1 but the loopback rule, on the host's text, does not: a refused
// call is seen to send nothing to a server that would have answered.
struct PlainHttpCalls : ::testing::Test {
  testing::TestLoop loop;
  testing::ManualClock wall;
  testing::FakeRelay relay;
  keys::MachineKeys machine = keys::generate_machine_keys();
  std::string plain = "http://127.1:" + relay.url().substr(relay.url().rfind(':') + 1);

  PlainHttpCalls() { relay.register_machine(machine.signing_public_key_text(), machine.box_public_key_text()); }

  // Every call that carries a secret, by name, with its error.
  std::vector<std::pair<std::string, std::optional<RelayCallError>>> secret_calls(const RelayClientState& state) {
    const OctetSink ignore_octets = [](std::string_view) { return ok_status(); };
    // No value means the call succeeded.
    const auto error_of = [](const auto& result) -> std::optional<RelayCallError> {
      if (result.ok()) return std::nullopt;
      return result.error();
    };
    std::vector<std::pair<std::string, std::optional<RelayCallError>>> out;
    out.emplace_back("sign-in", error_of(loop.run(sign_in_to_relay(state, plain, machine))));
    out.emplace_back("blobs", error_of(loop.run(fetch_blobs_since(state, plain, "t", "roster", 0))));
    out.emplace_back("group", error_of(loop.run(fetch_group_page(state, plain, "t", "g", 10, std::nullopt))));
    RelayCall revoke{.method = "DELETE", .url = plain + "/v1/machines/m", .bearer = "t"};
    out.emplace_back("revocation", error_of(loop.run(send_relay_call(state, std::move(revoke)))));
    RelayCall download{.url = plain + "/v1/files/f", .bearer = "t"};
    out.emplace_back("download", error_of(loop.run(stream_relay_octets(state, std::move(download), 100, ignore_octets))));
    return out;
  }
};

TEST_F(PlainHttpCalls, SecretsNeverLeaveOverPlainHttp) {
  auto state = testing_support::relay_state(wall);
  for (const auto& [name, error] : secret_calls(*state)) EXPECT_EQ(error, needs_https) << name;
  // The errors alone would not prove that nothing was sent; the relay's own count does.
  EXPECT_EQ(relay.request_count(), 0u);

  // Calls without a token are not the rule's business.
  EXPECT_TRUE(loop.run(fetch_relay_protocol(*state, plain)).ok());
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  EXPECT_TRUE(loop.run(post_machine_attestation(*state, plain, identity, "m", "b")).ok());
  // These two did arrive at the same address, so the zero above came from the rule and not from an
  // unreachable server.
  EXPECT_EQ(relay.request_count(), 2u);
}

TEST_F(PlainHttpCalls, DevelopmentRelaysTakePlainHttp) {
  auto state = testing_support::relay_state(wall, true);
  for (const auto& [name, error] : secret_calls(*state)) {
    // An error is allowed here, because the relay may refuse the made-up token, as long as it is
    // not the rule's.
    if (error) {
      EXPECT_NE(error->message, relay_url_needs_https_text) << name;
    }
  }
  // The sign-in needs no earlier token, so it went through and produced one.
  EXPECT_EQ(relay.tokens().size(), 1u);
}

}  // namespace
}  // namespace zelto::relay
