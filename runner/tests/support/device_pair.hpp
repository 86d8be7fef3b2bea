// Two Devices of one identity with real keys: this App ("zulu", its machine
// keys in the record) and a peer whose keys the test holds ("Rig", in the
// roster and online unless changed). The peer's side is played by the test:
// it opens what the App queued for it and signs what it asks.
#pragma once

#include <string>
#include <vector>

#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::testing {

struct DevicePair : sync::testing_support::SyncSetup {
  keys::MachineKeys peer = keys::generate_machine_keys();

  DevicePair();

  std::string peer_id() const { return peer.signing_public_key_text(); }
  roster::Device peer_device() const;
  // Puts the peer in (or out of) the relay's latest online list.
  void set_peer_online(bool online);
  // Replaces the peer's roster entry with `device`.
  void replace_peer(const roster::Device& device);

  // Every outbox entry, oldest first; the outbox is empty afterwards.
  std::vector<store::OutboxEntry> take_outbox();
  // An entry sealed to the peer, opened with its keys; fails the test when
  // it does not open.
  roster::Request open_request(const store::OutboxEntry& entry) const;
  roster::Response open_response(const store::OutboxEntry& entry) const;

  // A request of the peer for this App, made now and signed by the peer.
  roster::Request peer_request(std::string id, std::string verb, json::Value body = json::Value()) const;
  double now() const;
};

}  // namespace zelto::testing
