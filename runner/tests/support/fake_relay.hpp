// An in-process stand-in for the relay on 127.0.0.1 (port 0), over the
// scriptable loopback server: it hands out challenges and checks their
// signatures and machine attestations with libsodium, issues bearer tokens,
// holds blobs, answers the health check, and records every request with its
// header lines. A test may script the replies of one route ("POST
// /v1/identities") to take the place of the normal answers, in order.
// GET /v1/sync, on the same port, upgrades to the sync socket when its
// bearer token is valid (a scripted reply of "GET /v1/sync" refuses the
// upgrade instead); a blob kept for a machine sends its sessions a
// "blobs" notice, a change of the machine list sends every session a
// "machines" notice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/json/value.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"
#include "runner/tests/support/fake_sync_sockets.hpp"

namespace zelto::testing {

class FakeRelay {
 public:
  FakeRelay();
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  // "http://127.0.0.1:{port}"
  std::string url() const;
  std::uint16_t port() const;

  // The next replies of `route` ("{METHOD} {path}" without the query) are
  // these, one per request, before the normal answers come back.
  void script(std::string route, FakeReply reply);

  // A machine the relay knows, with its box key, as registered earlier.
  void register_machine(std::string machine_pubkey, std::string box_pubkey);
  bool knows_machine(const std::string& machine_pubkey) const;

  // How GET /v1/machines lists a registered machine: each member as given
  // (a test passes a value of the wrong type, or none to leave it out).
  // Registered machines list as online, last seen and created at 0.
  struct Presence {
    std::optional<json::Value> online = json::Value(true);
    std::optional<json::Value> last_seen = json::Value(0);
    std::optional<json::Value> created_at = json::Value(0);
  };
  void set_presence(const std::string& machine_pubkey, Presence presence);
  // Forgets a machine, as the relay does when it loses its registration.
  void forget_machine(const std::string& machine_pubkey);
  // The `now` member of GET /v1/machines: left out when none (the default).
  void set_relay_now(std::optional<json::Value> now);

  // Ids of the blobs deleted with DELETE /v1/blobs/{id}, in order; a
  // deletion of an id the relay does not hold is answered 404.
  std::vector<std::string> deleted_blobs() const;

  // What the next challenge's `nonce` is (default: 32 random base64url
  // characters).
  void set_next_nonce(std::string nonce);
  // The `expires_at` member of verify replies: the value given, or left
  // out when none (default: the integer 4102444800).
  void set_token_expiry(std::optional<json::Value> expires_at);

  // Group names deleted with DELETE /v1/groups/{name}, in order; the
  // group's blobs go with them.
  std::vector<std::string> deleted_groups() const;

  // A file uploaded with PUT /v1/files/{id}: its bytes as received and the
  // `group` of the query.
  struct StoredFile {
    std::string bytes;
    std::optional<std::string> group;
  };
  std::optional<StoredFile> file(const std::string& id) const;
  void put_file(const std::string& id, StoredFile file);
  // The group a blob put with PUT /v1/blobs belongs to.
  std::optional<std::string> group_of(const std::string& blob_id) const;

  // A blob as the relay would list it; `seq` grows by 1 with each blob
  // kept, put here or with PUT /v1/blobs (which keeps `slot`s: a slot
  // holds one blob, and with `keep_first` a second blob leaves the first).
  // GET /v1/blobs lists a blob with a recipient to that machine only.
  void put_blob(std::string kind, std::string ciphertext, std::optional<std::string> recipient = std::nullopt);
  // A blob made elsewhere (its id and ciphertext kept; `seq` given anew).
  void put_blob_in(roster::BlobIn blob);
  // The same, uploaded by machine `uploader`, whose sync sessions get no
  // notice of it.
  void put_blob_from(const std::string& uploader, roster::BlobIn blob);
  std::vector<roster::BlobIn> blobs() const;
  // Removes and returns the blobs addressed to `machine`, in order: a
  // Device that reads and deletes what was left for it.
  std::vector<roster::BlobIn> take_blobs_for(const std::string& machine);
  // GET /v1/blobs lists at most this many blobs per page (default: all).
  void set_blob_page_size(std::size_t size);
  // The listing's `seq` when it is ahead of what the blobs reached: the
  // relay's head for this machine without a blob kept for it.
  void set_head_seq(std::int64_t seq);

  // A chat group's history: slots ordered by `place`, each with the blobs
  // uploaded for it in order. PUT /v1/blobs with a `group` and a `slot`
  // adds the blob to that slot (a new slot takes the next place); a test
  // may add slots directly. GET /v1/groups/{g}/blobs answers the newest
  // `limit` slots before `before` (all when none), oldest first, and
  // `has_more` when older slots remain.
  void add_group_slot(const std::string& group, roster::GroupSlot slot);
  std::vector<roster::GroupSlot> group_slots(const std::string& group) const;

  // TCP connections the relay accepted so far.
  std::size_t connection_count() const;

  // Pairing: POST /v1/pair opens a code ("pair-N" unless set), under which
  // the joining side posts its request and the offering side its reply,
  // each once (a second post is 409); an unknown or withdrawn code is 404.
  // The scripted side of a test reads and writes the bodies directly.
  void open_pairing(std::string code);
  void set_next_pair_code(std::string code);
  bool has_pairing(const std::string& code) const;
  void post_pair_request(const std::string& code, json::Value body);
  void post_pair_reply(const std::string& code, json::Value body);
  std::optional<json::Value> pair_request(const std::string& code) const;
  std::optional<json::Value> pair_reply(const std::string& code) const;

  // The protocol the health check reports.
  void set_protocol(json::Value protocol);

  // The decoded payload texts of accepted attestations, in order.
  std::vector<std::string> attestations() const;
  // The `ciphertext` of each notice accepted by POST /v1/push, in order.
  std::vector<std::string> pushes() const;
  // Tokens handed out, in order.
  std::vector<std::string> tokens() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until that many requests arrived (or 10 s passed).
  bool wait_for_requests(std::size_t count) const;

  // Called on the relay's thread with every HTTP request before it is
  // answered (a test moves its manual clock while a call is in flight).
  void on_request(std::function<void(const RecordedRequest&)> hook);

  // The sync sockets: their controls and what they received.
  FakeSyncSockets& sync_sockets();
  // A bearer token for a registered machine, as a sign-in would give.
  std::string issue_token(const std::string& machine_pubkey);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<FakeProviderServer> server_;
};

// The value of header `name` (any case) in a recorded request.
std::optional<std::string> header_value(const RecordedRequest& request, std::string_view name);

}  // namespace zelto::testing
