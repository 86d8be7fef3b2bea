// The bridge's side of a tunnel to a Runner whose SAP system echoes: bytes
// sent as conn.data, the Runner's conn.data answered and checked, both at
// once, so that neither direction waits for the other to finish.
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/src/base/base64.hpp"
#include "runner/tests/devices/pairing/outside/peer_commands.hpp"

namespace zelto::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t count_member(const json::Value& command, std::string_view name, std::uint64_t fallback) {
  const json::Value* member = command.find(name);
  const std::optional<std::uint64_t> value = member ? member->as_u64() : std::nullopt;
  return value && *value > 0 ? *value : fallback;
}

// The byte at `offset` of every tunnel's stream: not periodic within a
// chunk, so a chunk repeated, dropped or swapped shows.
char pattern_byte(std::uint64_t offset) { return static_cast<char>((offset * 131 + (offset >> 11)) & 0xff); }

std::string pattern(std::uint64_t from, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = pattern_byte(from + i);
  return bytes;
}

// Where `bytes`, expected at stream offset `from`, first differ; none when
// they are the pattern.
std::optional<std::uint64_t> first_difference(std::uint64_t from, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != pattern_byte(from + i)) return from + i;
  }
  return std::nullopt;
}

const std::string* body_text(const roster::Request& request, std::string_view name) {
  const json::Value* member = request.body.is_object() ? request.body.find(name) : nullptr;
  return member && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace

Result<json::Value> PeerCommands::tunnel_echo(const json::Value& command) {
  ZELTO_TRY(joined());
  const json::Value* conn_member = command.find("conn");
  if (!conn_member || !conn_member->is_string()) return fail("conn is required");
  const std::string conn = conn_member->as_string();
  const std::uint64_t bytes = count_member(command, "bytes", 0);
  const std::size_t chunk = count_member(command, "chunk", 1024 * 1024);
  const std::size_t window = count_member(command, "window", 8);
  const auto timeout = std::chrono::milliseconds(count_member(command, "timeout_ms", 60'000));
  TunnelEnds& ends = tunnels_[conn];
  const std::uint64_t send_end = ends.sent + bytes;
  const std::uint64_t receive_end = ends.received + bytes;
  std::vector<std::string> unanswered;
  // Listed offline before the call (the "offline" command): listed online
  // again `online_after_ms` after it began, or as it ends, whichever comes
  // first.
  std::optional<Clock::time_point> back_at;
  if (const json::Value* online_after = command.find("online_after_ms"); online_after && online_after->as_u64()) {
    back_at = Clock::now() + std::chrono::milliseconds(*online_after->as_u64());
  }
  struct BackOnline {
    FakeRelay& relay;
    std::string id;
    const std::optional<Clock::time_point>& at;
    ~BackOnline() {
      if (at) relay.set_presence(id, {});
    }
  } back_online{relay_, peer_->id(), back_at};

  const auto start = Clock::now();
  Clock::time_point last_progress = start;
  while (ends.received < receive_end || !unanswered.empty()) {
    bool progressed = false;
    while (unanswered.size() < window && ends.sent < send_end) {
      const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, send_end - ends.sent));
      json::Object body{{"conn", json::Value(conn)},
                        {"data", json::Value(encode_base64(pattern(ends.sent, size), Base64::url_safe_unpadded))},
                        {"seq", json::Value(ends.next_out_seq++)}};
      unanswered.push_back(ask_runner("conn.data", json::Value(std::move(body))));
      ends.sent += size;
      progressed = true;
    }
    take_blobs();
    for (auto id = unanswered.begin(); id != unanswered.end();) {
      const auto answered = responses_.find(*id);
      if (answered == responses_.end()) {
        ++id;
        continue;
      }
      if (answered->second.error) return fail("conn.data was answered " + *answered->second.error);
      responses_.erase(answered);
      id = unanswered.erase(id);
      progressed = true;
    }
    for (auto request = requests_.begin(); request != requests_.end();) {
      const std::string* of = body_text(*request, "conn");
      if (!of || *of != conn) {
        ++request;
        continue;
      }
      if (request->verb != "conn.data") return fail("the Runner sent " + request->verb + " before the echo was back");
      const json::Value* seq = request->body.find("seq");
      const std::string* data = body_text(*request, "data");
      const Base64UrlDecoded decoded = decode_base64url(data ? *data : std::string());
      if (!seq || !seq->as_u64() || !decoded.ok()) return fail("the Runner sent a conn.data without seq or data");
      // The relay may hand over a request twice (its upload was retried
      // after a cut): a repeat is answered and dropped, as a bridge does.
      if (*seq->as_u64() >= ends.next_in_seq) {
        ends.early.emplace(*seq->as_u64(), std::string(decoded.bytes.begin(), decoded.bytes.end()));
      }
      peer_->put(peer_->factory().response(roster::Response{request->id, json::Value(json::Object{}), std::nullopt}));
      request = requests_.erase(request);
      progressed = true;
    }
    for (auto next = ends.early.begin(); next != ends.early.end() && next->first == ends.next_in_seq;
         next = ends.early.begin()) {
      if (const auto differs = first_difference(ends.received, next->second)) {
        return fail("the echo differs at byte " + std::to_string(*differs));
      }
      ends.received += next->second.size();
      ++ends.next_in_seq;
      ends.early.erase(next);
    }
    if (ends.received > receive_end) return fail("more bytes came back than were sent");
    const auto now = Clock::now();
    if (back_at && now >= *back_at) {
      relay_.set_presence(peer_->id(), {});
      back_at.reset();
      progressed = true;
    }
    if (progressed) last_progress = now;
    // Only a tunnel that stands still for `timeout` fails.
    if (now - last_progress > timeout) {
      return fail("the tunnel stood still with " + std::to_string(receive_end - ends.received) + " bytes not back and " +
                  std::to_string(unanswered.size()) + " conn.data unanswered");
    }
    if (!progressed) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return json::Value(json::Object{{"seconds", json::Value(seconds)},
                                  {"sent", json::Value(bytes)},
                                  {"received", json::Value(bytes)}});
}

}  // namespace zelto::testing
