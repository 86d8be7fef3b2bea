// The chat-completions provider: OpenAI itself, the OpenCode models and the
// custom providers whose wire is chat completions.
//
// A plain value while it is being built: the builders adjust it through the
// setters, then share it as a Provider, after which it never changes.
#pragma once

#include <string_view>

#include "agent/src/providers/http_api_provider.hpp"

namespace zelto::agent {

class OpenAiCompatProvider final : public HttpApiProvider {
 public:
  // The shared constructor rules (http_api_provider.hpp) with images always
  // on and the prompt cache on. The key goes out as a bearer token.
  OpenAiCompatProvider(std::string_view provider_id, std::string_view base_url, std::string_view api_key,
                       std::string_view model_id)
      : HttpApiProvider(provider_id, base_url, api_key, model_id) {}

  // POST {base}/chat/completions; see openai_compat_request.hpp.
  Task<AssistantEventStream> stream(StreamRequest request, CancellationToken token) const override;

  // The session id goes out as "prompt_cache_key".
  bool prompt_cache() const { return prompt_cache_; }
  void set_prompt_cache(bool on) { prompt_cache_ = on; }

 private:
  bool prompt_cache_ = true;
};

// Any chat-completions provider, with the rules above.
OpenAiCompatProvider new_openai_compat_provider(std::string_view provider_id, std::string_view base_url,
                                                std::string_view api_key, std::string_view model_id);

}  // namespace zelto::agent
