/*
 * Hands the Grok and ChatGPT sign-ins to the agent and takes refreshed ones back. Loading copies
 * the tokens out of the App's credentials and converts them to the agent's type, or fails when
 * there is no sign-in; saving converts them the other way and leaves the storing to the identity
 * state functions.
 */
#include "cli/src/app/credential_token_sources.hpp"

#include <utility>

#include "cli/src/app/app.hpp"
#include "cli/src/app/identity_state.hpp"

namespace zelto::app {
namespace {

// Values are matched by position, so this order must follow the fields of the target type; the
// same holds for the three converters below.
agent::GrokTokens to_agent(const credentials::GrokTokens& t) {
  return {t.access_token, t.refresh_token, t.id_token, t.account_id, t.email, t.expires_at};
}

credentials::GrokTokens to_stored(agent::GrokTokens t) {
  return {std::move(t.access_token), std::move(t.refresh_token), std::move(t.id_token),
          std::move(t.account_id),   std::move(t.email),         t.expires_at};
}

agent::ChatGptTokens to_agent(const credentials::ChatGptTokens& t) {
  return {t.access_token, t.refresh_token, t.id_token, t.account_id, t.email, t.expires_at};
}

credentials::ChatGptTokens to_stored(agent::ChatGptTokens t) {
  return {std::move(t.access_token), std::move(t.refresh_token), std::move(t.id_token),
          std::move(t.account_id),   std::move(t.email),         t.expires_at};
}

}  // namespace

Task<Result<agent::GrokTokens>> GrokTokenSource::load() {
  // The lambda returns a copy, so the lock is already released when the tokens are converted.
  auto tokens = app_.credentials.with_lock([](const credentials::Credentials& c) { return c.grok; });
  if (!tokens) co_return fail("Grok is not connected");
  co_return to_agent(*tokens);
}

Task<Status> GrokTokenSource::save(agent::GrokTokens tokens) {
  co_return store_refreshed_grok_tokens(app_, to_stored(std::move(tokens)));
}

Task<Result<agent::ChatGptTokens>> ChatGptTokenSource::load() {
  auto tokens = app_.credentials.with_lock([](const credentials::Credentials& c) { return c.chatgpt; });
  if (!tokens) co_return fail("ChatGPT is not connected");
  co_return to_agent(*tokens);
}

Task<Status> ChatGptTokenSource::save(agent::ChatGptTokens tokens) {
  co_return store_refreshed_chatgpt_tokens(app_, to_stored(std::move(tokens)));
}

}  // namespace zelto::app
