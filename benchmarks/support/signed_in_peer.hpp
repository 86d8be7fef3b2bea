// An App whose machine is signed in on a fresh in-process fake relay, for
// the benchmarks of relay paths.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/tests/support/test_loop.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_relay.hpp"

namespace zelto::app {
class App;
}

namespace zelto::bench {

struct SignedInPeer {
  // Left unopened at first, because the relay's address is known only once relay exists and has to
  // be set before open().
  testing::AppFixture f{testing::AppFixture::Unopened{}};
  testing::FakeRelay relay;
  testing::TestLoop loop;
  keys::MachineKeys machine = keys::generate_machine_keys();
  std::string token;

  SignedInPeer() {
    f.set_variable("ZELTO_RELAY_URL", relay.url());
    f.open();
    identity::MachineFile record = testing::AppFixture::sample_machine_record();
    // The sample record gets the secret of machine, so the App holds the same keys that are
    // registered with the relay below.
    record.machine_secret = machine.secret_text();
    record.registered = true;
    f.app().identity.machine.with_lock([&](std::optional<identity::MachineFile>& file) { file = record; });
    relay.register_machine(machine.signing_public_key_text(), machine.box_public_key_text());
    // Signing in comes after the registration, since the token is asked for with these keys. A
    // failure aborts, so a finished peer has a token.
    auto signed_in = loop.run(relay::relay_access_token(relay_link::relay_client(f.app()).client_state(), relay.url(), machine));
    if (!signed_in.ok()) std::abort();
    token = *signed_in;
  }
};

}  // namespace zelto::bench
