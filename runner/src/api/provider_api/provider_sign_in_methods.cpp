/*
 * Signs in to ChatGPT and Grok and disconnects providers, all around one sign-in token that
 * belongs to the App. Both sign-ins run through the same template, which races the sign-in against
 * that token and answers with the provider statuses and the account's email. Cancelling and
 * disconnecting both cancel through the App, which ends the race of a sign-in still waiting.
 */
#include "runner/src/api/provider_api/provider_sign_in_methods.hpp"

#include <memory>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/race.hpp"
#include "agent/src/providers/signin/callback_answer.hpp"
#include "runner/src/api/provider_api/provider_key_methods.hpp"
#include "runner/src/state/credentials/disconnect_provider.hpp"
#include "runner/src/state/provider_auth/chatgpt_sign_in.hpp"
#include "runner/src/state/provider_auth/grok_sign_in.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/sign_ins/sign_in_handles.hpp"

namespace zelto::provider_api {
namespace {

// Runs a sign-in against a fresh App sign-in token; the sign-in is dropped
// where it stands when the token fires first, which closes its listener.
template <class Tokens, class SignIn>
Task<Result<json::Value>> run_sign_in(app::App& app, SignIn sign_in) {
  const CancellationToken token = sign_ins::begin_provider_sign_in(app);
  // The token is used twice: the sign-in gets it to watch for itself, and the race waits on it.
  // Index 0 of the outcome is the sign-in's result, index 1 means the token fired first.
  auto outcome = co_await race(sign_in(token), token.cancelled());
  if (outcome.index() == 1) co_return fail(std::string(agent::kSignInCancelled));
  Result<Tokens> signed_in = std::move(std::get<0>(outcome));
  if (!signed_in.ok()) co_return std::move(signed_in).error();
  json::Value reply = provider_list_reply(app);
  // The email is set to null when the tokens carry none, so the member is present in every
  // successful reply.
  reply.as_object().set("email", signed_in->email ? json::Value(*signed_in->email) : json::Value());
  co_return reply;
}

}  // namespace

Task<Result<json::Value>> providers_connect_grok(app::App& app, const provider_auth::SignInServices& services) {
  // The lambda refers to `app` and `services`, which stay valid because this frame waits until the
  // sign-in is over.
  co_return co_await run_sign_in<credentials::GrokTokens>(
      app, [&](CancellationToken token) { return provider_auth::sign_in_grok(app, services, std::move(token)); });
}

Task<Result<json::Value>> providers_connect_chatgpt(app::App& app, const provider_auth::SignInServices& services) {
  co_return co_await run_sign_in<credentials::ChatGptTokens>(
      app, [&](CancellationToken token) { return provider_auth::sign_in_chatgpt(app, services, std::move(token)); });
}

Task<Result<json::Value>> providers_disconnect(app::App& app, const json::Value& params,
                                               const provider_auth::SignInServices& services) {
  // Comes before the params are read, so a request without `kind` still cancels. An open sign-in
  // left running could otherwise finish after the disconnect and bring the provider back.
  sign_ins::cancel_provider_sign_in(app);
  auto kind = api_params::require_string_param(params, "kind");
  if (!kind.ok()) co_return std::move(kind).error();
  // Awaited apart from the record: g++ 12 destroys an aggregate built around
  // a co_await twice.
  const auto executor = co_await boost::asio::this_coro::executor;
  // The executor is fetched while still in the coroutine, as the blocking work below runs outside
  // it. `revocation` stays in this frame until that work has returned.
  const credentials::GrokRevocation revocation{services.settings, executor};
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&] { return credentials::disconnect_provider(app, *kind, revocation); }));
  co_return provider_list_reply(app);
}

std::vector<local_api::MethodEntry> provider_sign_in_methods() {
  // The services live in each handler's frame until its sign-in is over.
  return {
      {"providers.connect_chatgpt",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         const provider_auth::SignInServices services = provider_auth::default_sign_in_services();
         co_return co_await providers_connect_chatgpt(*call.app, services);
       }},
      {"providers.connect_grok",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         const provider_auth::SignInServices services = provider_auth::default_sign_in_services();
         co_return co_await providers_connect_grok(*call.app, services);
       }},
      {"providers.auth.cancel",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         sign_ins::cancel_provider_sign_in(*call.app);
         // Answers null without telling whether a sign-in was open.
         co_return json::Value();
       }},
      {"providers.disconnect",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         const provider_auth::SignInServices services = provider_auth::default_sign_in_services();
         co_return co_await providers_disconnect(*call.app, call.params, services);
       }},
  };
}

}  // namespace zelto::provider_api
