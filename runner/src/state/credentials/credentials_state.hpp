// The provider credentials kept in the App: credentials.json, their
// publication to the identity's other Devices, the credentials those
// Devices send, and the changes made to one provider at a time.
#pragma once

#include <optional>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/credentials/credentials.hpp"

namespace zelto::app {
class App;
}

namespace zelto::credentials {

inline constexpr std::string_view encrypting_credentials_text = "encrypting credentials";

// ---- Publishing through the outbox ----

// Seals the credentials for the identity's Devices and queues them in the
// slot "credentials"; marks them uploaded.
void publish_credentials(app::App& app);

// Publishes the credentials once per identity, when a provider was ever
// connected.
void upload_credentials_if_needed(app::App& app);

// Merges credentials from another Device: when it brought something, saves
// and announces; when this Device holds something newer, republishes. A
// save that fails puts the credentials back as the file has them and gives
// the error, so that the blob is fetched again rather than passed.
Status apply_synced_credentials(app::App& app, const credentials::Credentials& incoming);

// ---- The update_credentials family ----
// Each changes one provider, stamps its change time, writes credentials.json
// (whose error is returned: the change stays in memory and nothing is
// published or announced), publishes the credentials and sends
// roster.changed.

Status store_grok_sign_in(app::App& app, credentials::GrokTokens tokens);
Status store_chatgpt_sign_in(app::App& app, credentials::ChatGptTokens tokens);
Status store_refreshed_grok_tokens(app::App& app, credentials::GrokTokens tokens);
Status store_refreshed_chatgpt_tokens(app::App& app, credentials::ChatGptTokens tokens);
// provider_id is "deepseek", "anthropic", "opencode" or "opencode-go".
Status store_api_key_credential(app::App& app, std::string_view provider_id, credentials::ApiKeyCredential credential);
// Saves a custom provider under its id, replacing one with that id.
Status update_credentials(app::App& app, std::string_view provider_id, credentials::CustomProvider provider);
Status remove_custom_provider(app::App& app, std::string_view provider_id);
// Clears a built-in provider's key or sign-in ("Unknown provider {id}" for
// any other id). The Grok tokens it cleared, if any, are handed out for
// their revocation, also when saving the file fails.
Status forget_builtin_provider(app::App& app, std::string_view provider_id,
                               std::optional<credentials::GrokTokens>* dropped_grok_tokens = nullptr);

}  // namespace zelto::credentials
