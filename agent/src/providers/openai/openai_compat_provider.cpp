#include "agent/src/providers/openai/openai_compat_provider.hpp"

#include "agent/src/base/user_agent.hpp"
#include "agent/src/providers/base_url.hpp"
#include "agent/src/providers/openai/openai_compat_request.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::agent {

OpenAiCompatProvider::OpenAiCompatProvider(std::string_view provider_id, std::string_view base_url,
                                           std::string_view api_key, std::string_view model_id)
    : provider_id_(provider_id),
      base_url_(without_trailing_slashes(base_url)),
      api_key_(api_key),
      model_id_(model_id),
      client_(http::HttpClient::create()),
      catalog_model_(models::find_catalog_model(provider_id, model_id)),
      user_agent_(agent_user_agent) {}

Task<AssistantEventStream> OpenAiCompatProvider::stream(StreamRequest request, CancellationToken token) const {
  return openai_compat_request(*this, std::move(request), std::move(token));
}

OpenAiCompatProvider new_openai_compat_provider(std::string_view provider_id, std::string_view base_url,
                                                std::string_view api_key, std::string_view model_id) {
  return OpenAiCompatProvider(provider_id, base_url, api_key, model_id);
}

}  // namespace zelto::agent
