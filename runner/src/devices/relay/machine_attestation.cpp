/*
 * Builds the statement that ties a machine's two public keys to an identity and posts it to the
 * relay. The time comes from the client state's clock; the text is built once, then both encoded
 * and signed, and sent in a single request.
 */
#include "runner/src/devices/relay/machine_attestation.hpp"

#include "base/src/base/base64.hpp"
#include "runner/src/devices/relay/relay_call.hpp"

namespace zelto::relay {

std::string machine_attestation_text(const keys::IdentityKeys& identity, std::string_view machine_pubkey,
                                     std::string_view box_pubkey, std::int64_t ts) {
  // Members are listed in byte order, here and in the outer object; a new one belongs in its
  // sorted place, as this text is what gets signed.
  json::Object machine{{"box_pubkey", json::Value(box_pubkey)}, {"machine_pubkey", json::Value(machine_pubkey)}};
  return relay_json_body(json::Object{{"content_pubkey", json::Value(identity.box_public_key_text())},
                                      {"identity_pubkey", json::Value(identity.signing_public_key_text())},
                                      {"machine", json::Value(std::move(machine))},
                                      {"ts", json::Value(static_cast<long long>(ts))}});
}

Task<RelayStatus> post_machine_attestation(const RelayClientState& state, std::string relay,
                                           keys::IdentityKeys identity, std::string machine_pubkey,
                                           std::string box_pubkey) {
  // Written once: the signature covers exactly the bytes `payload` carries.
  const std::string text = machine_attestation_text(identity, machine_pubkey, box_pubkey, state.read_unix_time_secs());
  RelayCall call;
  call.method = "POST";
  call.url = relay + "/v1/identities";
  call.body = relay_json_body(json::Object{{"payload", json::Value(encode_base64url(keys::text_bytes(text)))},
                                           {"signature", json::Value(identity.sign_to_base64url(text))}});
  auto reply = co_await send_relay_call(state, std::move(call));
  // There is no retry here: the relay's error goes back to the caller, who decides whether to
  // attest again with a new time.
  if (!reply.ok()) co_return std::move(reply).error();
  co_return std::monostate{};
}

}  // namespace zelto::relay
