// Another Device of a real `zelto serve`'s identity, steered from a script:
// fake_relay_program --commands reads one JSON object a line and answers
// each with one JSON line. The Device joins the identity by reading the
// data folder's machine.json (the account key and the Runner's keys), then
// leaves blobs and files on the relay the way a real Device does, reads and
// removes what the Runner left for it, and opens the Runner's push notices.
//
//   {"op":"join","home":H,"name"?,"os"?,"publish"?}  -> {"peer","box","runner"}
//   {"op":"republish"}              a fresh machine blob, stamped now, as the
//                                   Device publishes after a restart
//   {"op":"file","id","data"}       data: base64url plaintext, sealed here
//   {"op":"chat","blob"}            a chat blob, sealed with the account key
//   {"op":"job","job"}              signed by this Device, sealed to the Runner
//   {"op":"job_result","result"}    the same
//   {"op":"next_job","timeout_ms"?} -> {"job"}: the oldest unread job the
//                                      Runner sent this Device
//   {"op":"request","verb","body"}  -> {"id"}
//   {"op":"response","request_id","body"?,"error"?}
//   {"op":"await_response","id","timeout_ms"?}  -> {"response"}
//   {"op":"next_request","timeout_ms"?}         -> {"request"}: the Runner's
//                                                  oldest unread request
//   {"op":"machines"}   -> {"machines"}: the Runner's machine blobs, opened
//   {"op":"routes"}     -> {"routes"}: "METHOD target" of each relay request
//   {"op":"pushes","count"?,"timeout_ms"?}      -> {"notices"}, opened
//   {"op":"tunnel_echo","conn","bytes","chunk"?,"window"?,"timeout_ms"?}
//       -> {"seconds","sent","received"}: `bytes` more of the tunnel's
//          pattern sent as conn.data (chunks of `chunk`, default 1 MiB, at
//          most `window` unanswered, default 8) while the Runner's conn.data
//          of that tunnel are answered {} and checked, in seq order,
//          against the pattern, until as many bytes came back. Each tunnel
//          id keeps its seq counters and stream offsets across calls.
//          With "online_after_ms": the relay lists this Device online
//          again that long after the call began (or as it ends).
//   {"op":"offline"}    -> {}: the relay lists this Device offline, as when
//                          the bridge loses its network
// A failure answers {"error": text}; a wait that runs out, {"timeout": true}.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/peer_device.hpp"

namespace zelto::testing {

class PeerCommands {
 public:
  explicit PeerCommands(FakeRelay& relay) : relay_(relay) {}

  json::Value run(const json::Value& command);

 private:
  Result<json::Value> join(const json::Value& command);
  Result<json::Value> leave_blob(const std::string& op, const json::Value& command);
  Result<json::Value> await_response(const json::Value& command);
  Result<json::Value> next_request(const json::Value& command);
  Result<json::Value> next_job(const json::Value& command);
  Result<json::Value> pushes(const json::Value& command);
  Result<json::Value> tunnel_echo(const json::Value& command);
  // Sends a request as this Device; its id.
  std::string ask_runner(std::string verb, json::Value body);
  Result<PeerDevice*> joined();
  // Opens what the Runner left for this Device since the last look.
  void take_blobs();

  FakeRelay& relay_;
  std::array<std::uint8_t, 32> account_key_{};
  std::optional<PeerDevice> peer_;
  std::deque<roster::Request> requests_;
  std::deque<roster::Job> jobs_;
  std::map<std::string, roster::Response> responses_;
  // One tunnel's two directions as this Device sees them.
  struct TunnelEnds {
    std::uint64_t next_out_seq = 0;
    std::uint64_t next_in_seq = 0;
    std::uint64_t sent = 0;      // pattern bytes sent so far
    std::uint64_t received = 0;  // pattern bytes back in order so far
    std::map<std::uint64_t, std::string> early;  // conn.data ahead of a gap
  };
  std::map<std::string, TunnelEnds> tunnels_;
};

}  // namespace zelto::testing
