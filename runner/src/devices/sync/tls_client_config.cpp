/*
 * Builds a TLS client context with a root store of its own, then fits single connections to their
 * host. The constructor fills the store before handing it to the context and turns peer
 * verification on. prepare puts the expected name or address on one SSL object, so it has to run
 * before that connection's handshake.
 */
#include "runner/src/devices/sync/tls_client_config.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <stdexcept>

#include "runner/src/devices/sync/built_in_tls_roots.hpp"

namespace zelto::sync {
namespace {

// Adds every certificate of `pem` to `store`; gives how many.
std::size_t add_roots(X509_STORE* store, std::string_view pem) {
  // The BIO reads from the memory of `pem` without copying it, so that text must stay in place
  // until the loop ends.
  std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!input) return 0;
  std::size_t added = 0;
  while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
    // The store takes a reference of its own, so ours is freed whether or not the certificate was
    // added.
    if (X509_STORE_add_cert(store, certificate) == 1) ++added;
    X509_free(certificate);
  }
  ERR_clear_error();  // the end of the text reads as a PEM error
  return added;
}

}  // namespace

TlsClientConfig::TlsClientConfig() : TlsClientConfig(std::string_view()) {}

TlsClientConfig::TlsClientConfig(std::string_view extra_roots_pem)
    : context_(boost::asio::ssl::context::tls_client) {
  SSL_CTX* native = context_.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  X509_STORE* store = X509_STORE_new();
  if (!store) throw std::runtime_error("no memory for the TLS roots");
  add_roots(store, built_in_tls_roots());
  // The context does not own the store yet, so it must be freed by hand before throwing.
  if (!extra_roots_pem.empty() && add_roots(store, extra_roots_pem) == 0) {
    X509_STORE_free(store);
    throw std::invalid_argument("the extra TLS roots hold no certificate");
  }
  SSL_CTX_set_cert_store(native, store);  // the context owns it now
  context_.set_verify_mode(boost::asio::ssl::verify_peer);
}

Status TlsClientConfig::prepare(SSL* connection, const std::string& host) const {
  boost::system::error_code not_address;
  boost::asio::ip::make_address(host, not_address);
  X509_VERIFY_PARAM* param = SSL_get0_param(connection);
  // No error means the host parsed as an IP address. It is then matched against the certificate's
  // address entries, and no server name is sent, since that extension carries DNS names only.
  if (!not_address) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fail("TLS: bad host address " + host);
    return {};
  }
  // Names of a single label match no wildcard.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // A length of 0 makes OpenSSL measure the name itself.
  if (SSL_set_tlsext_host_name(connection, host.c_str()) != 1 || X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) != 1)
    return fail("TLS: bad host name " + host);
  return {};
}

std::shared_ptr<TlsClientConfig> shared_tls_config() {
  // Initialized once even when threads race on the first call; if the constructor throws, the next
  // call tries again.
  static const std::shared_ptr<TlsClientConfig> config = std::make_shared<TlsClientConfig>();
  return config;
}

}  // namespace zelto::sync
