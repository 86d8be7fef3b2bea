/*
 * Gets a bearer token for the relay, from the cache in RelayClientState or by a sign-in of two
 * POST requests. relay_access_token looks in the cache first and falls back to sign_in_to_relay,
 * which asks for a nonce, signs it and trades the signature for a token. The new token is stored
 * in the state for later calls. A sign-in returns at its first error, so the cache is written only
 * after a complete one.
 */
#include "runner/src/devices/relay/relay_sign_in.hpp"

#include <algorithm>

#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_url_rule.hpp"

namespace zelto::relay {
namespace {

RelayCall post_json(std::string url, json::Object members) {
  RelayCall call;
  call.method = "POST";
  call.url = std::move(url);
  call.body = relay_json_body(std::move(members));
  return call;
}

// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> signed_integer(const json::Value* value) {
  if (!value) return std::nullopt;
  return value->as_i64();
}

}  // namespace

// Both length bounds are inclusive, so an empty nonce fails before its characters are looked at.
// The spelled-out ranges do not depend on the locale as std::isalnum does; "+", "/" and "="
// padding fail.
bool is_well_formed_nonce(std::string_view nonce) {
  if (nonce.size() < min_nonce_length || nonce.size() > max_nonce_length) return false;
  return std::all_of(nonce.begin(), nonce.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

Task<RelayResult<std::string>> sign_in_to_relay(const RelayClientState& state, std::string relay,
                                                keys::MachineKeys keys) {
  if (RelayStatus allowed = check_secret_url(relay, state.plain_http_allowed()); !allowed.ok()) {
    co_return std::move(allowed).error();
  }
  const std::string machine = keys.signing_public_key_text();
  RelayCall challenge = post_json(relay + "/v1/auth/challenge", json::Object{{"machine_pubkey", json::Value(machine)}});
  auto challenged = co_await send_relay_call(state, std::move(challenge));
  if (!challenged.ok()) co_return std::move(challenged).error();
  const json::Value* nonce = challenged->find("nonce");
  if (!nonce || !nonce->is_string()) co_return relay_error(std::string(no_nonce_text));

  // A reference into the challenge's reply, which stays alive to the end of the coroutine; the
  // same characters are checked, signed and sent back.
  const std::string& nonce_text = nonce->as_string();
  if (!is_well_formed_nonce(nonce_text)) co_return relay_error(std::string(bad_nonce_text));
  RelayCall verify = post_json(relay + "/v1/auth/verify",
                               json::Object{{"machine_pubkey", json::Value(machine)},
                                            {"nonce", json::Value(nonce_text)},
                                            {"signature", json::Value(keys.sign_to_base64url(nonce_text))}});
  auto verified = co_await send_relay_call(state, std::move(verify));
  if (!verified.ok()) co_return std::move(verified).error();
  const json::Value* token = verified->find("token");
  if (!token || !token->is_string()) co_return relay_error(std::string(no_token_text));

  // A missing expires_at and one that is no signed 64-bit integer both take the default: at time
  // 1000 the token gets an expiry of 1600.
  const std::optional<std::int64_t> expires_at = signed_integer(verified->find("expires_at"));
  RelayToken fresh{token->as_string(), expires_at ? *expires_at
                                                  : state.read_unix_time_secs() + default_token_lifetime_secs};
  state.store_token(fresh);
  co_return std::move(fresh.token);
}

Task<RelayResult<std::string>> relay_access_token(const RelayClientState& state, std::string relay,
                                                  keys::MachineKeys keys) {
  if (std::optional<RelayToken> cached = state.cached_token()) {
    // Compared without overflow: an expiry near the lowest value is stale.
    const std::int64_t now = state.read_unix_time_secs();
    // The order of the tests matters: the first keeps the subtraction in the second from signed
    // overflow, which is undefined. With an expiry of 1600 the token is used up to 1539 and
    // renewed from 1540.
    if (cached->expires_at >= INT64_MIN + token_renewal_margin_secs &&
        now < cached->expires_at - token_renewal_margin_secs) {
      co_return std::move(cached->token);
    }
  }
  co_return co_await sign_in_to_relay(state, std::move(relay), std::move(keys));
}

}  // namespace zelto::relay
