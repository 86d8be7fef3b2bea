// The two records that reach the SAP bridge from outside: a new connection
// as a local client describes it, and the gateway's sealing key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/secret_text.hpp"

namespace zelto::sap {

struct NewConnection {
  std::string customer;
  std::string sid;
  std::string host;
  std::string address;
  std::string sysnr;
  std::string client;
  std::string lang;
  std::string role;
  std::optional<std::uint16_t> http_port;
  std::optional<std::uint16_t> https_port;
  std::string sap_user;
  SecretText password;
};

struct SealingKey {
  std::string kid;
  std::string public_key_pem;
};

// A JSON string read straight into a SecretText. The password is never
// written back out: both writers give null.
struct SecretTextCodec {
  static bool read(json::Reader& r, const json::Input& in, SecretText& out);
  static void write(json::Writer& w, const SecretText& value);
  static json::Value to_value(const SecretText& value);
};

}  // namespace zelto::sap

namespace zelto::json {

template <>
inline constexpr auto fields<sap::NewConnection> = record("NewConnection",
    field("customer", &sap::NewConnection::customer),
    field("sid", &sap::NewConnection::sid),
    field("host", &sap::NewConnection::host),
    field("address", &sap::NewConnection::address),
    field("sysnr", &sap::NewConnection::sysnr),
    field("client", &sap::NewConnection::client),
    field("lang", &sap::NewConnection::lang),
    field("role", &sap::NewConnection::role),
    field("httpPort", &sap::NewConnection::http_port, required_in_array),
    field("httpsPort", &sap::NewConnection::https_port, required_in_array),
    field("sapUser", &sap::NewConnection::sap_user),
    field("password", &sap::NewConnection::password, with_codec<sap::SecretTextCodec>));

template <>
inline constexpr auto fields<sap::SealingKey> = record("SealingKey",
    field("kid", &sap::SealingKey::kid),
    field("publicKeyPem", &sap::SealingKey::public_key_pem));

}  // namespace zelto::json

namespace zelto::sap {

// The record of the method's parameters or the query's answer, or the
// reader's fault (a missing key, a wrong type, a wrong count).
Result<NewConnection> read_new_connection(const json::Value& value);
Result<SealingKey> read_sealing_key(const json::Value& value);

}  // namespace zelto::sap
