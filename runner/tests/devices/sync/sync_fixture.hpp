// The sync tests' setup: an App on the fixture's fakes whose identity and
// machine record hold real keys, and a fake relay beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_relay.hpp"

namespace zelto::sync::testing_support {

struct SyncSetup {
  testing::AppFixture f{testing::AppFixture::Unopened{}};
  testing::FakeRelay relay;
  testing::TestLoop loop;
  keys::IdentityKeys identity = keys::generate_identity_keys();
  keys::MachineKeys machine = keys::generate_machine_keys();

  // With `production_keys` this Device's id is its machine's real public
  // key, as the relay lists it; the sealer is then the real one too.
  // Without `relay_from_environment` the relay URL is this Device's
  // setting (which a test may change).
  explicit SyncSetup(bool production_keys = false, bool relay_from_environment = true) {
    if (relay_from_environment) f.set_variable("ZELTO_RELAY_URL", relay.url());
    if (production_keys) f.use_production_keys();
    f.open();
    if (!relay_from_environment) {
      EXPECT_TRUE(relay_link::set_relay_url(f.app(), relay.url()).ok());
    }
  }

  std::string own_id() const { return machine.signing_public_key_text(); }

  // A bearer token of this machine, signed in on the fake relay.
  std::string sign_in() {
    register_on_relay();
    auto token = loop.run(relay::relay_access_token(relay_link::relay_client(f.app()).client_state(), relay.url(), machine));
    EXPECT_TRUE(token.ok());
    return token.ok() ? *token : std::string();
  }

  void give_identity() {
    f.app().identity.file.with_lock([&](std::optional<identity::IdentityFile>& file) {
      file = identity::IdentityFile{identity.secret_text(), 1'700'000'000};
    });
  }

  // This Device's machine record with the real machine keys, in memory and
  // in machine.json.
  void give_machine(bool registered) {
    identity::MachineFile record = testing::AppFixture::sample_machine_record();
    record.machine_secret = machine.secret_text();
    record.registered = registered;
    f.app().identity.machine.with_lock([&](std::optional<identity::MachineFile>& file) { file = record; });
    EXPECT_TRUE(identity::write_machine_file(data_folder::machine_json_path(f.home()), record).ok());
  }

  // Runs a task on the App's manual clock: whenever it sleeps, time moves
  // to its wake-up; while it waits on the relay, the loop waits for the
  // reply in real time.
  template <class T>
  T drive(Task<T> task, std::function<void()> on_sleep = {}) {
    std::optional<T> result;
    spawn_detached(loop.executor(), [](Task<T> inner, std::optional<T>& out) -> Task<void> {
      out.emplace(co_await std::move(inner));
    }(std::move(task), result));
    for (int turns = 0; turns < 100000 && !result; ++turns) {
      loop.run_until_idle();
      if (result) break;
      if (auto next = f.clock().next_deadline()) {
        if (on_sleep) on_sleep();
        f.clock().advance_to(*next);
        continue;
      }
      loop.context().restart();
      loop.context().run_one_for(std::chrono::seconds(10));
    }
    EXPECT_TRUE(result.has_value()) << "the task did not end";
    return result ? std::move(*result) : T(relay::relay_error("did not end"));
  }

  // One blob already read and the cursor past it, saved: the next sync is
  // a catch-up, not a first sync.
  void past_first_sync() {
    relay.put_blob("key", "eA");
    f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 1; });
    EXPECT_TRUE(roster::save_state(f.app()).ok());
  }

  void register_on_relay() { relay.register_machine(machine.signing_public_key_text(), machine.box_public_key_text()); }

  bool registered_in_memory() {
    const auto record = identity::machine_record(*f.shared_app());
    return record && record->registered;
  }
};

}  // namespace zelto::sync::testing_support
