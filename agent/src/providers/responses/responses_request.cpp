/*
 * Assembles one Responses call from a provider's settings. responses_request bundles the body
 * builder, header builder, URL and request task into values that own what they use, and hands them
 * to start_provider_stream. When the task runs, send_responses_request recasts its settings into
 * the form run_provider_request takes and adds the parser factory.
 */
#include "agent/src/providers/responses/responses_request.hpp"

#include "agent/src/providers/bearer_token.hpp"
#include "agent/src/providers/provider_request.hpp"
#include "agent/src/providers/responses/responses_body.hpp"
#include "agent/src/providers/responses/responses_stream.hpp"

namespace zelto::agent {

std::vector<http::HeaderLine> responses_headers(std::string_view api_key, std::string_view user_agent) {
  std::vector<http::HeaderLine> lines;
  add_bearer_authorization(lines, api_key);
  lines.push_back({"Accept", "text/event-stream"});
  lines.push_back({"User-Agent", std::string(user_agent)});
  return lines;
}

Task<void> send_responses_request(ResponsesRequestSettings settings, ProviderRequest request) {
  ProviderRequestSettings loop;
  loop.client = std::move(settings.client);
  loop.retry = settings.retry;
  loop.headers = std::move(settings.headers);
  // A factory rather than a parser, because a parser gathers state (item indexes, usage, end
  // flags) that must not carry over into another one. The captures are copied on each call, so the
  // factory can be called again.
  loop.new_parser = [id = std::move(settings.provider_id), model = std::move(settings.model)] {
    return new_responses_parser(id, model);
  };
  return run_provider_request(std::move(loop), std::move(request));
}

Task<AssistantEventStream> responses_request(const ResponsesProvider& provider, StreamRequest request,
                                             CancellationToken token) {
  // The stream may be awaited after the provider is gone: every step works
  // on this copy.
  auto settings = std::make_shared<const ResponsesProvider>(provider);
  // Shares ownership of the copy, so the body can still be built after this function has returned.
  BuildBody build_body = [settings](const StreamRequest& r) { return build_responses_body(*settings, r); };
  ResponsesRequestSettings task_settings;
  task_settings.client = settings->http_client();
  task_settings.retry = settings->retry();
  task_settings.headers = [user_agent = settings->user_agent()](std::string_view key) {
    return responses_headers(key, user_agent);
  };
  task_settings.provider_id = std::string(settings->provider_id());
  task_settings.model = settings->model_info();
  RequestTask task = [task_settings = std::move(task_settings)](ProviderRequest r) {
    // The captured settings are const in this lambda, so they are copied and the task stays
    // callable again.
    return send_responses_request(task_settings, std::move(r));
  };
  return start_provider_stream(std::move(request), std::move(token), settings->api_key(), std::move(build_body),
                               settings->base_url() + "/responses", std::move(task));
}

}  // namespace zelto::agent
