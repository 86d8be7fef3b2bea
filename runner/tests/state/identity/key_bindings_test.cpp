/*
 * Exercises the real key vault, sealer and relay client, where other tests use recording fakes.
 * Freshly generated machine keys serve as the reference: what the vault derives from the secret
 * text in a machine record must equal what the keys themselves report, and what the sealer closes
 * must open with the matching key. The last test opens a whole app with the build's own services
 * to show that these implementations are the ones it gets.
 */
#include "runner/src/state/identity/key_bindings.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/devices/relay/relay_client_binding.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/serve/app_bindings.hpp"
#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"

namespace zelto::identity {
namespace {

// The vault is handed the record on each call and holds no key of its own to set up first. Id, box
// key and signature must all follow from the one secret text.
TEST(KeyBindings, DeriveFromTheMachineSecretOnEveryUse) {
  const keys::MachineKeys keys = keys::generate_machine_keys();
  MachineFile machine;
  machine.machine_secret = keys.secret_text();
  const auto vault = make_key_vault();
  EXPECT_EQ(*vault->device_id(machine), keys.signing_public_key_text());
  EXPECT_EQ(*vault->box_public_key(machine), keys.box_public_key_text());
  const auto signature = *vault->sign(machine, "text");
  EXPECT_EQ(encode_base64url(signature), keys.sign_to_base64url("text"));
  // A secret that does not decode comes back as an error, not a crash; the 5 in the message is the
  // length of "short".
  machine.machine_secret = "short";
  EXPECT_EQ(vault->device_id(machine).error().message(), "Invalid input length: 5");
}

TEST(KeyBindings, TheDeviceIdFollowsTheSecretItIsAskedWith) {
  // The vault keeps the last id it derived: a new identity or a restore
  // must never be answered with the id of the secret before it.
  const keys::MachineKeys first = keys::generate_machine_keys();
  const keys::MachineKeys second = keys::generate_machine_keys();
  const auto vault = make_key_vault();
  MachineFile machine;
  // The order covers a repeat of the same secret, a change to another, and a return to the first.
  // A kept id that was not checked against its secret would fail at the third step.
  for (const keys::MachineKeys* keys : {&first, &first, &second, &first}) {
    machine.machine_secret = keys->secret_text();
    EXPECT_EQ(*vault->device_id(machine), keys->signing_public_key_text());
  }
  // A failed derivation must neither return the id kept from before nor spoil the next call, which
  // is made with a valid secret.
  machine.machine_secret = "short";
  EXPECT_FALSE(vault->device_id(machine).ok());
  machine.machine_secret = second.secret_text();
  EXPECT_EQ(*vault->device_id(machine), second.signing_public_key_text());
}

// Sealing is random in its output, so the test opens the result again instead of comparing bytes.
TEST(KeyBindings, SealForRealAndFailOnABadKey) {
  const auto sealer = make_sealer();
  const keys::MachineKeys keys = keys::generate_machine_keys();
  const auto box = *sealer->seal_box(keys.box_public_key_text(), "job");
  EXPECT_EQ(keys::bytes_text(*sealing::unseal_with_key(keys.box_secret(), box)), "job");
  // "AAAA" is valid base64 but decodes to 3 bytes, so the length check refuses it and not the
  // decoder.
  EXPECT_EQ(sealer->seal_box("AAAA", "job").error().message(), "expected 32 bytes");
  identity::AccountKey account{};
  account.fill(3);
  const auto envelope = *sealer->seal_envelope(account, "roster", "{}");
  EXPECT_EQ(keys::bytes_text(*sealing::open_envelope(account, "roster", envelope)), "{}");
  // The key is right and just the label differs. The envelope is tied to its label, so a sealed
  // roster cannot be passed off as a chat.
  EXPECT_FALSE(sealing::open_envelope(account, "chat", envelope).ok());
}

// The state is taken by reference, so it shows what the client does to itself. Forgetting empties
// the cached token; rebuilding must replace the HTTP client that later requests share, not return
// the same one.
TEST(KeyBindings, RelayClientForgetsAndRebuilds) {
  auto client = relay::make_relay_client();
  ASSERT_TRUE(client.ok());
  const auto& state = (*client)->client_state();
  state.store_token(relay::RelayToken{"t", 10});
  (*client)->forget_token();
  EXPECT_FALSE(state.cached_token().has_value());
  const auto before = state.shared_relay_http_client();
  (*client)->rebuild_http_client();
  EXPECT_NE(state.shared_relay_http_client(), before);
}

}  // namespace
}  // namespace zelto::identity

namespace zelto::identity {
namespace {

TEST(KeyBindings, AnAppOpenedWithThisBuildsServicesGetsTheRealKeys) {
  testing::TempFolder home;
  app::AppOptions options;
  // Answers every variable lookup with nothing, so settings in the environment of whoever runs the
  // tests cannot reach the app.
  options.environment.variable = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  auto opened = serve::open_bound_app({home.path(), 4862}, std::move(options));
  ASSERT_TRUE(opened.ok()) << opened.error().full_text();
  const keys::MachineKeys keys = keys::generate_machine_keys();
  MachineFile machine;
  machine.machine_secret = keys.secret_text();
  // The id equals one derived from a newly generated secret, which takes a real derivation. The
  // box key must likewise be accepted by the sealer, and the relay client starts with no token.
  EXPECT_EQ(*identity::key_vault(*(*opened)).device_id(machine), keys.signing_public_key_text());
  EXPECT_TRUE(identity::sealer(*(*opened)).seal_box(keys.box_public_key_text(), "x").ok());
  EXPECT_FALSE(relay_link::relay_client(*(*opened)).client_state().cached_token().has_value());
}

}  // namespace
}  // namespace zelto::identity
