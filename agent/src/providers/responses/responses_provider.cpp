/*
 * Connects the Responses protocol to the shared HTTP provider base: construction takes the image
 * setting from the catalog model, and a stream call passes its request and token on to
 * responses_request, which works on its own copy of the provider.
 */
#include "agent/src/providers/responses/responses_provider.hpp"

#include "agent/src/providers/responses/responses_request.hpp"

namespace zelto::agent {

ResponsesProvider::ResponsesProvider(std::string_view provider_id, std::string_view base_url, std::string_view api_key,
                                     std::string_view model_id)
    : HttpApiProvider(provider_id, base_url, api_key, model_id) {
  // Without a catalog model the image setting stays as the base constructor left it.
  if (const auto& model = model_info()) set_supports_images(model->images);
}

Task<AssistantEventStream> ResponsesProvider::stream(StreamRequest request, CancellationToken token) const {
  return responses_request(*this, std::move(request), std::move(token));
}

ResponsesProvider new_responses_provider(std::string_view provider_id, std::string_view base_url,
                                         std::string_view api_key, std::string_view model_id) {
  return ResponsesProvider(provider_id, base_url, api_key, model_id);
}

}  // namespace zelto::agent
