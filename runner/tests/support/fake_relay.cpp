/*
 * Plays the relay over HTTP and WebSocket from memory, so that tests can run a Runner against it.
 * Each request goes through State::answer, which calls the test's hook, then prefers a scripted
 * reply and otherwise routes to a handler for login, machines, blobs, groups, files, pushes or
 * pairing. A login asks for a challenge and signs its nonce for a bearer token, which most routes
 * then require. The FakeRelay methods read and change the same State under its mutex, and changes
 * to machines and blobs are also announced to the sync sockets.
 */
#include "runner/tests/support/fake_relay.hpp"

#include <sodium.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "base/src/base/base64.hpp"
#include "base/src/base/random.hpp"
#include "base/src/http/response_head.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/ascii_case.hpp"
#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::testing {
namespace {

FakeReply json_reply(std::uint16_t status, const json::Value& body) {
  return FakeReply::with_body(status, json::write_compact(body), {{"content-type", "application/json"}});
}

FakeReply error_reply(std::uint16_t status, std::string message) {
  return json_reply(status, json::Value(json::Object{{"error", json::Value(std::move(message))}}));
}

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // A "%" without two hex digits after it is copied as it stands. "a%2Fb" gives 2 * 16 + 15 =
      // 47, so "a/b".
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Splits the part after "?" into decoded names and values. "?since=3&kinds" gives since "3" and
// kinds ""; for a repeated name the last value wins.
std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> out;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // Decoding comes after the split, so an escaped "&" or "=" stays inside its value.
    out[form_decode(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

// Checks a signature over the message's exact bytes. Text that does not decode, or has the wrong
// length, counts as a bad signature; the lengths matter because libsodium reads 32 and 64 bytes
// unasked.
bool verify(std::string_view key_text, std::string_view signature_text, std::string_view message) {
  const Base64UrlDecoded key = decode_base64url(key_text);
  const Base64UrlDecoded signature = decode_base64url(signature_text);
  if (!key.ok() || !signature.ok() || key.bytes.size() != 32 || signature.bytes.size() != 64) return false;
  ensure_sodium();
  return crypto_sign_verify_detached(signature.bytes.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.bytes.data()) == 0;
}

// A missing member and one that is not a string both read as "", so callers need a single check.
std::string member_text(const json::Value& body, std::string_view name) {
  const json::Value* member = body.find(name);
  return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace

// All the relay remembers, shared by the server's handlers and the FakeRelay methods. The route
// handlers and helpers below expect the caller to hold `mutex`; answer, sync_upgrade and the
// FakeRelay methods take it.
struct FakeRelay::State {
  struct Machine {
    std::string box_pubkey;
    Presence presence;
  };

  // Not recursive: a helper that locked it again while answer holds it would hang.
  mutable std::mutex mutex;
  // Keyed by method and path without the query, as in "GET /v1/blobs"; replies are used up first
  // in, first out.
  std::map<std::string, std::deque<FakeReply>> scripted;
  std::map<std::string, Machine> machines;  // by machine key
  std::map<std::string, std::string> challenges;  // nonce -> machine key
  std::map<std::string, std::string> issued;      // token -> machine key
  // Tokens earned through a verified challenge, in order; those from issue_token are not listed
  // here.
  std::vector<std::string> tokens;
  std::vector<std::string> attestations;
  std::vector<roster::BlobIn> blobs;
  std::optional<std::string> next_nonce;
  std::optional<json::Value> relay_now;
  std::vector<std::string> deleted_blobs;
  std::vector<std::string> deleted_groups;
  // The number of the newest blob kept. It only grows, so deleting a blob does not free its
  // number.
  std::int64_t last_seq = 0;
  // Lets a test make listings report a higher number than the blobs held would give.
  std::int64_t head_seq = 0;
  std::optional<std::size_t> blob_page_size;
  std::map<std::string, std::vector<roster::GroupSlot>> groups;
  // Ties a slot's name to its place, so later blobs for the slot join the same entry in `groups`.
  std::map<std::pair<std::string, std::string>, std::int64_t> group_slot_places;  // (group, slot) -> place
  std::int64_t next_place = 0;
  // Entries stay when their blob is deleted, so group_of still answers for it.
  std::map<std::string, std::string> blob_groups;  // blob id -> group
  // The blob named here may be gone by now, which is why store_blob also asks holds().
  std::map<std::string, std::string> slots;        // slot -> blob id
  std::map<std::string, StoredFile> files;
  std::vector<std::string> pushes;
  // When unset, the verify reply carries no expires_at at all.
  std::optional<json::Value> expires_at = json::Value(4102444800LL);
  json::Value protocol = json::Value(2);
  // Numbers both tokens and pairing codes, so "token-1" may be followed by "pair-2".
  std::uint64_t counter = 0;
  // Pairing code -> what each side posted under it (the members as sent).
  struct Pairing {
    std::optional<json::Value> request;
    std::optional<json::Value> reply;
  };
  std::map<std::string, Pairing> pairings;
  std::optional<std::string> next_pair_code;
  FakeSyncSockets sync;

  void machines_changed() { sync.notify("machines"); }

  std::optional<std::string> bearer_machine(const RecordedRequest& request) const {
    const std::optional<std::string> header = header_value(request, "authorization");
    if (!header || !header->starts_with("Bearer ")) return std::nullopt;
    // Skips the seven characters of "Bearer ", whose spelling must match exactly.
    const auto found = issued.find(header->substr(7));
    return found == issued.end() ? std::nullopt : std::optional<std::string>(found->second);
  }

  // The machine whose upgrade is taken over, or none (answered over HTTP).
  std::optional<std::string> sync_upgrade(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (request.method != "GET" || request.target.substr(0, request.target.find('?')) != "/v1/sync") return std::nullopt;
    // A scripted reply keeps the request on plain HTTP, where answer will use it, so a test can
    // refuse the upgrade. The reply is just looked at here, not taken.
    if (auto it = scripted.find("GET /v1/sync"); it != scripted.end() && !it->second.empty()) return std::nullopt;
    const std::optional<std::string> upgrade = header_value(request, "upgrade");
    if (!upgrade || (*upgrade != "websocket" && *upgrade != "WebSocket")) return std::nullopt;
    // Without a known token the upgrade is not taken over, and answer replies 401.
    return bearer_machine(request);
  }

  // Under `mutex`: a relay program may change it while requests come.
  std::function<void(const RecordedRequest&)> hook;

  FakeReply answer(const RecordedRequest& request) {
    std::function<void(const RecordedRequest&)> current_hook;
    {
      std::lock_guard lock(mutex);
      // Copied under the lock, so on_request may replace the hook while this call still runs the
      // old one.
      current_hook = hook;
    }
    // Called unlocked: a hook may call back into the relay.
    if (current_hook) current_hook(request);
    // Parsed before the lock is taken: an upload is megabytes, and the
    // relay's other callers (the bridge beside it, other connections)
    // need the lock meanwhile.
    const std::string path = request.target.substr(0, request.target.find('?'));
    // The query is cut off, so one route matches whatever parameters follow.
    const std::string route = request.method + " " + path;
    Result<json::Value> parsed = json::parse(request.body);
    // A body that is not JSON, such as a file's bytes, becomes a null value instead of an error;
    // file_route reads the raw body.
    const json::Value body = parsed.ok() ? std::move(*parsed) : json::Value();
    std::lock_guard lock(mutex);
    // Scripted replies come before the token check and change no state. Once a route's queue is
    // empty, the normal handling below takes over again.
    if (auto it = scripted.find(route); it != scripted.end() && !it->second.empty()) {
      FakeReply reply = std::move(it->second.front());
      it->second.pop_front();
      return reply;
    }
    if (route == "POST /v1/auth/challenge") return challenge(body);
    if (route == "POST /v1/auth/verify") return verify_challenge(body);
    if (route == "POST /v1/identities") return attest(body);
    if (route == "GET /v1/health") return json_reply(200, json::Value(json::Object{{"protocol", protocol}}));
    if (route == "GET /v1/blobs") return list_blobs(request);
    if (route == "GET /v1/machines") return list_machines(request);
    if (route == "GET /v1/sync") {
      // An upgrade with a valid token was taken over before this point, so what arrives here is an
      // ordinary GET or lacks a token.
      return authorized(request) ? error_reply(400, "not a WebSocket upgrade") : error_reply(401, "invalid token");
    }
    if (path.starts_with("/v1/machines/") && request.method == "DELETE") {
      return delete_machine(request, path.substr(std::string_view("/v1/machines/").size()));
    }
    if (path.starts_with("/v1/blobs/") && request.method == "DELETE") {
      return delete_blob(request, path.substr(std::string_view("/v1/blobs/").size()));
    }
    if (route == "PUT /v1/blobs") return store_blob(request, body);
    if (path.starts_with("/v1/groups/") && request.method == "DELETE") {
      return delete_group(request, path.substr(std::string_view("/v1/groups/").size()));
    }
    if (path.starts_with("/v1/files/")) return file_route(request, path.substr(std::string_view("/v1/files/").size()));
    if (route == "POST /v1/push") return push(request, body);
    if (route == "POST /v1/pair") return open_pairing(request);
    if (path.starts_with("/v1/pair/")) return pairing_call(request, path.substr(std::string_view("/v1/pair/").size()), body);
    if (route == "POST /v1/machines") {
      if (!authorized(request)) return error_reply(401, "invalid token");
      // Adds the machine or updates its box key; presence set earlier for it stays.
      machines[member_text(body, "machine_pubkey")].box_pubkey = member_text(body, "box_pubkey");
      machines_changed();
      return json_reply(200, json::Value(json::Object{}));
    }
    if (path.starts_with("/v1/groups/") && path.ends_with("/blobs") && request.method == "GET") {
      const std::string_view rest = std::string_view(path).substr(std::string_view("/v1/groups/").size());
      // Removes both ends of the path: "/v1/groups/g1/blobs" leaves "g1".
      return group_page(request, rest.substr(0, rest.size() - std::string_view("/blobs").size()));
    }
    return error_reply(404, "not found");
  }

  FakeReply challenge(const json::Value& body) {
    const std::string machine = member_text(body, "machine_pubkey");
    // Just a registered machine gets a challenge, so a test must register or attest it first.
    if (!machines.contains(machine)) return error_reply(404, "unknown machine");
    // A nonce set by the test is used up by this one challenge; later ones are random again.
    std::string nonce = next_nonce ? *std::exchange(next_nonce, std::nullopt) : encode_base64url(random_bytes(24));
    challenges[nonce] = machine;
    return json_reply(200, json::Value(json::Object{{"nonce", json::Value(nonce)}}));
  }

  FakeReply verify_challenge(const json::Value& body) {
    const std::string machine = member_text(body, "machine_pubkey");
    const std::string nonce = member_text(body, "nonce");
    const auto it = challenges.find(nonce);
    // A nonce counts just for the machine it was given to.
    if (it == challenges.end() || it->second != machine) return error_reply(401, "unknown challenge");
    // The signature covers the nonce's text as sent, not the bytes that the base64url stands for.
    if (!verify(machine, member_text(body, "signature"), nonce)) return error_reply(401, "bad signature");
    // Removed once answered, so one nonce yields one token.
    challenges.erase(it);
    std::string token = "token-" + std::to_string(++counter);
    issued[token] = machine;
    tokens.push_back(token);
    json::Object reply{{"token", json::Value(token)}};
    if (expires_at) reply = json::Object{{"expires_at", *expires_at}, {"token", json::Value(token)}};
    return json_reply(200, json::Value(std::move(reply)));
  }

  FakeReply attest(const json::Value& body) {
    const Base64UrlDecoded payload = decode_base64url(member_text(body, "payload"));
    if (!payload.ok()) return error_reply(400, "payload is not base64url");
    // The signature is checked over these decoded bytes, not over JSON written out again, which
    // could differ in spacing or member order.
    const std::string text(payload.bytes.begin(), payload.bytes.end());
    const Result<json::Value> attestation = json::parse(text);
    if (!attestation.ok()) return error_reply(400, "payload is not JSON");
    // The key comes from the attestation itself, so this proves that the holder of the named
    // identity key signed it. It must come before the machine is entered below.
    if (!verify(member_text(*attestation, "identity_pubkey"), member_text(body, "signature"), text)) {
      return error_reply(403, "bad attestation");
    }
    const json::Value* machine = attestation->find("machine");
    if (!machine) return error_reply(400, "no machine");
    machines[member_text(*machine, "machine_pubkey")].box_pubkey = member_text(*machine, "box_pubkey");
    attestations.push_back(text);
    machines_changed();
    return json_reply(200, json::Value(json::Object{}));
  }

  FakeReply open_pairing(const RecordedRequest& request) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    // A code set by the test serves for one pairing; otherwise one is made from the shared
    // counter.
    std::string code = next_pair_code ? *std::exchange(next_pair_code, std::nullopt)
                                      : "pair-" + std::to_string(++counter);
    // The lookup alone creates the pairing, with neither side's post in it yet.
    pairings[code];
    return json_reply(200, json::Value(json::Object{{"nonce", json::Value(code)}}));
  }

  // /v1/pair/{code}/request and /reply (POST by the side that writes, GET
  // by the other), DELETE /v1/pair/{code}. Only the offering side's calls
  // carry a token.
  FakeReply pairing_call(const RecordedRequest& request, std::string_view rest, const json::Value& body) {
    // "pair-3/request" gives the code "pair-3" and the side "request". A path without a slash, as
    // DELETE uses, leaves the side empty.
    const std::size_t slash = rest.find('/');
    const std::string code(rest.substr(0, slash));
    const std::string_view which = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const auto found = pairings.find(code);
    const bool offering = (request.method == "GET" && which == "request") ||
                          (request.method == "POST" && which == "reply") || request.method == "DELETE";
    // Checked before the code is looked up, so the offering side without a token gets 401 even for
    // an unknown code.
    if (offering && !authorized(request)) return error_reply(401, "invalid token");
    if (found == pairings.end()) return error_reply(404, "unknown pairing");
    Pairing& pairing = found->second;
    if (request.method == "DELETE" && which.empty()) {
      pairings.erase(found);
      return FakeReply::with_body(204, "");
    }
    // Points at the stored half that the path names, so posting and reading below share their code
    // for both sides.
    std::optional<json::Value>* slot = which == "request" ? &pairing.request
                                       : which == "reply" ? &pairing.reply
                                                          : nullptr;
    if (slot == nullptr) return error_reply(404, "not found");
    if (request.method == "POST") {
      // The first post stands; a second one is refused and leaves it unchanged.
      if (*slot) return error_reply(409, "already posted");
      *slot = body;
      return json_reply(200, json::Value(json::Object{}));
    }
    // Until the other side has posted, the answer is an empty object with status 200, which a
    // polling client can tell from the 404 of an unknown code.
    if (request.method == "GET") return json_reply(200, *slot ? **slot : json::Value(json::Object{}));
    return error_reply(404, "not found");
  }

  bool authorized(const RecordedRequest& request) const {
    const std::optional<std::string> header = header_value(request, "authorization");
    return header && header->starts_with("Bearer ") && issued.contains(header->substr(7));
  }

  FakeReply list_machines(const RecordedRequest& request) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    json::Array listed;
    for (const auto& [key, machine] : machines) {
      json::Object entry{{"box_pubkey", json::Value(machine.box_pubkey)}, {"machine_pubkey", json::Value(key)}};
      // Presence members are left out unless the test set them, so a reply without them can be
      // tested too.
      if (machine.presence.online) entry.set("online", *machine.presence.online);
      if (machine.presence.last_seen) entry.set("last_seen", *machine.presence.last_seen);
      if (machine.presence.created_at) entry.set("created_at", *machine.presence.created_at);
      listed.push_back(json::Value(std::move(entry)));
    }
    json::Object reply{{"machines", json::Value(std::move(listed))}};
    // Like presence, the relay's own time appears just when a test has set it.
    if (relay_now) reply.set("now", *relay_now);
    return json_reply(200, json::Value(std::move(reply)));
  }

  FakeReply delete_machine(const RecordedRequest& request, std::string_view key) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    if (machines.erase(std::string(key)) == 0) return error_reply(404, "unknown machine");
    // Sent just when a machine was really removed; the unknown case has returned already.
    machines_changed();
    return FakeReply::with_body(204, "");
  }

  FakeReply delete_blob(const RecordedRequest& request, std::string_view id) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    const auto held = std::find_if(blobs.begin(), blobs.end(), [&](const roster::BlobIn& b) { return b.id == id; });
    if (held == blobs.end()) return error_reply(404, "blob not found");
    blobs.erase(held);
    // Lists blobs removed by a DELETE request; those replaced in a slot or taken by a test are not
    // in it.
    deleted_blobs.emplace_back(id);
    return FakeReply::with_body(204, "");
  }

  // `uploader`: the machine that put it, whose sessions get no notice.
  void keep_blob(roster::BlobIn blob, std::optional<std::string> group, const std::string& uploader = {}) {
    // Overwrites whatever number the blob came with, so `blobs` stays in rising order, which the
    // paging in list_blobs relies on.
    blob.seq = ++last_seq;
    if (group) blob_groups[blob.id] = std::move(*group);
    std::vector<std::string> to;
    // The list stays empty for a blob without a recipient.
    if (blob.recipient_machine_pubkey) to.push_back(*blob.recipient_machine_pubkey);
    sync.notify("blobs", to, uploader);
    blobs.push_back(std::move(blob));
  }

  bool holds(const std::string& id) const {
    return std::any_of(blobs.begin(), blobs.end(), [&](const roster::BlobIn& b) { return b.id == id; });
  }

  FakeReply store_blob(const RecordedRequest& request, const json::Value& body) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    const json::Value* recipient = body.find("recipient_machine_pubkey");
    // The recipient must be present even when there is none: null is accepted, a missing member is
    // a 400.
    if (member_text(body, "id").empty() || member_text(body, "kind").empty() || !body.find("ciphertext") ||
        !body.find("ciphertext")->is_string() || !recipient || !(recipient->is_null() || recipient->is_string())) {
      return error_reply(400, "bad blob");
    }
    // The sequence number is left at 0 because keep_blob assigns it. The creation time rises with
    // it: after last_seq 4 the blob gets 1700000005.
    roster::BlobIn blob{member_text(body, "id"), member_text(body, "kind"), std::nullopt, 0,
                        member_text(body, "ciphertext"), 1700000000 + last_seq + 1};
    if (recipient->is_string()) blob.recipient_machine_pubkey = recipient->as_string();
    std::optional<std::string> group;
    if (const json::Value* g = body.find("group"); g && g->is_string()) group = g->as_string();
    if (const json::Value* slot = body.find("slot"); slot && slot->is_string()) {
      const json::Value* keep_first = body.find("keep_first");
      const auto held = slots.find(slot->as_string());
      // A slot whose blob was deleted or taken counts as free, so even a keep_first upload is
      // stored then.
      if (held != slots.end() && holds(held->second)) {
        // Reported as success although nothing is stored: no number is used and no notice is sent.
        if (keep_first && keep_first->is_bool() && keep_first->as_bool()) return FakeReply::with_body(200, "{}");
        // A slot holds one blob in the listing, so the earlier one leaves it; the group's history
        // keeps its copy.
        std::erase_if(blobs, [&](const roster::BlobIn& b) { return b.id == held->second; });
      }
      slots[slot->as_string()] = blob.id;
    }
    if (const json::Value* slot = body.find("slot"); group && slot && slot->is_string()) {
      roster::BlobIn kept = blob;
      // The number keep_blob is about to assign, so the copy in the group and the listed blob
      // agree. This must run before keep_blob, which raises last_seq and takes the blob over.
      kept.seq = last_seq + 1;
      add_to_group_slot(*group, slot->as_string(), kept);
    }
    keep_blob(std::move(blob), std::move(group), bearer_machine(request).value_or(""));
    return FakeReply::with_body(200, "{}");
  }

  FakeReply delete_group(const RecordedRequest& request, std::string_view name) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    // Finds the blobs by the group they were stored with; files put under the group stay.
    std::erase_if(blobs, [&](const roster::BlobIn& b) {
      const auto it = blob_groups.find(b.id);
      return it != blob_groups.end() && it->second == name;
    });
    groups.erase(std::string(name));
    // Forgotten together with the group's slots, because add_to_group_slot expects a known place
    // to have its entry. A slot used again later gets a new, higher place.
    std::erase_if(group_slot_places, [&](const auto& entry) { return entry.first.first == name; });
    deleted_groups.emplace_back(name);
    return FakeReply::with_body(204, "");
  }

  // The members must match those of append_blob, which writes the same form straight to text for
  // listings.
  static json::Value blob_value(const roster::BlobIn& blob) {
    return json::Value(json::Object{
        {"ciphertext", json::Value(blob.ciphertext)},
        {"created_at", json::Value(static_cast<long long>(blob.created_at))},
        {"id", json::Value(blob.id)},
        {"kind", json::Value(blob.kind)},
        {"recipient_machine_pubkey",
         blob.recipient_machine_pubkey ? json::Value(*blob.recipient_machine_pubkey) : json::Value()},
        {"seq", json::Value(static_cast<long long>(blob.seq))}});
  }

  void add_to_group_slot(const std::string& group, const std::string& slot, const roster::BlobIn& blob) {
    const auto key = std::make_pair(group, slot);
    std::vector<roster::GroupSlot>& slots = groups[group];
    auto place = group_slot_places.find(key);
    if (place == group_slot_places.end()) {
      // Places count across all groups from 1: two slots of one group may get 1 and 2, and the
      // first slot of another group 3.
      place = group_slot_places.emplace(key, ++next_place).first;
      slots.push_back(roster::GroupSlot{place->second, {}});
    }
    // The entry is there: either it was just added, or its place was recorded when it was, and
    // delete_group removes both.
    const auto held = std::find_if(slots.begin(), slots.end(),
                                   [&](const roster::GroupSlot& s) { return s.place == place->second; });
    held->blobs.push_back(blob);
  }

  // Pages backwards through a group's history: the newest slots below `before`, listed oldest
  // first.
  FakeReply group_page(const RecordedRequest& request, std::string_view group) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    const auto query = query_of(request.target);
    const std::size_t limit = query.contains("limit") ? std::stoull(query.at("limit")) : 100;
    std::vector<roster::GroupSlot> older;
    // Works on a copy, so sorting and trimming leave the stored group alone; an unknown group
    // gives an empty page.
    if (const auto found = groups.find(std::string(group)); found != groups.end()) older = found->second;
    std::sort(older.begin(), older.end(), [](const auto& a, const auto& b) { return a.place < b.place; });
    if (query.contains("before")) {
      const std::int64_t before = std::stoll(query.at("before"));
      std::erase_if(older, [&](const roster::GroupSlot& s) { return s.place >= before; });
    }
    // With places 1 to 5, before 5 and limit 2, four remain and first is 2, so places 3 and 4 are
    // sent with has_more true. Asking before 3 then sends 1 and 2, first is 0 and has_more is
    // false.
    const std::size_t first = older.size() > limit ? older.size() - limit : 0;
    json::Array slots;
    for (std::size_t i = first; i < older.size(); ++i) {
      json::Array blobs;
      for (const roster::BlobIn& blob : older[i].blobs) blobs.push_back(blob_value(blob));
      slots.push_back(json::Value(json::Object{{"blobs", json::Value(std::move(blobs))},
                                               {"place", json::Value(static_cast<long long>(older[i].place))}}));
    }
    return json_reply(200, json::Value(json::Object{{"has_more", json::Value(first > 0)},
                                                    {"slots", json::Value(std::move(slots))}}));
  }

  FakeReply push(const RecordedRequest& request, const json::Value& body) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    const std::string ciphertext = member_text(body, "ciphertext");
    // An empty text also stands for a missing or non-string member, so all three are refused.
    if (ciphertext.empty()) return error_reply(400, "ciphertext required");
    pushes.push_back(ciphertext);
    return json_reply(200, json::Value(json::Object{{"queued", json::Value(1)}}));
  }

  FakeReply file_route(const RecordedRequest& request, std::string_view id) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    if (request.method == "PUT") {
      const auto query = query_of(request.target);
      std::optional<std::string> group;
      if (query.contains("group")) group = query.at("group");
      // A second upload under the same id replaces both the bytes and the group.
      files[std::string(id)] = StoredFile{request.body, std::move(group)};
      return FakeReply::with_body(200, "{}");
    }
    if (request.method != "GET") return error_reply(405, "method not allowed");
    const auto it = files.find(std::string(id));
    if (it == files.end()) return error_reply(404, "file not found");
    return FakeReply::with_body(200, it->second.bytes, {{"content-type", "application/octet-stream"}});
  }

  // Lists the blobs after `since` that the asking machine may see, optionally limited by kind and
  // count.
  FakeReply list_blobs(const RecordedRequest& request) {
    if (!authorized(request)) return error_reply(401, "invalid token");
    const auto query = query_of(request.target);
    const std::int64_t since = query.contains("since") ? std::stoll(query.at("since")) : 0;
    std::set<std::string> kinds;
    if (query.contains("kinds")) {
      std::string_view rest = query.at("kinds");
      while (true) {
        const std::size_t comma = rest.find(',');
        // A list without a comma is one kind: the search gives npos and the whole rest is taken.
        kinds.insert(std::string(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    }
    // The relay's latest sequence number for this machine, whatever the
    // page holds.
    const std::int64_t seq = std::max({since, head_seq, last_seq});
    // A blob sealed to one machine is listed to that machine only.
    const std::optional<std::string> asker = bearer_machine(request);
    const std::optional<std::size_t> limit =
        query.contains("limit") ? std::optional<std::size_t>(std::stoull(query.at("limit"))) : std::nullopt;
    // Written straight, as blob_value's members in their order: a listing
    // of a tunnel's chunks is megabytes, which a value and its writing
    // copied twice more while every other caller waited for the lock.
    std::string text = "{\"blobs\":[";
    std::size_t listed = 0;
    for (const roster::BlobIn& blob : blobs) {
      // `since` itself is excluded, so passing the last number seen does not repeat that blob. No
      // kinds means no filter.
      if (blob.seq <= since || (!kinds.empty() && !kinds.contains(blob.kind))) continue;
      if (blob.recipient_machine_pubkey && blob.recipient_machine_pubkey != asker) continue;
      // Counts listed blobs, not skipped ones. With blobs 1 to 5, since 2 and a page size of 2,
      // the page holds 3 and 4 while seq still says 5.
      if (blob_page_size && listed >= *blob_page_size) break;
      if (limit && listed >= *limit) break;
      if (listed++ > 0) text += ',';
      append_blob(text, blob);
    }
    text += "],\"seq\":" + std::to_string(seq) + "}";
    return FakeReply::with_body(200, std::move(text), {{"content-type", "application/json"}});
  }

  static void append_blob(std::string& out, const roster::BlobIn& blob) {
    out += "{\"ciphertext\":";
    // Strings go through the JSON writer for quoting and escapes; the numbers need neither.
    json::write_json_string(out, blob.ciphertext);
    out += ",\"created_at\":" + std::to_string(blob.created_at) + ",\"id\":";
    json::write_json_string(out, blob.id);
    out += ",\"kind\":";
    json::write_json_string(out, blob.kind);
    out += ",\"recipient_machine_pubkey\":";
    if (blob.recipient_machine_pubkey) {
      json::write_json_string(out, *blob.recipient_machine_pubkey);
    } else {
      out += "null";
    }
    out += ",\"seq\":" + std::to_string(blob.seq) + "}";
  }
};

// Each handler holds its own share of the state, so it stays alive as long as the server can still
// call one. The first takeover handler decides whether to take a connection, the second serves it.
FakeRelay::FakeRelay()
    : state_(std::make_shared<State>()),
      server_(std::make_unique<FakeProviderServer>(
          [state = state_](const RecordedRequest& request) { return state->answer(request); },
          FakeProviderServer::Takeover{
              [state = state_](const RecordedRequest& request) { return state->sync_upgrade(request).has_value(); },
              [state = state_](std::shared_ptr<boost::asio::ip::tcp::socket> socket,
                               RecordedRequest request) -> boost::asio::awaitable<void> {
                // Asked again because the first handler passes on just yes or no; should a reply
                // have been scripted in between, the name is empty.
                const std::string machine = state->sync_upgrade(request).value_or("");
                co_await state->sync.serve(std::move(socket), std::move(request), machine);
              }})) {}

// Applies from the next request on; one already being answered may still run the earlier hook.
void FakeRelay::on_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

FakeSyncSockets& FakeRelay::sync_sockets() { return state_->sync; }

// Gives a working token without a challenge. The machine need not be registered, and the token
// does not appear in tokens().
std::string FakeRelay::issue_token(const std::string& machine_pubkey) {
  std::lock_guard lock(state_->mutex);
  std::string token = "token-" + std::to_string(++state_->counter);
  state_->issued[token] = machine_pubkey;
  return token;
}

bool FakeRelay::wait_for_requests(std::size_t count) const { return server_->wait_for_requests(count); }

FakeRelay::~FakeRelay() = default;

std::string FakeRelay::url() const { return server_->url(); }

std::uint16_t FakeRelay::port() const { return server_->port(); }

void FakeRelay::open_pairing(std::string code) {
  std::lock_guard lock(state_->mutex);
  // An existing pairing under this code keeps what was posted.
  state_->pairings[std::move(code)];
}

void FakeRelay::set_next_pair_code(std::string code) {
  std::lock_guard lock(state_->mutex);
  state_->next_pair_code = std::move(code);
}

bool FakeRelay::has_pairing(const std::string& code) const {
  std::lock_guard lock(state_->mutex);
  return state_->pairings.contains(code);
}

void FakeRelay::post_pair_request(const std::string& code, json::Value body) {
  std::lock_guard lock(state_->mutex);
  // Unlike a post over HTTP, this creates an unknown pairing and replaces an earlier request.
  state_->pairings[code].request = std::move(body);
}

void FakeRelay::post_pair_reply(const std::string& code, json::Value body) {
  std::lock_guard lock(state_->mutex);
  state_->pairings[code].reply = std::move(body);
}

std::optional<json::Value> FakeRelay::pair_request(const std::string& code) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->pairings.find(code);
  // An unknown code and a pairing without a request both give no value; has_pairing tells them
  // apart.
  return found == state_->pairings.end() ? std::nullopt : found->second.request;
}

std::optional<json::Value> FakeRelay::pair_reply(const std::string& code) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->pairings.find(code);
  return found == state_->pairings.end() ? std::nullopt : found->second.reply;
}

void FakeRelay::script(std::string route, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  // Appended, so several replies for a route are given out in the order scripted, one per request.
  state_->scripted[std::move(route)].push_back(std::move(reply));
}

void FakeRelay::register_machine(std::string machine_pubkey, std::string box_pubkey) {
  std::lock_guard lock(state_->mutex);
  state_->machines[std::move(machine_pubkey)].box_pubkey = std::move(box_pubkey);
  state_->machines_changed();
}

void FakeRelay::set_presence(const std::string& machine_pubkey, Presence presence) {
  std::lock_guard lock(state_->mutex);
  // Presence for an unknown machine also enters that machine, with an empty box key.
  state_->machines[machine_pubkey].presence = std::move(presence);
  state_->machines_changed();
}

void FakeRelay::forget_machine(const std::string& machine_pubkey) {
  std::lock_guard lock(state_->mutex);
  // Tokens issued to the machine stay valid; a new challenge for it is answered with 404.
  state_->machines.erase(machine_pubkey);
  state_->machines_changed();
}

void FakeRelay::set_relay_now(std::optional<json::Value> now) {
  std::lock_guard lock(state_->mutex);
  state_->relay_now = std::move(now);
}

std::vector<std::string> FakeRelay::deleted_blobs() const {
  std::lock_guard lock(state_->mutex);
  return state_->deleted_blobs;
}

bool FakeRelay::knows_machine(const std::string& machine_pubkey) const {
  std::lock_guard lock(state_->mutex);
  return state_->machines.contains(machine_pubkey);
}

void FakeRelay::set_next_nonce(std::string nonce) {
  std::lock_guard lock(state_->mutex);
  state_->next_nonce = std::move(nonce);
}

void FakeRelay::set_token_expiry(std::optional<json::Value> expires_at) {
  std::lock_guard lock(state_->mutex);
  state_->expires_at = std::move(expires_at);
}

void FakeRelay::put_blob(std::string kind, std::string ciphertext, std::optional<std::string> recipient) {
  std::lock_guard lock(state_->mutex);
  // The next number is worked out here for the id and the time; keep_blob then assigns the same
  // one. After last_seq 6 the blob is "blob-7".
  const std::int64_t seq = state_->last_seq + 1;
  state_->keep_blob(roster::BlobIn{"blob-" + std::to_string(seq), std::move(kind), std::move(recipient), seq,
                                   std::move(ciphertext), 1700000000 + seq},
                    std::nullopt);
}

void FakeRelay::put_blob_in(roster::BlobIn blob) {
  std::lock_guard lock(state_->mutex);
  // The blob's own id and time are kept, but its sequence number is replaced.
  state_->keep_blob(std::move(blob), std::nullopt);
}

void FakeRelay::put_blob_from(const std::string& uploader, roster::BlobIn blob) {
  std::lock_guard lock(state_->mutex);
  state_->keep_blob(std::move(blob), std::nullopt, uploader);
}

void FakeRelay::put_file(const std::string& id, StoredFile file) {
  std::lock_guard lock(state_->mutex);
  state_->files[id] = std::move(file);
}

void FakeRelay::set_blob_page_size(std::size_t size) {
  std::lock_guard lock(state_->mutex);
  // Applies together with the request's own limit; the smaller one ends the page.
  state_->blob_page_size = size;
}

void FakeRelay::set_head_seq(std::int64_t seq) {
  std::lock_guard lock(state_->mutex);
  state_->head_seq = seq;
}

void FakeRelay::add_group_slot(const std::string& group, roster::GroupSlot slot) {
  std::lock_guard lock(state_->mutex);
  // Keeps places given out later above this one: after a slot at place 10 the next new slot gets
  // 11. Uploads do not join the slot added here, since its place is not recorded under a name.
  state_->next_place = std::max(state_->next_place, slot.place);
  state_->groups[group].push_back(std::move(slot));
}

std::vector<roster::GroupSlot> FakeRelay::group_slots(const std::string& group) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->groups.find(group);
  // Slots come in the order they were added, while group_page sorts its copy by place.
  return found == state_->groups.end() ? std::vector<roster::GroupSlot>{} : found->second;
}

std::size_t FakeRelay::connection_count() const { return server_->connections_accepted(); }

std::vector<std::string> FakeRelay::deleted_groups() const {
  std::lock_guard lock(state_->mutex);
  return state_->deleted_groups;
}

std::optional<FakeRelay::StoredFile> FakeRelay::file(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->files.find(id);
  return it == state_->files.end() ? std::nullopt : std::optional<StoredFile>(it->second);
}

std::optional<std::string> FakeRelay::group_of(const std::string& blob_id) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->blob_groups.find(blob_id);
  return it == state_->blob_groups.end() ? std::nullopt : std::optional<std::string>(it->second);
}

std::vector<roster::BlobIn> FakeRelay::blobs() const {
  std::lock_guard lock(state_->mutex);
  return state_->blobs;
}

std::vector<roster::BlobIn> FakeRelay::take_blobs_for(const std::string& machine) {
  std::lock_guard lock(state_->mutex);
  std::vector<roster::BlobIn> taken;
  // Takes just blobs addressed to this machine; those without a recipient stay. They do not count
  // as deleted, and a second call returns what arrived since.
  std::erase_if(state_->blobs, [&](roster::BlobIn& blob) {
    if (blob.recipient_machine_pubkey != machine) return false;
    taken.push_back(std::move(blob));
    return true;
  });
  return taken;
}

void FakeRelay::set_protocol(json::Value protocol) {
  std::lock_guard lock(state_->mutex);
  state_->protocol = std::move(protocol);
}

std::vector<std::string> FakeRelay::attestations() const {
  std::lock_guard lock(state_->mutex);
  return state_->attestations;
}

std::vector<std::string> FakeRelay::pushes() const {
  std::lock_guard lock(state_->mutex);
  return state_->pushes;
}

std::vector<std::string> FakeRelay::tokens() const {
  std::lock_guard lock(state_->mutex);
  return state_->tokens;
}

std::vector<RecordedRequest> FakeRelay::requests() const { return server_->requests(); }

std::size_t FakeRelay::request_count() const { return server_->request_count(); }

// Header names are compared without regard to case, as HTTP requires, and the first match wins
// when a name is repeated.
std::optional<std::string> header_value(const RecordedRequest& request, std::string_view name) {
  for (const http::HeaderLine& line : request.headers) {
    if (text::equal_ignoring_ascii_case(line.name, name)) {
      return line.value;
    }
  }
  return std::nullopt;
}

}  // namespace zelto::testing
