// Our sealed boxes and signatures for the TweetNaCl check.
//
//   nacl_check_driver make
//     prints one JSON object: a machine's box secret and public key, a box
//     sealed to that key, its signing key, a message and our signature of it
//   nacl_check_driver open SECRET_HEX SEALED_HEX
//     prints the plaintext that unseal_with_key opens, or fails with exit 1
#include <iostream>
#include <string>

#include "base/src/json/write.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/tests/support/hex_bytes.hpp"

using namespace zelto;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make") {
    const keys::MachineKeys machine = keys::generate_machine_keys();
    const std::string message = "a job's signing text, {\"hops\":1}, caf\xC3\xA9";
    const auto box = sealing::seal_to_key(machine.box_public_key_text(), keys::text_bytes("sealed by zelto"));
    if (!box.ok()) return 1;
    json::Object out{{"box_secret", json::Value(testing::to_hex(machine.box_secret().bytes()))},
                     {"box_public", json::Value(testing::to_hex(machine.derive_box_public_key()))},
                     {"box", json::Value(testing::to_hex(*box))},
                     {"sign_public", json::Value(testing::to_hex(machine.signing_public_key()))},
                     {"message", json::Value(testing::to_hex(keys::text_bytes(message)))},
                     {"signature", json::Value(testing::to_hex(machine.sign(keys::text_bytes(message))))}};
    std::cout << json::write_compact(json::Value(std::move(out))) << "\n";
    return 0;
  }
  if (mode == "open" && argc == 4) {
    const auto secret_bytes = testing::from_hex(argv[2]);
    if (secret_bytes.size() != 32) return 2;
    const keys::SecretKey secret(std::span<const std::uint8_t, 32>(secret_bytes.data(), 32));
    const auto opened = sealing::unseal_with_key(secret, testing::from_hex(argv[3]));
    if (!opened.ok()) {
      std::cerr << opened.error().message() << "\n";
      return 1;
    }
    std::cout << keys::bytes_text(*opened);
    return 0;
  }
  std::cerr << "usage: nacl_check_driver make | open SECRET_HEX SEALED_HEX\n";
  return 2;
}
