/*
 * Sets up the state that API-key providers share; the constructor and the later replacement trim
 * the base URL alike, so a path starting with "/" can be appended to it.
 */
#include "agent/src/providers/http_api_provider.hpp"

#include "base/src/base/user_agent.hpp"
#include "agent/src/providers/base_url.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::agent {

HttpApiProvider::HttpApiProvider(std::string_view provider_id, std::string_view base_url, std::string_view api_key,
                                 std::string_view model_id)
    : provider_id_(provider_id),
      base_url_(without_trailing_slashes(base_url)),
      api_key_(api_key),
      model_id_(model_id),
      client_(http::HttpClient::create()),
      catalog_model_(models::find_catalog_model(provider_id, model_id)),
      user_agent_(agent_user_agent) {}

// For example, "/v1/" at the end is stored as "/v1".
void HttpApiProvider::replace_base_url(std::string_view url) { base_url_ = without_trailing_slashes(url); }

}  // namespace zelto::agent
