/*
 * Reads new connections and sealing keys from JSON values through their record definitions, with a
 * codec that accepts a password but writes null in its place.
 */
#include "runner/src/sap/connection_requests.hpp"

#include "base/src/json/record_messages.hpp"

namespace zelto::sap {

bool SecretTextCodec::read(json::Reader& r, const json::Input& in, SecretText& out) {
  // A value that is not a string is reported as a type fault and leaves the output untouched.
  if (!in.is_string()) return r.invalid_type(in, json::record_text::a_string);
  out = SecretText(in.as_string());
  return true;
}

void SecretTextCodec::write(json::Writer& w, const SecretText&) { w.write_null(); }

json::Value SecretTextCodec::to_value(const SecretText&) { return json::Value(); }

Result<NewConnection> read_new_connection(const json::Value& value) { return json::from_value<NewConnection>(value); }

Result<SealingKey> read_sealing_key(const json::Value& value) { return json::from_value<SealingKey>(value); }

}  // namespace zelto::sap
