// This build's bindings of the App's key services: the machine's keys derived
// from machine.json's secret on every use (the device id of the last
// secret is kept), and libsodium's sealing.
#pragma once

#include <memory>

#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/identity/sealer.hpp"

namespace zelto::identity {

std::unique_ptr<identity::KeyVault> make_key_vault();
std::unique_ptr<identity::Sealer> make_sealer();

}  // namespace zelto::identity
