/*
 * Turns the two pairing records into sealed bytes and back, and makes and checks the code that
 * authenticates the reply. Requests and replies are written as JSON and sealed to the recipient's
 * public key; opening reverses this with the matching secret. For a reply, the offering side
 * derives a key with pair_reply_auth_key, sets `auth` from pair_reply_auth and then seals.
 * Unsealing does not check `auth`: the receiver has to derive the same key and call
 * pair_reply_auth_matches itself.
 */
#include "runner/src/devices/pairing/pair_records.hpp"

#include <sodium.h>

#include <array>

#include "base/src/base/base64.hpp"
#include "base/src/base/random.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/keys/hkdf.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"

namespace zelto::pairing {
namespace {

Result<SealedBytes> seal_text(std::string_view recipient, const std::string& json) {
  return sealing::seal_to_key(recipient, keys::text_bytes(json));
}

std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> reply_mac(const keys::SecretKey& key, const PairReply& reply) {
  // `auth` is cleared on a copy, so the maker, who has not set it yet, and the checker, who has
  // received it, hash the same bytes. Any change to the JSON's member order or spacing changes the
  // result.
  PairReply unsigned_reply = reply;
  unsigned_reply.auth.reset();
  const std::string json = serialize_pair_reply(unsigned_reply);
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.bytes().size());
  crypto_auth_hmacsha256_update(&state, keys::text_bytes(json).data(), json.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  sodium_memzero(&state, sizeof state);
  return mac;
}

}  // namespace

std::string serialize_pair_reply(const PairReply& reply) {
  std::string out = json::to_json(reply);
  if (reply.auth) {
    // Reopens the object by dropping its closing brace: {…,"relay_url":"r"} becomes
    // {…,"relay_url":"r","auth":"x"}. The comma is right because the four members are there before
    // it.
    out.pop_back();
    out += ",\"auth\":";
    out += json::write_compact(json::Value(*reply.auth));
    out += '}';
  }
  return out;
}

Result<PairReply> read_pair_reply_json(std::string_view text) {
  auto reply = json::from_json<PairReply>(text);
  if (!reply.ok()) return reply;
  const auto parsed = json::parse(text);
  // A second pass, since the field table does not know `auth`. A missing or non-text value leaves
  // it empty, which pair_reply_auth_matches answers with false.
  if (parsed.ok()) {
    if (const json::Value* auth = parsed->find("auth"); auth != nullptr && auth->is_string()) {
      reply->auth = auth->as_string();
    }
  }
  return reply;
}

Result<SealedBytes> seal_pair_request(std::string_view ek, const roster::PairRequest& request) {
  std::string json;
  json.reserve(128);
  roster::write_pair_request_json(json, request);
  return seal_text(ek, json);
}

Result<roster::PairRequest> unseal_pair_request(const keys::SecretKey& pairing_secret,
                                                std::span<const std::uint8_t> sealed) {
  auto opened = sealing::unseal_with_key(pairing_secret, sealed);
  if (!opened.ok()) return opened.error();
  return roster::read_pair_request_json(keys::bytes_text(*opened));
}

Result<SealedBytes> seal_pair_reply(std::string_view box_pubkey, const PairReply& reply) {
  std::string json = serialize_pair_reply(reply);
  auto sealed = seal_text(box_pubkey, json);
  // The reply carries the account key: no copy of it outlives the sealing.
  keys::wipe_bytes(json);
  return sealed;
}

Result<PairReply> unseal_pair_reply(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed) {
  auto opened = sealing::unseal_with_key(keys, sealed);
  if (!opened.ok()) return opened.error();
  auto reply = read_pair_reply_json(keys::bytes_text(*opened));
  // The reply has been read into its own strings by now, so the plaintext can be wiped whether or
  // not it parsed.
  keys::wipe_bytes(*opened);
  return reply;
}

Result<keys::SecretKey> pair_reply_auth_key(const keys::SecretKey& own_secret, const keys::PublicKey& peer) {
  ensure_sodium();
  keys::SecretKey shared;
  // crypto_scalarmult clamps the scalar and refuses an all-zero result.
  if (crypto_scalarmult(shared.writable().data(), own_secret.data(), peer.data()) != 0) {
    return Error(std::string(weak_shared_key_text));
  }
  // The raw shared secret is not used as the key itself; the label binds the derived key to this
  // one purpose, so both sides must pass the same label.
  return keys::derive_key_hkdf(shared.bytes(), reply_auth_label);
}

std::string pair_reply_auth(const keys::SecretKey& key, const PairReply& reply) {
  return encode_base64url(reply_mac(key, reply));
}

bool pair_reply_auth_matches(const keys::SecretKey& key, const PairReply& reply) {
  if (!reply.auth) return false;
  const std::string expected = pair_reply_auth(key, reply);
  // The lengths are compared first because sodium_memcmp reads the same number of bytes from both
  // sides. A 32-byte HMAC gives 43 characters without padding.
  return expected.size() == reply.auth->size() &&
         sodium_memcmp(expected.data(), reply.auth->data(), expected.size()) == 0;
}

}  // namespace zelto::pairing
