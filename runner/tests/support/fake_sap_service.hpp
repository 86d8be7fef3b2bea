// The fake SAP service (runner/tests/sap/outside/fake_sap_service.py) as a
// child process on 127.0.0.1, with its control calls and its request log.
//
//   FakeSapService sap;
//   sap.script("protected/sap_systems:list", 500, R"({"status":"success"})");
//   ... GatewayClient client(sap.url(), ...) ...
//   EXPECT_EQ(sap.requests().size(), 1u);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/sap/sap_records.hpp"

namespace zelto::testing {

struct SapRequest {
  std::string method;
  std::string target;
  std::vector<std::string> headers;  // "Name: value", as they came
  std::string body;
  // The body's "path", "" when it has none.
  std::string path() const;
};

class FakeSapService {
 public:
  FakeSapService();
  ~FakeSapService();
  FakeSapService(const FakeSapService&) = delete;
  FakeSapService& operator=(const FakeSapService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;

  // The next `times` answers to `path`: that status and raw body.
  void script(std::string_view path, int status, std::string_view body, int times = 1);
  // The next answer to `path` after `delay_seconds`, or no answer at all.
  void script_delay(std::string_view path, double delay_seconds);
  void script_drop(std::string_view path);
  // Token lifetime (null: tokens without exp), subject, 401 instead of the
  // "Not authenticated" body.
  void configure(const json::Value& settings);
  void accept_refresh_token(std::string_view token);
  // A JWT with these claims that protected calls accept.
  std::string mint(const json::Value& claims);
  std::vector<SapRequest> requests();
  // Only the requests for function `path`.
  std::vector<SapRequest> requests_for(std::string_view path);
  // Each `sealed` of a connect call as the fake opened it with its own
  // private key: {"systemId", "plaintext"} or {"systemId", "error"}.
  std::vector<json::Value> opened();

 private:
  std::string control(std::string_view method, std::string_view target, std::string_view body);

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A stored SAP connection with only its id and organization set.
inline sap::Connection sap_connection(std::string id, std::string organization) {
  sap::Connection c;
  c.id = std::move(id);
  c.organization_id = std::move(organization);
  return c;
}

}  // namespace zelto::testing
