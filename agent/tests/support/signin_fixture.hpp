// Driving the signed-in providers in tests: a sign-in settings record that
// points at local servers, a stream of Responses events that ends a reply,
// hooks that count their calls, and a run of one request that may be
// aborted once a server has seen a request.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "agent/src/providers/provider.hpp"
#include "agent/src/providers/signin/signin_settings.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "agent/tests/support/key_hooks.hpp"

namespace zelto::testing {

// Client ids "grok-client" and "chatgpt-client", the Grok issuer
// {token_server}/grok/, the ChatGPT sign-in server {token_server}/auth, the
// claim namespace "https://auth.example.test/auth", and the ChatGPT back end
// at `model_server`.
agent::SignInSettings local_signin_settings(const std::string& token_server, const std::string& model_server);

inline constexpr std::string_view kLocalClaimNamespace = "https://auth.example.test/auth";

// System prompt "S" and one user message "hi".
agent::StreamRequest system_and_hi();

// One completed reply without content, with a small usage.
FakeReply completed_responses_reply();

// Counts the hooks' calls; the key it offers must never be used.
class CountingHooks final : public KeyHooks {
 public:
  CountingHooks() : KeyHooks(std::string("hook-key")) {}
  Task<std::optional<std::string>> api_key() override;
  void on_payload(json::Value& body) override;

  std::atomic<int> key_calls{0};
  std::atomic<int> payload_calls{0};
};

// The events of one request; with `abort_after_requests_at`, the request is
// aborted from another thread once that server has seen a request.
std::vector<std::string> run_signed_in_request(const agent::Provider& provider, agent::StreamRequest request,
                                               const FakeProviderServer* abort_after_requests_at = nullptr);

}  // namespace zelto::testing
