/*
 * Joins this Device to an existing identity through a pairing string. join_by_pairing_string
 * claims the App's single pending-join slot and races the exchange against cancellation.
 * exchange_pairing_code checks the relay, posts a sealed request with new machine keys and polls
 * for the sealed reply through wait_for_pair_reply. Once check_reply accepts the answer,
 * become_member writes the membership on the blocking pool. Before that last step no machine
 * record is written, so a cancelled or timed-out join leaves none behind.
 */
#include "runner/src/devices/pairing/join_pairing.hpp"

#include <filesystem>
#include <system_error>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/devices/pairing/offer_pairing.hpp"
#include "runner/src/devices/pairing/pairing_relay.hpp"
#include "runner/src/devices/pairing/pairing_sessions.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"
#include "runner/src/devices/relay/relay_url_rule.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/secrets/known_secrets_state.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/identity/machine_description.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/enter_identity.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"

namespace zelto::pairing {
namespace {

constexpr std::uint16_t not_found_status = 404;
constexpr std::uint16_t conflict_status = 409;

// Gives the two statuses that concern the pairing code a text of their own; other failures keep
// the relay call's message.
Error join_error(const relay::RelayCallError& error) {
  if (error.status == not_found_status) return Error(std::string(code_withdrawn_text));
  if (error.status == conflict_status) return Error(std::string(code_used_text));
  return Error(error.message);
}

std::string chosen_name(const std::optional<std::string>& given, std::string computer_name) {
  // Trimming only decides whether a name was given: "  " falls back to the computer's name, while
  // " Desk " is returned with its spaces.
  if (given && !text::trim_unicode(*given).empty()) return *given;
  return computer_name;
}

// The reply proves it comes from the holder of the pairing secret when the
// string says its Device signs replies.
Status check_reply(const PairingString& string, const PairReply& reply, const keys::MachineKeys& keys) {
  // The pairing string names the identity to join, so a reply for another one is turned away
  // before its key is looked at.
  if (reply.identity_pubkey != string.id) return Error(std::string(other_identity_text));
  // Checked for both kinds of string, because exchange_pairing_code later decodes this field again
  // and dereferences the result without a check.
  auto account_key = keys::decode_secret32(reply.account_dek);
  if (!account_key.ok()) return std::move(account_key).error();
  if (string.v != authenticated_reply_version) return {};
  auto ek = keys::decode_key32(string.ek);
  if (!ek.ok()) return std::move(ek).error();
  // The key comes from this machine's box secret and the string's `ek`, the same key the request
  // was sealed to.
  auto auth_key = pair_reply_auth_key(keys.box_secret(), *ek);
  if (!auth_key.ok() || !pair_reply_auth_matches(*auth_key, reply)) {
    return Error(std::string(unauthenticated_reply_text));
  }
  return {};
}

// Puts the App and the data folder back as they were before this join
// wrote its machine.json.
void undo_membership(app::App& app) {
  // An absent record is the earlier state, since join_by_pairing_string refuses to start when one
  // is held. A failed file removal is ignored, so the caller can still return the error that led
  // here.
  app.identity.machine.with_lock([](std::optional<identity::MachineFile>& record) { record.reset(); });
  std::error_code ignored;
  std::filesystem::remove(data_folder::machine_json_path(app.home), ignored);
}

// Runs from its first step to its last without a wait, so a cancellation
// cannot stop it halfway; it writes files and the store, so it runs on the
// blocking pool.
Status become_member(app::App& app, identity::MachineFile record) {
  // The file is written before the record is held in memory, so a failed write returns with the
  // App's record unchanged and nothing to undo.
  ZELTO_TRY_STATUS(identity::write_machine_file(data_folder::machine_json_path(app.home), record));
  // Copied because `record` is moved away in the next step.
  const std::optional<std::string> relay_url = record.relay_url;
  app.identity.machine.with_lock([&](std::optional<identity::MachineFile>& held) { held = std::move(record); });
  // Comes after the record is in place, as it gets nothing but the App to read the secrets from.
  secrets::note_machine_secrets(app);
  // The roster and the store go before the relay URL changes, so a running
  // sync never starts on the new keys beside the old store.
  if (Status emptied = identity::empty_roster_and_store(app); !emptied.ok()) {
    undo_membership(app);
    return emptied;
  }
  if (Status stored = relay_link::set_relay_url(app, relay_url); !stored.ok()) {
    undo_membership(app);
    return stored;
  }
  // This Device is added after the roster was emptied and before it is saved; earlier it would be
  // wiped, later it would be absent from the saved state.
  if (std::optional<roster::Device> device = identity::this_device(app)) {
    app.roster.state.with_lock([&](roster::RosterState& state) { roster::upsert_device(state.devices, *device); });
  }
  ZELTO_TRY_STATUS(roster::save_state_unless_muted(app));
  relay_link::publish_machine_blob(app);
  identity::announce_identity(app);
  return {};
}

}  // namespace

// Polls the relay until a reply is posted or a call fails. It has no time limit of its own, so the
// caller has to set one. `app` and `keys` are held by reference across the waits and must outlive
// the task.
Task<Result<PairReply>> wait_for_pair_reply(app::App& app, std::string relay, std::string n,
                                            const keys::MachineKeys& keys) {
  auto url = pair_url(relay, n, "/reply");
  if (!url.ok()) co_return Error(url.error().message);
  for (;;) {
    relay::RelayCall call;
    call.url = *url;
    auto answer = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
    if (!answer.ok()) co_return join_error(answer.error());
    // Three outcomes: an error ends the wait, an empty value means nothing has been posted yet and
    // leads to another poll, and a ciphertext is unsealed with the machine's keys and returned.
    auto posted = posted_ciphertext(*answer);
    if (!posted.ok()) co_return std::move(posted).error();
    if (*posted) co_return unseal_pair_reply(keys, **posted);
    co_await sleep_for(pairing_poll_interval);
  }
}

// Carries out the exchange from the pairing string to the saved membership. The order keeps
// failures cheap: the string, the relay's URL and its protocol are checked before keys are
// generated and a request is posted.
Task<Result<json::Value>> exchange_pairing_code(std::shared_ptr<app::App> app, std::string text,
                                                std::optional<std::string> device_name) {
  auto string = parse_pairing_string(text);
  // Wiped ahead of the check, so text that does not parse is cleared as well.
  keys::wipe_bytes(text);
  if (!string.ok()) co_return std::move(string).error();
  // The pairing's secrets cross this relay: never in the clear to another host.
  if (relay::RelayStatus allowed = relay::check_secret_url(string->relay, relay_link::relay_client(*app).client_state().plain_http_allowed());
      !allowed.ok()) {
    co_return Error(allowed.error().message);
  }
  auto protocol = co_await relay::fetch_relay_protocol(relay_link::relay_client(*app).client_state(), string->relay);
  if (!protocol.ok()) co_return Error(protocol.error().message);

  const keys::MachineKeys keys = keys::generate_machine_keys();
  const identity::MachineDescription machine = identity::this_machine_description();
  roster::Device device;
  // The machine's public signing key doubles as the Device's id, so the id in the request belongs
  // to the keys saved later.
  device.id = keys.signing_public_key_text();
  device.name = chosen_name(device_name, machine.name);
  device.model = machine.model;
  device.os = machine.os;
  device.os_version = machine.os_version;
  device.box_pubkey = keys.box_public_key_text();
  device.updated_at = relay_link::relay_client(*app).client_state().read_unix_time_secs();
  const roster::PairRequest request{device.id, device.box_pubkey, device};

  // Sealed to the `ek` from the pairing string, so what crosses the relay is ciphertext.
  auto sealed = seal_pair_request(string->ek, request);
  if (!sealed.ok()) co_return std::move(sealed).error();
  auto request_url = pair_url(string->relay, string->n, "/request");
  if (!request_url.ok()) co_return Error(request_url.error().message);
  relay::RelayCall post;
  post.method = "POST";
  post.url = std::move(*request_url);
  post.body = ciphertext_body(*sealed);
  auto posted = co_await relay::send_relay_call(relay_link::relay_client(*app).client_state(), std::move(post));
  if (!posted.ok()) co_return join_error(posted.error());
  // Sent only after the relay has accepted the request, so the event does not announce a post that
  // failed.
  roster::broadcast_event(*app, roster::PairPostedEvent{chat::PairPostedData{string->n}});

  // The result has two layers: the outer one is empty when the time limit passes, the inner one
  // holds the reply or the error that ended the polling. `keys` lives in this coroutine's frame,
  // which stays alive during the wait.
  auto reply = co_await with_deadline(wait_for_pair_reply(*app, string->relay, string->n, keys), pairing_wait_limit);
  if (!reply) co_return Error(std::string(no_answer_text));
  if (!reply->ok()) co_return std::move(*reply).error();
  PairReply& answer = **reply;
  ZELTO_CO_TRY_STATUS(check_reply(*string, answer, keys));

  // The dereference relies on check_reply having decoded the same field successfully.
  const keys::SecretKey account_key = *keys::decode_secret32(answer.account_dek);
  identity::MachineFile record;
  record.machine_secret = keys.secret_text();
  record.identity_pubkey = answer.identity_pubkey;
  record.content_pubkey = answer.content_pubkey;
  // Encoded again from the decoded bytes, so the record holds the base64url form.
  record.account_dek = encode_base64url(account_key.bytes());
  record.name = device.name;
  record.os = device.os;
  record.os_version = device.os_version;
  record.model = device.model;
  record.registered = true;
  // The relay to use from now on comes from the reply, not from the pairing string.
  record.relay_url = answer.relay_url;
  record.created_at = relay_link::relay_client(*app).client_state().read_unix_time_secs();
  // Clears the reply's text copy of the account key once the record has its own; the identity key
  // in `answer` is still read for the result below.
  keys::wipe_bytes(answer.account_dek);
  // Capturing by reference works because this coroutine waits here until the work is done.
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&] { return become_member(*app, std::move(record)); }));
  co_return json::Value(json::Object{{"id", device.id},
                                     {"identity_id", identity::short_fingerprint(answer.identity_pubkey)},
                                     {"name", device.name},
                                     {"os", device.os}});
}

// Allows one pending join per App. The slot holds a copy of this join's handle, and triggering it
// ends the race below.
Task<Result<json::Value>> join_by_pairing_string(std::shared_ptr<app::App> app, std::string text,
                                                 std::optional<std::string> device_name) {
  if (identity::holds_machine_record(*app)) co_return Error(std::string(already_paired_text));
  CancellationToken handle;
  app->pairing.wait.with_lock([&](std::optional<CancellationToken>& pending) {
    // A newer join replaces an older one: when B starts while A is waiting, B triggers A's handle
    // and stores its own. A then sees itself cancelled and leaves B's handle in the slot.
    if (pending) pending->cancel();
    pending = handle;
  });
  auto outcome = co_await race(handle.cancelled(), exchange_pairing_code(app, std::move(text), std::move(device_name)));
  // A newer join and pair.abort both trigger this handle under the lock
  // before they replace or empty the slot: while it is untriggered the slot
  // still holds it.
  app->pairing.wait.with_lock([&](std::optional<CancellationToken>& pending) {
    if (!handle.is_cancelled()) pending.reset();
  });
  // Index 0 is the cancellation, index 1 the exchange, in the order they were passed to race.
  if (outcome.index() == 0) co_return Error(std::string(pairing_cancelled_text));
  co_return std::move(std::get<1>(outcome));
}

}  // namespace zelto::pairing
