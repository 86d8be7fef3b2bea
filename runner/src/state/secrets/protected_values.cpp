/*
 * Turns texts and JSON values into sealed tokens and back by way of a DataProtector. On reading,
 * the prefix decides: a text that has it must open, with the context it was sealed under, and one
 * without it is returned unchanged. The JSON pair works the same way on the value's serialised
 * text.
 */
#include "runner/src/state/secrets/protected_values.hpp"

#include "base/src/json/parse.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"

namespace zelto::secrets {

Result<std::string> protect_text(DataProtector& protector, std::string_view text, std::string_view context) {
  return protector.protect(text, context);
}

Result<std::string> unprotect_text(DataProtector& protector, std::string_view stored, std::string_view context) {
  if (!is_sealed_token(stored)) return std::string(stored);
  Result<std::vector<std::uint8_t>> plain = protector.unprotect(stored, context);
  if (!plain.ok()) return fail(std::move(plain).error());
  return std::string(plain->begin(), plain->end());
}

Result<json::Value> protect_json_value(DataProtector& protector, const json::Value& value, std::string_view context) {
  Result<std::string> text = data_folder::finite_json(value);
  if (!text.ok()) return fail(std::move(text).error());
  Result<std::string> token = protector.protect(*text, context);
  if (!token.ok()) return fail(std::move(token).error());
  return json::Value(std::move(*token));
}

Result<json::Value> unprotect_json_value(DataProtector& protector, const json::Value& stored,
                                         std::string_view context) {
  // A plain string is returned as the string it is and not parsed as JSON.
  if (!stored.is_string() || !is_sealed_token(stored.as_string())) return stored;
  // The sealed text is JSON, so types survive: the number 5 is sealed as 5, the string "5" with
  // its quotes.
  Result<std::string> text = unprotect_text(protector, stored.as_string(), context);
  if (!text.ok()) return fail(std::move(text).error());
  // Only this layer seals these texts; one that does not parse was not
  // sealed by it. The parser's fault could quote the secret, so it is
  // not passed on.
  Result<json::Value> value = json::parse(*text);
  if (!value.ok()) return fail(std::string(does_not_open_text));
  return std::move(*value);
}

}  // namespace zelto::secrets
