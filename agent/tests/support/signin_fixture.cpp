/*
 * Supplies what a test of a signed-in provider needs around the provider itself: settings that
 * point at local servers, a small request, a canned reply, and hooks that count their calls.
 * run_signed_in_request drives one request to its end on a fresh loop and gives its events as
 * text, with an optional second thread that cancels it midway.
 */
#include "agent/tests/support/signin_fixture.hpp"

#include <thread>

#include "agent/tests/support/event_text.hpp"
#include "agent/tests/support/provider_harness.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {

agent::SignInSettings local_signin_settings(const std::string& token_server, const std::string& model_server) {
  agent::SignInSettings settings;
  settings.grok_client_id = "grok-client";
  // The paths are appended as they stand, so token_server must not end in a slash.
  settings.default_grok_issuer = token_server + "/grok/";
  settings.chatgpt_client_id = "chatgpt-client";
  settings.chatgpt_signin_server = token_server + "/auth";
  settings.chatgpt_auth_claim_namespace = std::string(kLocalClaimNamespace);
  settings.chatgpt_backend_root = model_server;
  settings.chatgpt_originator = "zelto-test";
  settings.grok_account_site_origin = "https://accounts.grok.test";
  return settings;
}

agent::StreamRequest system_and_hi() {
  agent::StreamRequest request = user_request("hi");
  request.system_prompt = agent::SharedText("S");
  return request;
}

FakeReply completed_responses_reply() {
  return FakeReply::event_stream(
      {"event: response.completed\n"
       "data: {\"type\":\"response.completed\",\"response\":{\"status\":\"completed\","
       "\"usage\":{\"input_tokens\":3,\"output_tokens\":2,\"total_tokens\":5}}}\n\n"});
}

// This is a plain function that returns the base's task, not a coroutine, so the count rises at
// the call itself, even if the task is never awaited.
Task<std::optional<std::string>> CountingHooks::api_key() {
  ++key_calls;
  return KeyHooks::api_key();
}

void CountingHooks::on_payload(json::Value&) { ++payload_calls; }

std::vector<std::string> run_signed_in_request(const agent::Provider& provider, agent::StreamRequest request,
                                               const FakeProviderServer* abort_after_requests_at) {
  CancellationToken token;
  std::thread aborter;
  if (abort_after_requests_at) {
    aborter = std::thread([abort_after_requests_at, token] {
      // Cancelling after the first request was seen makes the abort hit a request under way, not
      // one that has yet to be sent.
      abort_after_requests_at->wait_for_requests(1);
      token.cancel();
    });
  }
  TestLoop loop;
  auto events = loop.run(collect_events(provider, std::move(request), token));
  // Destroying a joinable std::thread ends the process, so the aborter is joined before return;
  // without an abort server it was never started.
  if (aborter.joinable()) aborter.join();
  return event_texts(events);
}

}  // namespace zelto::testing
