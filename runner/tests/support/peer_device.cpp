/*
 * Plays a second Device against the fake relay. PeerDevice makes its own machine keys, registers
 * them and gets a token; put() remembers the ids it sends, and uploaded() uses them to leave this
 * Device's own blobs out. The typed readers pass what remains through open_each, with either the
 * account key or this Device's machine keys. PeerSyncSocket is separate: it drives its own
 * io_context on the calling thread, so its reads progress only inside next_text.
 */
#include "runner/tests/support/peer_device.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "base/src/base/base64.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::testing {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

// The context is declared before the stream built on it, so that it is destroyed after it.
struct PeerSyncSocket::State {
  boost::asio::io_context context;
  websocket::stream<tcp::socket> ws{context};
  bool open = false;
};

// A failed connect or handshake does not throw; it leaves open() false, which the test has to
// check. The decorator is set before the handshake because it adds its headers to the upgrade
// request.
PeerSyncSocket::PeerSyncSocket(std::uint16_t port, const std::string& token) : state_(std::make_unique<State>()) {
  beast::error_code error;
  beast::get_lowest_layer(state_->ws).connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), error);
  if (error) return;
  state_->ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
    request.set(beast::http::field::authorization, "Bearer " + token);
    request.set("zelto-protocol", "2");
  }));
  state_->ws.handshake("127.0.0.1", "/v1/sync", error);
  state_->open = !error;
}

// Defaulted here, where State is complete, since unique_ptr needs the full type to delete it.
PeerSyncSocket::~PeerSyncSocket() = default;

bool PeerSyncSocket::open() const { return state_->open; }

// Waits for one message at a time by running the context until the read completes or the time is
// up. A binary message is skipped and the loop reads again with a full timeout. Once an error or a
// timeout has cleared `open`, later calls return none at once.
std::optional<std::string> PeerSyncSocket::next_text(std::chrono::milliseconds timeout) {
  while (state_->open) {
    beast::flat_buffer buffer;
    std::optional<beast::error_code> done;
    state_->ws.async_read(buffer, [&](beast::error_code error, std::size_t) { done = error; });
    // run_for leaves the context stopped when its work runs out, and a stopped context runs no
    // handlers until restarted.
    state_->context.restart();
    state_->context.run_for(timeout);
    if (!done) {
      // The pending read still refers to `buffer` and `done` on this stack frame. Closing the
      // socket makes it complete with an error, and run() delivers that completion before the
      // function returns; otherwise a later run would write to dead locals.
      beast::error_code ignored;
      beast::get_lowest_layer(state_->ws).close(ignored);
      state_->context.restart();
      state_->context.run();
      state_->open = false;
      return std::nullopt;
    }
    if (*done) {
      state_->open = false;
      return std::nullopt;
    }
    if (state_->ws.got_text()) return beast::buffers_to_string(buffer.data());
  }
  return std::nullopt;
}

PeerDevice::PeerDevice(FakeRelay& relay, std::array<std::uint8_t, 32> account_key, std::string runner_id,
                       std::string runner_box_key)
    : relay_(relay),
      account_key_(account_key),
      runner_id_(std::move(runner_id)),
      keys_(keys::generate_machine_keys()),
      factory_(account_key, std::move(runner_box_key)) {
  factory_.set_sender(keys_);
  relay_.register_machine(keys_.signing_public_key_text(), keys_.box_public_key_text());
  token_ = relay_.issue_token(keys_.signing_public_key_text());
}

// With `to_runner` false the recipient stays as the blob came. The id is noted before the blob is
// moved away.
void PeerDevice::put(roster::BlobIn blob, bool to_runner) {
  if (to_runner) blob.recipient_machine_pubkey = runner_id_;
  put_ids_.push_back(blob.id);
  relay_.put_blob_from(id(), std::move(blob));
}

void PeerDevice::put_file(const std::string& id, std::string bytes, std::optional<std::string> group) {
  relay_.put_file(id, FakeRelay::StoredFile{std::move(bytes), std::move(group)});
}

// Filters by id and not by sender, so a blob that a third Device left on the relay would be
// returned as well.
std::vector<roster::BlobIn> PeerDevice::uploaded(std::string_view kind) const {
  std::vector<roster::BlobIn> out;
  for (roster::BlobIn& blob : relay_.blobs()) {
    if (blob.kind != kind || std::find(put_ids_.begin(), put_ids_.end(), blob.id) != put_ids_.end()) continue;
    out.push_back(std::move(blob));
  }
  return out;
}

namespace {

// A bad encoding fails the test without ending it; the caller still gets whatever bytes were
// decoded.
std::vector<std::uint8_t> ciphertext_bytes(const roster::BlobIn& blob) {
  Base64UrlDecoded decoded = decode_base64url(blob.ciphertext);
  EXPECT_TRUE(decoded.ok()) << "blob " << blob.id << " is not base64url";
  return std::move(decoded.bytes);
}

// T is named by the caller, as it cannot be deduced from `open`. A blob that does not open is
// reported and left out, so the result can be shorter than the list given and positions need not
// match.
template <class T, class Open>
std::vector<T> open_each(const std::vector<roster::BlobIn>& blobs, Open open) {
  std::vector<T> out;
  for (const roster::BlobIn& blob : blobs) {
    Result<T> opened = open(ciphertext_bytes(blob));
    EXPECT_TRUE(opened.ok()) << "blob " << blob.id << ": " << (opened.ok() ? "" : opened.error().message());
    if (opened.ok()) out.push_back(std::move(*opened));
  }
  return out;
}

}  // namespace

// The kind both selects the blobs and is passed to the opener, so the two must be the same
// constant; the roster and machine readers follow the same pattern.
std::vector<chat::ChatBlob> PeerDevice::chats() const {
  return open_each<chat::ChatBlob>(uploaded(sealing::kind_chat), [&](const std::vector<std::uint8_t>& bytes) {
    return sealing::open_chat_blob(account_key_, sealing::kind_chat, bytes);
  });
}

std::vector<roster::RosterBlob> PeerDevice::rosters() const {
  return open_each<roster::RosterBlob>(uploaded(sealing::kind_roster), [&](const std::vector<std::uint8_t>& bytes) {
    return sealing::open_roster_blob(account_key_, sealing::kind_roster, bytes);
  });
}

std::vector<roster::MachineBlob> PeerDevice::machines() const {
  return open_each<roster::MachineBlob>(uploaded(sealing::kind_machine), [&](const std::vector<std::uint8_t>& bytes) {
    return sealing::open_machine_blob(account_key_, sealing::kind_machine, bytes);
  });
}

// From here on the blobs are unsealed with this Device's machine keys instead of the account key,
// so one sealed to another machine fails the test.
std::vector<roster::Job> PeerDevice::jobs() const {
  return open_each<roster::Job>(uploaded(sealing::kind_job),
                                [&](const std::vector<std::uint8_t>& bytes) { return sealing::unseal_job(keys_, bytes); });
}

std::vector<roster::Request> PeerDevice::requests() const {
  return open_each<roster::Request>(uploaded(sealing::kind_request), [&](const std::vector<std::uint8_t>& bytes) {
    return sealing::unseal_request(keys_, bytes);
  });
}

std::vector<roster::Response> PeerDevice::responses() const {
  return open_each<roster::Response>(uploaded(sealing::kind_response), [&](const std::vector<std::uint8_t>& bytes) {
    return sealing::unseal_response(keys_, bytes);
  });
}

std::vector<roster::JobResult> PeerDevice::job_results() const {
  return open_each<roster::JobResult>(uploaded(sealing::kind_job_result), [&](const std::vector<std::uint8_t>& bytes) {
    return sealing::unseal_job_result(keys_, bytes);
  });
}

// Each call opens a new connection with the same token. The pointer is never null; a failed
// connection shows in open().
std::unique_ptr<PeerSyncSocket> PeerDevice::connect() const {
  return std::make_unique<PeerSyncSocket>(relay_.port(), token_);
}

}  // namespace zelto::testing
