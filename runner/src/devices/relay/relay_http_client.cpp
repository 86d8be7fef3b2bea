#include "runner/src/devices/relay/relay_http_client.hpp"

namespace zelto::relay {

Result<RelayHttpClientHandle> build_relay_http_client(http::HttpClientOptions options) {
  // A pool of its own, so a rebuild (a wake after the network changed)
  // really starts on new connections while calls under way keep theirs.
  options.connection_pool = http::make_connection_pool();
  return RelayHttpClientHandle(std::make_shared<const RelayHttpClient>(http::HttpClient::create(options)));
}

}  // namespace zelto::relay
