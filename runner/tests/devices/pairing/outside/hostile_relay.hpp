// The fake relay turned against the Runner, for the checks that try it as
// a hostile relay would. Each command is one JSON line, as peer_commands'
// are, and needs nothing the relay would not have: the Runner's public keys
// (which it lists) and its own.
//
//   {"op":"refuse_runner","runner"}  -> {}: the Runner's next sync upgrade
//       answers 410 and from then on the relay no longer knows its machine,
//       so a fresh sign-in answers 404
//   {"op":"stranger_job","home","job"} -> {"stranger"}: a key pair of the
//       relay's own, listed among the identity's machines, signs the job
//       and seals it to the Runner's box key (read from the public part of
//       the data folder's machine.json)
//   {"op":"stranger_result","home","result"} -> {"stranger"}: the same key
//       pair signs a job result and seals it to the Runner
//   {"op":"list_machine","machine","box"} -> {}: lists a machine the relay
//       was told to forget again, with the box key it had
//   {"op":"keep_blobs"} -> {"kinds"}: copies every blob the relay holds now,
//       as a relay that never forgets would
//   {"op":"relist","kind"} -> {"relisted"}: lists every kept blob of that
//       kind again, its ciphertext as it was, under a new id and seq
//   {"op":"plant_key","home"} -> {"key"}: seals an account key of the
//       relay's own to the identity's content key (the public part of the
//       data folder's machine.json) and lists it as a `key` blob, once as
//       the bare 32 bytes and once followed by a signature of a key pair of
//       its own; "key" is the planted key, base64url
//   {"op":"swap_file","from","to"} -> {}: from now on serves the file
//       uploaded as `from` for GET /v1/files/{to}
//   {"op":"trickle","count"} -> {}: answers each of the next `count`
//       listings with one more tiny blob that opens to nothing
//   {"op":"seqless"} -> {}: answers the next listing with a blob of seq
//       2^62 and no seq of the reply's own
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/peer_device.hpp"

namespace zelto::testing {

class HostileRelay {
 public:
  explicit HostileRelay(FakeRelay& relay) : relay_(relay) {}

  static bool handles(std::string_view op);
  json::Value run(const json::Value& command);

 private:
  Result<json::Value> refuse_runner(const json::Value& command);
  Result<json::Value> stranger_job(const json::Value& command);
  Result<json::Value> stranger_result(const json::Value& command);
  Result<json::Value> list_machine(const json::Value& command);
  // The relay's own key pair, listed, ready to seal to the Runner of `home`.
  Result<PeerDevice*> stranger(const json::Value& command);
  json::Value keep_blobs();
  Result<json::Value> relist(const json::Value& command);
  Result<json::Value> plant_key(const json::Value& command);
  Result<json::Value> swap_file(const json::Value& command);
  Result<json::Value> trickle(const json::Value& command);
  Result<json::Value> seqless();

  FakeRelay& relay_;
  std::optional<PeerDevice> stranger_;
  std::vector<roster::BlobIn> kept_;
  int relisted_ = 0;
};

}  // namespace zelto::testing
