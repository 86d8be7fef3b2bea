// The Responses provider: OpenAI's Responses API, the OpenCode models and
// custom providers whose wire is "responses".
//
// A plain value while it is being built: the builders adjust it through the
// setters, then share it as a Provider, after which it never changes.
#pragma once

#include <string_view>

#include "agent/src/providers/http_api_provider.hpp"

namespace zelto::agent {

class ResponsesProvider final : public HttpApiProvider {
 public:
  // The shared constructor rules (http_api_provider.hpp) with images as the
  // catalog model says (on when the catalog does not know it) and images of
  // tool results in a separate item. The key goes out as a bearer token.
  ResponsesProvider(std::string_view provider_id, std::string_view base_url, std::string_view api_key,
                    std::string_view model_id);

  // POST {base}/responses; see responses_request.hpp.
  Task<AssistantEventStream> stream(StreamRequest request, CancellationToken token) const override;

  // Handed to build_responses_input.
  bool images_in_separate_item() const { return images_in_separate_item_; }
  void set_images_in_separate_item(bool on) { images_in_separate_item_ = on; }

 private:
  bool images_in_separate_item_ = true;
};

// Any Responses provider, with the rules above.
ResponsesProvider new_responses_provider(std::string_view provider_id, std::string_view base_url,
                                         std::string_view api_key, std::string_view model_id);

}  // namespace zelto::agent
