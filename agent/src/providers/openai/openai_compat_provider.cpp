/*
 * Hands each stream call to the request code together with the provider itself, moving the request
 * and token along, and offers a plain function that constructs such a provider from its four
 * texts.
 */
#include "agent/src/providers/openai/openai_compat_provider.hpp"

#include "agent/src/providers/openai/openai_compat_request.hpp"

namespace zelto::agent {

Task<AssistantEventStream> OpenAiCompatProvider::stream(StreamRequest request, CancellationToken token) const {
  return openai_compat_request(*this, std::move(request), std::move(token));
}

OpenAiCompatProvider new_openai_compat_provider(std::string_view provider_id, std::string_view base_url,
                                                std::string_view api_key, std::string_view model_id) {
  return OpenAiCompatProvider(provider_id, base_url, api_key, model_id);
}

}  // namespace zelto::agent
