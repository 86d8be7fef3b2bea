// Another Device of the same identity beside the Runner under test: a
// machine of its own, registered on the fake relay with a bearer token of
// its own. It leaves blobs and attachment files for this machine, sealed
// and signed the way a real Device does (BlobFactory), opens what this
// machine uploaded, and holds a sync socket of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/src/state/records/roster/roster_blob.hpp"
#include "runner/tests/support/blob_factory.hpp"
#include "runner/tests/support/fake_relay.hpp"

namespace zelto::testing {

// A blocking client of the fake relay's sync socket, on the test's thread.
class PeerSyncSocket {
 public:
  PeerSyncSocket(std::uint16_t port, const std::string& token);
  ~PeerSyncSocket();
  PeerSyncSocket(const PeerSyncSocket&) = delete;
  PeerSyncSocket& operator=(const PeerSyncSocket&) = delete;

  bool open() const;
  // The next text frame (pings answered meanwhile), or none when the
  // connection ended or `timeout` passed (the socket is then unusable).
  std::optional<std::string> next_text(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  struct State;

 private:
  std::unique_ptr<State> state_;
};

class PeerDevice {
 public:
  // `account_key`: the identity's; `runner_id` and `runner_box_key`: the
  // machine under test, which sealed kinds go to.
  PeerDevice(FakeRelay& relay, std::array<std::uint8_t, 32> account_key, std::string runner_id,
             std::string runner_box_key);

  std::string id() const { return keys_.signing_public_key_text(); }
  const keys::MachineKeys& keys() const { return keys_; }
  const std::string& token() const { return token_; }
  // Seals with the account key or to the runner's box key, signs as this
  // Device.
  BlobFactory& factory() { return factory_; }

  // Puts a blob on the relay as this Device's upload, addressed to the
  // runner unless `to_runner` is false (a blob for every Device).
  void put(roster::BlobIn blob, bool to_runner = true);
  void put_file(const std::string& id, std::string bytes, std::optional<std::string> group = std::nullopt);

  // What the relay holds of `kind` that this Device did not put, in order.
  std::vector<roster::BlobIn> uploaded(std::string_view kind) const;
  // Those blobs opened with the account key; one that does not open fails
  // the test.
  std::vector<chat::ChatBlob> chats() const;
  std::vector<roster::RosterBlob> rosters() const;
  std::vector<roster::MachineBlob> machines() const;
  // Those sealed to this Device's box key.
  std::vector<roster::Job> jobs() const;
  std::vector<roster::Request> requests() const;
  std::vector<roster::Response> responses() const;
  std::vector<roster::JobResult> job_results() const;

  std::unique_ptr<PeerSyncSocket> connect() const;

 private:
  FakeRelay& relay_;
  std::array<std::uint8_t, 32> account_key_;
  std::string runner_id_;
  keys::MachineKeys keys_;
  std::string token_;
  BlobFactory factory_;
  std::vector<std::string> put_ids_;
};

}  // namespace zelto::testing
