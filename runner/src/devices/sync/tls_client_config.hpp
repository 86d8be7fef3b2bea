// The TLS client settings of the sync socket, built once per process: TLS
// 1.2 or 1.3, the peer's certificate checked against the built-in roots,
// and per connection the server name sent and the host name verified.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>

#include "base/src/base/result.hpp"

namespace zelto::sync {

class TlsClientConfig {
 public:
  // The built-in roots only.
  TlsClientConfig();
  // The built-in roots and `extra_roots_pem` besides (a test's own
  // certificate authority); it must hold at least one certificate.
  explicit TlsClientConfig(std::string_view extra_roots_pem);
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  boost::asio::ssl::context& context() { return context_; }

  // Prepares one connection's SSL object for `host`: the server name it
  // sends, and the name (or IP address) its certificate must carry.
  Status prepare(SSL* connection, const std::string& host) const;

 private:
  boost::asio::ssl::context context_;
};

// The process's configuration, made on first use.
std::shared_ptr<TlsClientConfig> shared_tls_config();

}  // namespace zelto::sync
