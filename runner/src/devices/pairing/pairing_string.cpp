/*
 * Writes and reads the one-line pairing text. The writer percent-encodes each value so that an '&'
 * or '=' inside it is not taken for a separator. The reader splits on the separators first and
 * decodes afterwards, which brings such values back whole.
 */
#include "runner/src/devices/pairing/pairing_string.hpp"

#include <optional>

#include "base/src/http/query_values.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::pairing {

std::string build_pairing_string(std::string_view relay, std::string_view id, std::string_view ek,
                                 std::string_view n) {
  std::string out = "zelto://pair?relay=";
  out += http::percent_encode_component(relay);
  out += "&id=";
  out += http::percent_encode_component(id);
  out += "&ek=";
  out += http::percent_encode_component(ek);
  out += "&n=";
  out += http::percent_encode_component(n);
  out += "&v=";
  out += authenticated_reply_version;
  return out;
}

Result<PairingString> parse_pairing_string(std::string_view text) {
  static constexpr std::string_view marker = "pair?";
  const std::string_view trimmed = text::trim_unicode(text);
  const std::size_t at = trimmed.find(marker);
  if (at == std::string_view::npos) return Error(std::string(not_a_pairing_string_text));
  std::string_view query = trimmed.substr(at + marker.size());

  std::optional<std::string> relay, id, ek, n;
  std::string version;
  // One piece per pass: in "id=a&n=b" the '&' is at 4, the piece "id=a" gives key "id" and value
  // "a", and dropping 5 characters leaves "n=b". The last piece has no '&', so it runs to the end
  // of the text and the loop stops.
  for (;;) {
    const std::size_t end = query.find('&');
    const std::string_view piece = query.substr(0, end);
    const std::size_t equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    const std::string_view raw = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    std::optional<std::string>* slot = nullptr;
    if (key == "relay") slot = &relay;
    if (key == "id") slot = &id;
    if (key == "ek") slot = &ek;
    if (key == "n") slot = &n;
    if (slot != nullptr) *slot = http::percent_decode_component(raw);
    if (key == "v") version = http::percent_decode_component(raw);
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  // Only presence is tested: "relay=" or a bare "relay" counts as given, with an empty value. A
  // missing v is no error and leaves the version empty.
  if (!relay || !id || !ek || !n) return Error(std::string(missing_field_text));
  return PairingString{std::move(*relay), std::move(*id), std::move(*ek), std::move(*n), std::move(version)};
}

}  // namespace zelto::pairing
