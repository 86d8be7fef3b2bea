/*
 * Opens a pairing at the relay and admits the Device that answers it. start_pairing checks that
 * this Device can pair, gets a code from the relay, stores a session holding a fresh secret and a
 * cancel handle, and spawns wait_for_pair_join. That task races the handle against
 * admit_joining_device, which polls for the sealed request, registers the new machine, posts the
 * sealed reply and only then records the Device in the roster. The session map in the App, keyed
 * by the code, is what the steps share: the admission takes the pairing secret from it, and the
 * wait writes the outcome back.
 */
#include "runner/src/devices/pairing/offer_pairing.hpp"

#include <optional>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/base64.hpp"
#include "runner/src/devices/pairing/pair_records.hpp"
#include "runner/src/devices/pairing/pairing_relay.hpp"
#include "runner/src/devices/pairing/pairing_sessions.hpp"
#include "runner/src/devices/pairing/pairing_string.hpp"
#include "runner/src/devices/relay/machine_attestation.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/devices/sync/machine_standing.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/machine_blob_publication.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::pairing {
namespace {

constexpr std::uint16_t unauthorized_status = 401;

// Keeps only the text of a relay error; a caller that must tell statuses apart has to look at the
// error before this, as the polling loop does.
Error message_of(const relay::RelayCallError& error) { return Error(error.message); }

// The sealed request once the joining Device has posted it, and the token
// of the poll that found it.
struct PostedRequest {
  SealedBytes sealed;
  std::string token;
};

// Has no limit of its own: it ends on a request, on a ciphertext that does not decode, or on an
// error other than 401. The reference parameters must outlive the loop, which holds because
// admit_joining_device keeps them in its own frame while it awaits.
Task<Result<PostedRequest>> poll_for_request(app::App& app, const std::string& relay, const std::string& url,
                                             const keys::MachineKeys& machine) {
  for (;;) {
    // Asked for on each round, so a token forgotten below is replaced without a separate retry
    // path.
    auto token = co_await sync::relay_token_or_attest(app, relay, machine);
    if (!token.ok()) co_return message_of(token.error());
    relay::RelayCall call;
    call.url = url;
    // Copied rather than moved, because the same token is handed on with the request.
    call.bearer = *token;
    auto answer = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
    if (answer.ok()) {
      // Three outcomes: an error ends the wait, bytes are returned, and an empty optional means
      // nothing is posted yet and falls through to the sleep.
      auto posted = posted_ciphertext(*answer);
      if (!posted.ok()) co_return std::move(posted).error();
      if (*posted) co_return PostedRequest{std::move(**posted), std::move(*token)};
    } else if (answer.error().status == unauthorized_status) {
      // A token the relay no longer takes: the next poll signs in again.
      relay_link::relay_client(app).client_state().forget_relay_token();
    } else {
      co_return message_of(answer.error());
    }
    // A refused token also reaches this pause, so repeated 401 answers cannot turn into a busy
    // loop. At 1500 ms a round, the 600-second limit allows about 400 polls.
    co_await sleep_for(pairing_poll_interval);
  }
}

// For posts where only success or failure matters: the answer's body is dropped. The strings are
// taken by value and moved into the call, so the coroutine depends on nothing of the caller's but
// the App.
Task<relay::RelayStatus> post_json(app::App& app, std::string url, std::string token, std::string body) {
  relay::RelayCall call;
  call.method = "POST";
  call.url = std::move(url);
  call.bearer = std::move(token);
  call.body = std::move(body);
  auto reply = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  co_return std::monostate{};
}

json::Value device_summary(const roster::Device& device) {
  return json::Object{{"id", device.id}, {"model", device.model}, {"name", device.name}, {"os", device.os}};
}

// The joining Device into the roster, seen and online now, and both blobs
// queued; roster.changed goes out with the commit.
Status record_joined_device(app::App& app, const roster::Device& device) {
  const std::int64_t now = relay_link::relay_client(app).client_state().read_unix_time_secs();
  roster::RosterEdit edit(app);
  // One lock covers all the changes, so no reader of the roster state sees the Device listed but
  // not yet seen or online. It is released before the publication and the commit below.
  app.roster.state.with_lock([&](roster::RosterState& state) {
    roster::upsert_device(state.devices, device);
    state.device_seen[device.id] = now;
    state.online_machines.insert(device.id);
    // Cleared before publish_machine_blob runs, so that call finds no hash left from an earlier
    // blob.
    state.machine_blob_hash.reset();
  });
  relay_link::publish_machine_blob(app);
  return edit.commit();
}

}  // namespace

// The steps that can fail come first: the pairing secret, the session and the task are made only
// after the relay has given a usable code, so the early returns have nothing local to undo.
Task<Result<PairingOffer>> start_pairing(std::shared_ptr<app::App> app) {
  const std::optional<std::string> relay = relay_link::relay_url(*app);
  if (!relay) co_return Error(std::string(set_relay_first_text));
  const std::optional<identity::MachineFile> machine = identity::machine_record(*app);
  if (!machine) co_return Error(std::string(no_identity_text));
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!keys.ok()) co_return std::move(keys).error();
  if (!machine->registered) {
    const relay::RelayStatus attested = co_await sync::attest_this_machine(*app, *relay);
    if (!attested.ok()) co_return message_of(attested.error());
  }
  // Registering the joining machine without the identity's signature needs
  // a relay that takes a member's word for it.
  if (!identity::holds_identity_file(*app)) {
    auto protocol = co_await relay::fetch_relay_protocol(relay_link::relay_client(*app).client_state(), *relay);
    if (!protocol.ok()) co_return message_of(protocol.error());
    // With the minimum at 2, a relay reporting 1 is turned down here and one reporting 2 or more
    // goes on. A Device that holds the identity file skips the question, since it can attest the
    // joining machine itself.
    if (*protocol < min_pairing_protocol) co_return Error(std::string(newer_relay_needed_text));
  }
  auto token = co_await sync::relay_token_or_attest(*app, *relay, *keys);
  if (!token.ok()) co_return message_of(token.error());
  relay::RelayCall open;
  open.method = "POST";
  open.url = *relay + "/v1/pair";
  open.bearer = std::move(*token);
  auto opened = co_await relay::send_relay_call(relay_link::relay_client(*app).client_state(), std::move(open));
  if (!opened.ok()) co_return message_of(opened.error());
  const json::Value* nonce = opened->find("nonce");
  // The nonce becomes the session's key and a part of the relay paths, so a missing, non-text or
  // empty one ends the pairing here.
  if (nonce == nullptr || !nonce->is_string() || nonce->as_string().empty()) {
    co_return Error(std::string(relay::no_nonce_text));
  }
  std::string code = nonce->as_string();
  // A code that cannot go into a path could be neither polled nor withdrawn.
  if (auto segment = relay::relay_path_segment(code); !segment.ok()) co_return message_of(segment.error());

  // A new key pair for each offer. The public half travels in the pairing string as the key the
  // request is sealed to; the secret half stays in the session.
  keys::SecretKey pairing_secret = keys::random_secret();
  const std::string ek = encode_base64url(keys::x25519_public_key(pairing_secret));
  std::string text = build_pairing_string(*relay, machine->identity_pubkey, ek, code);
  CancellationToken cancel;
  app->pairing.sessions.with_lock([&](auto& sessions) {
    // The session must exist before the task is spawned, because the task finds both the secret
    // and the place for its outcome by this code. A session already under the same code is
    // replaced.
    sessions.insert_or_assign(code, PairingSession{PairingWaiting{}, cancel, std::move(pairing_secret)});
  });
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_detached(executor, wait_for_pair_join(app, *relay, code, cancel));
  // The code may be moved only now: the session's key and the spawned task already have their own
  // copies.
  co_return PairingOffer{std::move(code), std::move(text)};
}

// Runs detached and outlives its caller, so the strings come by value and the shared pointer keeps
// the App alive until the outcome is stored.
Task<void> wait_for_pair_join(std::shared_ptr<app::App> app, std::string relay, std::string code,
                              CancellationToken cancel) {
  auto outcome = co_await race(cancel.cancelled(), admit_joining_device(app, relay, code));
  // The outcome if the handle wins the race (index 0); index 1 means the admission finished and
  // replaces it with its result or its error text.
  PairingState state = PairingFailed{std::string(pairing_cancelled_text)};
  if (outcome.index() == 1) {
    Result<json::Value>& admitted = std::get<1>(outcome);
    if (admitted.ok()) {
      state = PairingCompleted{std::move(*admitted)};
    } else {
      state = PairingFailed{admitted.error().message()};
    }
  }
  app->pairing.sessions.with_lock([&](auto& sessions) {
    const auto found = sessions.find(code);
    // A session removed in the meantime is not brought back; the outcome is then dropped.
    if (found == sessions.end()) return;
    found->second.state = std::move(state);
    // Cleared under the same lock that sets the final state, so a finished session is never seen
    // still holding its secret.
    found->second.pairing_secret.reset();
  });
}

// The order matters: the request is checked in full before the machine is registered, and the
// roster changes only after the relay has accepted the reply. Any failure returns at once and
// becomes the session's failure text.
Task<Result<json::Value>> admit_joining_device(std::shared_ptr<app::App> app, std::string relay, std::string code) {
  std::optional<keys::IdentityKeys> identity_keys;
  // The secret is copied out so that the lock is not held across the awaits below. It is empty on
  // a Device without the identity file, which later selects the other way of registering.
  const std::optional<std::string> master_secret =
      app->identity.file.with_lock([](const auto& file) -> std::optional<std::string> {
        return file ? std::optional<std::string>(file->master_secret) : std::nullopt;
      });
  if (master_secret) {
    auto derived = keys::identity_keys_from_text(*master_secret);
    if (!derived.ok()) co_return std::move(derived).error();
    identity_keys.emplace(std::move(*derived));
  }
  const std::optional<identity::MachineFile> machine = identity::machine_record(*app);
  if (!machine) co_return Error(std::string(sync::no_machine_text));
  Result<keys::MachineKeys> machine_keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!machine_keys.ok()) co_return std::move(machine_keys).error();
  auto request_url = pair_url(relay, code, "/request");
  if (!request_url.ok()) co_return message_of(request_url.error());

  // The limit covers the wait for a request; once one is taken the
  // admission runs to its end, so a joiner that got its reply is never
  // told nobody joined.
  auto posted = co_await with_deadline(poll_for_request(*app, relay, *request_url, *machine_keys),
                                       pairing_wait_limit);
  if (!posted) co_return Error(std::string(nobody_joined_text));
  if (!posted->ok()) co_return std::move(*posted).error();
  PostedRequest request_bytes = std::move(**posted);

  // Copied under the lock, and only once a request is there. A session removed during the wait
  // yields nothing, and the admission stops before anything is registered.
  std::optional<keys::SecretKey> pairing_secret = app->pairing.sessions.with_lock([&](auto& sessions) {
    const auto found = sessions.find(code);
    return found == sessions.end() ? std::nullopt : found->second.pairing_secret;
  });
  if (!pairing_secret) co_return Error(std::string(pairing_vanished_text));
  auto request = unseal_pair_request(*pairing_secret, request_bytes.sealed);
  if (!request.ok()) co_return std::move(request).error();
  if (!keys::verifying_key_from_text(request->machine_pubkey).ok()) co_return Error(std::string(bad_joining_key_text));
  // The roster stores the Device under its id while the relay registers the machine key, so the
  // two must be the same text or the entry would name a different machine.
  if (request->device.id != request->machine_pubkey) co_return Error(std::string(metadata_mismatch_text));
  // Checked before the registration, so a bad request leaves no machine on
  // the relay.
  auto box_key = keys::decode_key32(request->box_pubkey);
  if (!box_key.ok()) co_return std::move(box_key).error();

  // With the identity's keys the machine is attested in the identity's name; without them this
  // member registers it with its own token, which is why start_pairing asks for the relay's
  // protocol first.
  if (identity_keys) {
    const relay::RelayStatus attested = co_await relay::post_machine_attestation(
        relay_link::relay_client(*app).client_state(), relay, *identity_keys, request->machine_pubkey, request->box_pubkey);
    if (!attested.ok()) co_return message_of(attested.error());
  } else {
    const std::string body = relay::relay_json_body(
        json::Object{{"box_pubkey", request->box_pubkey}, {"machine_pubkey", request->machine_pubkey}});
    const relay::RelayStatus registered = co_await post_json(*app, relay + "/v1/machines", request_bytes.token, body);
    if (!registered.ok()) co_return message_of(registered.error());
  }

  PairReply reply{machine->identity_pubkey, machine->content_pubkey, machine->account_dek, relay, std::nullopt};
  auto auth_key = pair_reply_auth_key(*pairing_secret, *box_key);
  if (!auth_key.ok()) co_return std::move(auth_key).error();
  // Computed while `auth` is still empty and before sealing, so it travels inside the ciphertext.
  reply.auth = pair_reply_auth(*auth_key, reply);
  auto sealed_reply = seal_pair_reply(request->box_pubkey, reply);
  // Comes before the check of the sealing, so this copy of the account key is cleared on the
  // failure path too.
  keys::wipe_bytes(reply.account_dek);
  if (!sealed_reply.ok()) co_return std::move(sealed_reply).error();
  auto reply_url = pair_url(relay, code, "/reply");
  if (!reply_url.ok()) co_return message_of(reply_url.error());
  const relay::RelayStatus replied =
      co_await post_json(*app, *reply_url, request_bytes.token, ciphertext_body(*sealed_reply));
  if (!replied.ok()) co_return message_of(replied.error());

  roster::Device device = request->device;
  // Takes the box key that was registered and sealed to, whatever the request's device record
  // holds, and stamps the entry with this Device's time.
  device.box_pubkey = request->box_pubkey;
  device.updated_at = relay_link::relay_client(*app).client_state().read_unix_time_secs();
  // Capturing by reference works because this coroutine stays suspended, with its locals alive,
  // until the blocking call returns.
  const Status recorded = co_await run_blocking([&] { return record_joined_device(*app, device); });
  if (!recorded.ok()) co_return recorded.error();
  json::Value summary = device_summary(device);
  // Sent only after the commit succeeded, so a listener told of the pairing can already find the
  // Device in the roster.
  roster::broadcast_event(*app, roster::PairCompletedEvent{chat::PairCompletedData{code, summary}});
  co_return summary;
}

}  // namespace zelto::pairing
