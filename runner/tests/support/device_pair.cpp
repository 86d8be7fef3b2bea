/*
 * Sets up the roster for two devices on top of SyncSetup and plays the peer's side. The
 * constructor lists both devices and marks the peer online; after that a test drains what the App
 * queued, opens entries with the peer's keys and makes requests signed by it. Roster edits run
 * under the state's lock, and request times come from the fixture's clock.
 */
#include "runner/tests/support/device_pair.hpp"

#include <gtest/gtest.h>

#include "base/src/base/time.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"
#include "runner/tests/support/identity_fixture.hpp"

namespace zelto::testing {

DevicePair::DevicePair() : SyncSetup(true) {
  give_machine(true);
  f.add_device(AppFixture::sample_device(own_id(), "zulu"));
  f.add_device(peer_device());
  set_peer_online(true);
}

roster::Device DevicePair::peer_device() const {
  roster::Device device = AppFixture::sample_device(peer_id(), "Rig");
  // The record carries the box key of the same `peer` keys that open_request and open_response
  // unseal with, so what is sealed to this record can be opened here.
  device.box_pubkey = peer.box_public_key_text();
  return device;
}

void DevicePair::set_peer_online(bool online) {
  f.app().roster.state.with_lock([&](roster::RosterState& s) {
    if (online) {
      s.online_machines.insert(peer_id());
    } else {
      s.online_machines.erase(peer_id());
    }
  });
}

void DevicePair::replace_peer(const roster::Device& device) {
  f.app().roster.state.with_lock([&](roster::RosterState& s) {
    for (roster::Device& d : s.devices) {
      // An entry is matched by the peer's id; when the roster holds none, nothing is added.
      if (d.id == peer_id()) d = device;
    }
  });
}

std::vector<store::OutboxEntry> DevicePair::take_outbox() { return drain_outbox(f.app()); }

roster::Request DevicePair::open_request(const store::OutboxEntry& entry) const {
  auto opened = sealing::unseal_request(peer, entry.ciphertext);
  // EXPECT does not stop the test, so a failed opening goes on with an empty record instead of
  // reading a missing value.
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message());
  return opened.ok() ? *opened : roster::Request{};
}

roster::Response DevicePair::open_response(const store::OutboxEntry& entry) const {
  auto opened = sealing::unseal_response(peer, entry.ciphertext);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message());
  return opened.ok() ? *opened : roster::Response{};
}

roster::Request DevicePair::peer_request(std::string id, std::string verb, json::Value body) const {
  roster::Request request;
  request.id = std::move(id);
  request.verb = std::move(verb);
  request.requested_by = peer_id();
  request.body = std::move(body);
  request.created_at = now();
  // Signed last, once every field is filled in; a field changed afterwards would no longer be what
  // the peer signed.
  signing::sign_request(peer, request);
  return request;
}

double DevicePair::now() const { return unix_seconds(wall_time(const_cast<DevicePair*>(this)->f.clock())); }

}  // namespace zelto::testing
