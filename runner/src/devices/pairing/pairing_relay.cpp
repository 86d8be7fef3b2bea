/*
 * Builds the relay paths and the JSON body for sealed pairing records, and reads such a record
 * back out of an answer.
 */
#include "runner/src/devices/pairing/pairing_relay.hpp"

#include "base/src/base/base64.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/state/keys/key_text.hpp"

namespace zelto::pairing {

relay::RelayResult<std::string> pair_url(std::string_view relay, std::string_view code, std::string_view suffix) {
  auto segment = relay::relay_path_segment(code);
  if (!segment.ok()) return std::move(segment).error();
  std::string url(relay);
  url += "/v1/pair/";
  url += *segment;
  url += suffix;
  return url;
}

Result<std::optional<SealedBytes>> posted_ciphertext(const json::Value& answer) {
  const json::Value* ciphertext = answer.find("ciphertext");
  // An empty optional is a success, not an error: it tells a poller to keep waiting, while a text
  // that does not decode ends its wait.
  if (ciphertext == nullptr || !ciphertext->is_string()) return std::optional<SealedBytes>();
  auto bytes = keys::decode_base64url_bytes(ciphertext->as_string());
  if (!bytes.ok()) return Error("bad ciphertext: " + bytes.error().message());
  return std::optional<SealedBytes>(std::move(*bytes));
}

std::string ciphertext_body(const SealedBytes& sealed) {
  // The counterpart of posted_ciphertext, so the member name and the encoding must stay the same
  // in both.
  return relay::relay_json_body(json::Object{{"ciphertext", encode_base64url(sealed)}});
}

}  // namespace zelto::pairing
