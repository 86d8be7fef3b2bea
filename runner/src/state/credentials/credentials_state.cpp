/*
 * Changes the provider credentials held in the App and carries a change on to the file, to the
 * identity's other Devices and to the roster announcement. A local change goes through
 * change_credentials, which edits the record under its lock and does the slower work on copies
 * once the lock is released. Credentials from another Device go through apply_synced_credentials,
 * which merges them and adds no change stamp of its own. Both paths save with save_or_put_back
 * first, so a failed write returns before anything is published or announced.
 */
#include "runner/src/state/credentials/credentials_state.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/secrets/known_secrets_state.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/credentials/credentials_file.hpp"
#include "runner/src/state/credentials/credentials_merge.hpp"

namespace zelto::credentials {

namespace {

// Writes `after` to the file. A write that fails puts the record back as
// `before` (unless it changed again meanwhile) and is returned: memory
// never holds a key the file does not.
Status save_or_put_back(app::App& app, credentials::Credentials before, const credentials::Credentials& after) {
  Status saved = credentials::store_credentials(app.home, after);
  if (!saved.ok()) {
    app.credentials.record.with_lock([&](credentials::Credentials& c) {
      // The comparison detects a change made while the file was being written. If another thread
      // has stored a different key since, the record no longer equals `after`, and restoring
      // `before` would wipe out that newer key.
      if (c == after) c = std::move(before);
    });
  }
  return saved;
}

// The shared shape of the credentials operations: change and stamp under
// the lock, write the file (save_or_put_back), publish, announce.
template <class Change>
Status change_credentials(app::App& app, std::string_view provider_id, Change&& change) {
  credentials::Credentials before;
  credentials::Credentials after;
  app.credentials.record.with_lock([&](credentials::Credentials& c) {
    // Copied before the change runs, because a change may move values out of the record and a
    // failed save needs them intact.
    before = c;
    change(c);
    // Stamped under the same lock as the change, so no reader sees the new value with the old
    // change time; merging with other Devices goes by these times.
    credentials::stamp_provider_changed(c, provider_id, app.clock);
    after = c;
  });
  // Returns here when the write fails. The steps below therefore run only for a change that has
  // reached the file.
  ZELTO_TRY_STATUS(save_or_put_back(app, std::move(before), after));
  secrets::note_credential_secrets(app);
  publish_credentials(app);
  roster::announce_roster_changed(app);
  return {};
}

}  // namespace

// Takes its own copy of the record, so it sends whatever is current when it runs, which may
// already include a later change. Without an account key, or when serializing or sealing fails, it
// returns with credentials_uploaded untouched, and upload_credentials_if_needed can try again
// later.
void publish_credentials(app::App& app) {
  const auto key = identity::load_account_key(app);
  if (!key) return;
  const credentials::Credentials copy = app.credentials.record.copy();
  auto text = credentials::serialize_credentials(copy);
  // A serialization error is turned into the same Result type as a sealing error, so the single
  // check below logs either one.
  auto sealed = text.ok() ? identity::sealer(app).seal_envelope(*key, "credentials", *text)
                          : Result<std::vector<std::uint8_t>>(fail(std::move(text).error()));
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_credentials_text, {{"error", sealed.error()}});
    return;
  }
  app.roster.state.with_lock([](roster::RosterState& s) { s.credentials_uploaded = true; });
  relay_link::queue_identity_blob(app, "credentials", std::string("credentials"), std::nullopt, std::move(*sealed));
}

void upload_credentials_if_needed(app::App& app) {
  if (app.roster.state.with_lock([](const roster::RosterState& s) { return s.credentials_uploaded; })) return;
  // Looks at the change times and not at the keys: a record whose keys were all removed still has
  // something to tell the other Devices as long as it carries a change time.
  const bool ever_connected =
      app.credentials.record.with_lock([](const credentials::Credentials& c) { return !c.changed_at.empty(); });
  if (ever_connected) publish_credentials(app);
}

// The two outcomes are independent. If the incoming side is newer for one provider and this Device
// for another, the first is adopted, saved and announced, and then the merged record is published.
// If nothing was adopted, the file is not written; if nothing local is newer, nothing is sent
// back, which keeps Devices from echoing the same credentials to each other.
Status apply_synced_credentials(app::App& app, const credentials::Credentials& incoming) {
  credentials::Credentials before;
  credentials::Credentials after;
  const credentials::MergeOutcome outcome = app.credentials.record.with_lock([&](credentials::Credentials& local) {
    before = local;
    credentials::MergeOutcome merged = credentials::merge_credentials_by_changed_at(local, incoming);
    after = local;
    return merged;
  });
  if (!outcome.adopted.empty()) {
    // Returning here also skips the publishing below, so a merge that could not be saved is not
    // sent on.
    if (Status saved = save_or_put_back(app, std::move(before), after); !saved.ok()) {
      log::error("zelto::app", credentials::saving_credentials_text, {{"error", saved.error()}});
      return saved;
    }
    secrets::note_credential_secrets(app);
    roster::announce_roster_changed(app);
  }
  if (outcome.local_newer) publish_credentials(app);
  return ok_status();
}

Status store_grok_sign_in(app::App& app, credentials::GrokTokens tokens) {
  return change_credentials(app, "grok", [&](credentials::Credentials& c) { c.grok = std::move(tokens); });
}

Status store_chatgpt_sign_in(app::App& app, credentials::ChatGptTokens tokens) {
  return change_credentials(app, "chatgpt", [&](credentials::Credentials& c) { c.chatgpt = std::move(tokens); });
}

Status store_refreshed_grok_tokens(app::App& app, credentials::GrokTokens tokens) {
  return store_grok_sign_in(app, std::move(tokens));
}

Status store_refreshed_chatgpt_tokens(app::App& app, credentials::ChatGptTokens tokens) {
  return store_chatgpt_sign_in(app, std::move(tokens));
}

Status store_api_key_credential(app::App& app, std::string_view provider_id, credentials::ApiKeyCredential credential) {
  // Asks an empty temporary record whether the id has a key field; the pointer is only compared
  // with null and not kept. Refusing here keeps an unknown id from being stamped and makes the
  // dereference inside the change valid.
  if (credentials::api_key_field(credentials::Credentials{}, provider_id) == nullptr) {
    return fail("No API key is kept for " + std::string(provider_id));
  }
  return change_credentials(app, provider_id, [&](credentials::Credentials& c) {
    *credentials::api_key_field(c, provider_id) = std::move(credential);
  });
}

Status update_credentials(app::App& app, std::string_view provider_id, credentials::CustomProvider provider) {
  return change_credentials(app, provider_id, [&](credentials::Credentials& c) {
    c.custom.insert_or_assign(std::string(provider_id), std::move(provider));
  });
}

Status remove_custom_provider(app::App& app, std::string_view provider_id) {
  // Erasing an id that is not in the map does nothing, yet the stamp, save and publication still
  // happen. disconnect_provider checks for the entry first.
  return change_credentials(app, provider_id,
                            [&](credentials::Credentials& c) { c.custom.erase(std::string(provider_id)); });
}

Status forget_builtin_provider(app::App& app, std::string_view provider_id,
                               std::optional<credentials::GrokTokens>* dropped_grok_tokens) {
  // These two ids hold sign-in tokens and are handled by name, so they are accepted without asking
  // api_key_field.
  const bool sign_in = provider_id == "grok" || provider_id == "chatgpt";
  if (!sign_in && credentials::api_key_field(credentials::Credentials{}, provider_id) == nullptr) {
    return fail("Unknown provider " + std::string(provider_id));
  }
  return change_credentials(app, provider_id, [&](credentials::Credentials& c) {
    if (provider_id == "grok") {
      // Moving from an optional leaves it engaged with a moved-from value, so the reset below is
      // still needed to clear the sign-in.
      if (dropped_grok_tokens != nullptr) *dropped_grok_tokens = std::move(c.grok);
      c.grok.reset();
    } else if (provider_id == "chatgpt") {
      c.chatgpt.reset();
    } else {
      // Not null here: an id that is neither a sign-in nor a key provider was refused above.
      credentials::api_key_field(c, provider_id)->reset();
    }
  });
}

}  // namespace zelto::credentials
