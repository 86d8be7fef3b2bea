/*
 * Lets the sign-in providers read and renew their tokens through the credentials room. A load
 * copies the tokens out under the record's lock and fails when there are none; a save hands the
 * blocking store to run_blocking.
 */
#include "runner/src/state/credentials/credential_token_sources.hpp"

#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/state/credentials/credentials_room.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"

namespace zelto::credentials {

Task<Result<agent::GrokTokens>> GrokTokenSource::load() {
  auto tokens = credentials::room(app_).record.with_lock([](const credentials::Credentials& c) { return c.grok; });
  if (!tokens) co_return fail("Grok is not connected");
  co_return std::move(*tokens);
}

Task<Status> GrokTokenSource::save(agent::GrokTokens tokens) {
  // The reference capture holds because `tokens` lives in this coroutine's frame, which stays
  // suspended until the awaited store has finished.
  co_return co_await run_blocking([&] { return store_refreshed_grok_tokens(app_, std::move(tokens)); });
}

Task<Result<agent::ChatGptTokens>> ChatGptTokenSource::load() {
  auto tokens = credentials::room(app_).record.with_lock([](const credentials::Credentials& c) { return c.chatgpt; });
  if (!tokens) co_return fail("ChatGPT is not connected");
  co_return std::move(*tokens);
}

Task<Status> ChatGptTokenSource::save(agent::ChatGptTokens tokens) {
  co_return co_await run_blocking([&] { return store_refreshed_chatgpt_tokens(app_, std::move(tokens)); });
}

}  // namespace zelto::credentials
