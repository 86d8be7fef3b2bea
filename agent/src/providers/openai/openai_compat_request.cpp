/*
 * Starts a chat-completions request and describes it to the shared request loop. The provider is
 * copied first, the body builder and the request task are made from that copy, and the shared
 * stream starter receives both; the task later fills in the loop's settings with the headers and
 * parser of this API.
 */
#include "agent/src/providers/openai/openai_compat_request.hpp"

#include "agent/src/providers/openai/chat_body.hpp"
#include "agent/src/providers/openai/chat_stream.hpp"
#include "agent/src/providers/bearer_token.hpp"
#include "agent/src/providers/provider_request.hpp"

namespace zelto::agent {

std::vector<http::HeaderLine> openai_compat_headers(std::string_view api_key, std::string_view user_agent) {
  std::vector<http::HeaderLine> lines;
  add_bearer_authorization(lines, api_key);
  lines.push_back({"User-Agent", std::string(user_agent)});
  return lines;
}

Task<void> send_openai_compat_request(OpenAiCompatRequestSettings settings, ProviderRequest request) {
  ProviderRequestSettings loop;
  loop.client = std::move(settings.client);
  loop.retry = settings.retry;
  // The key is a parameter rather than captured, so the headers are built from whichever key the
  // loop passes in.
  loop.headers = [user_agent = std::move(settings.user_agent)](std::string_view key) {
    return openai_compat_headers(key, user_agent);
  };
  // A factory, not a parser, because a parser holds the state of one reply and cannot serve a
  // second.
  loop.new_parser = [model = std::move(settings.model)] { return new_chat_parser(model); };
  return run_provider_request(std::move(loop), std::move(request));
}

Task<AssistantEventStream> openai_compat_request(const OpenAiCompatProvider& provider, StreamRequest request,
                                                 CancellationToken token) {
  // The stream may be awaited after the provider is gone: every step works
  // on this copy.
  auto settings = std::make_shared<const OpenAiCompatProvider>(provider);
  BuildBody build_body = [settings](const StreamRequest& r) { return build_chat_completions_body(*settings, r); };
  OpenAiCompatRequestSettings task_settings{settings->http_client(), settings->retry(), settings->user_agent(),
                                            settings->model_info()};
  // The settings are copied on each call, which leaves the task's own set whole.
  RequestTask task = [task_settings = std::move(task_settings)](ProviderRequest r) {
    return send_openai_compat_request(task_settings, std::move(r));
  };
  return start_provider_stream(std::move(request), std::move(token), settings->api_key(), std::move(build_body),
                               settings->base_url() + "/chat/completions", std::move(task));
}

}  // namespace zelto::agent
