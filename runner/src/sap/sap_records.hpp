// The SAP bridge's saved records: who is signed in to the gateway, the
// organization chosen, this computer's registration and its bridge, and the
// saved SAP system connections. sap/state.json holds one Stored in the text
// form (every key written, null for an absent value); the local API shows a
// Connection or an Organization in the value form (keys in byte order).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::sap {

struct Organization {
  std::string id;
  std::string name;
  friend bool operator==(const Organization&, const Organization&) = default;
};

// Where and how the gateway's bridge is reached on the relay.
struct Bridge {
  std::string url;
  // The bridge's public signing key, compared as text with request signers.
  std::string sign;
  std::string box;
  friend bool operator==(const Bridge&, const Bridge&) = default;
};

// One saved SAP system and the outcome of the last attempt to connect it.
struct Connection {
  std::string id;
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
  std::optional<std::string> sap_user;
  bool connected = false;
  // The gateway's last answer to a connect, whole; never a stored null.
  std::optional<json::Value> result;
  // Empty: no organization recorded (it then belongs to the current one).
  std::string organization_id;
  // The user entered this system on this computer; false for one adopted
  // from the gateway's list, whose address a tunnel trusts less.
  bool set_up_here = false;
  friend bool operator==(const Connection&, const Connection&) = default;
};

struct Stored {
  std::optional<std::string> email;
  std::optional<Organization> organization;
  std::optional<std::string> machine_id;
  std::optional<Bridge> bridge;
  bool bridge_paired = false;
  std::vector<Connection> connections;
  friend bool operator==(const Stored&, const Stored&) = default;
};

}  // namespace zelto::sap

namespace zelto::json {

template <>
inline constexpr auto fields<sap::Organization> = record("Organization",
    field("id", &sap::Organization::id),
    field("name", &sap::Organization::name));

template <>
inline constexpr auto fields<sap::Bridge> = record("Bridge",
    field("url", &sap::Bridge::url),
    field("sign", &sap::Bridge::sign),
    field("box", &sap::Bridge::box));

// The array form must give every optional up to `result`; only `role`,
// `organizationId` and `setUpHere` may be left off its end.
template <>
inline constexpr auto fields<sap::Connection> = record("Connection",
    field("id", &sap::Connection::id),
    field("customer", &sap::Connection::customer),
    field("sid", &sap::Connection::sid),
    field("host", &sap::Connection::host),
    field("address", &sap::Connection::address),
    field("sysnr", &sap::Connection::sysnr),
    field("client", &sap::Connection::client),
    field("lang", &sap::Connection::lang),
    field("role", &sap::Connection::role, defaulted),
    field("httpPort", &sap::Connection::http_port, null_when_absent, required_in_array),
    field("httpsPort", &sap::Connection::https_port, null_when_absent, required_in_array),
    field("sapUser", &sap::Connection::sap_user, null_when_absent, required_in_array),
    field("connected", &sap::Connection::connected),
    field("result", &sap::Connection::result, null_when_absent, required_in_array),
    field("organizationId", &sap::Connection::organization_id, defaulted),
    field("setUpHere", &sap::Connection::set_up_here, defaulted));

template <>
inline constexpr auto fields<sap::Stored> = record("Stored",
    field("email", &sap::Stored::email, null_when_absent, required_in_array),
    field("organization", &sap::Stored::organization, null_when_absent, required_in_array),
    field("machineId", &sap::Stored::machine_id, null_when_absent, required_in_array),
    field("bridge", &sap::Stored::bridge, null_when_absent, required_in_array),
    field("bridgePaired", &sap::Stored::bridge_paired, defaulted),
    field("connections", &sap::Stored::connections));

}  // namespace zelto::json

namespace zelto::sap {

// The text of sap/state.json: pretty, two-space indent, no final line break.
std::string write_stored_json(const Stored& stored);

// The Stored of a state.json text, or the first fault with " at line L
// column C".
Result<Stored> read_stored_json(std::string_view text);

// All sixteen keys, absent values null.
json::Value connection_to_value(const Connection& connection);
json::Value organization_to_value(const Organization& organization);

}  // namespace zelto::sap
