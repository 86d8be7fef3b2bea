#include "runner/src/devices/requests/send_request.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/base/time.hpp"
#include "base/src/base/uuid.hpp"
#include "runner/src/devices/requests/pending_requests.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::requests {
namespace {

// The request signed as this machine (its Device id as `requested_by`, the
// Ed25519 signature over the signing bytes): its id and its text.
struct SignedRequest {
  std::string id;
  std::string text;
};

Result<SignedRequest> signed_request(app::App& app, std::string verb, json::Value body) {
  const std::optional<identity::MachineFile> machine = identity::machine_record(app);
  if (!machine) return fail(std::string(no_keys_text));
  const Result<std::string> device_id = identity::key_vault(app).device_id(*machine);
  if (!device_id.ok()) return fail(std::string(no_keys_text));
  roster::Request request;
  request.id = new_request_id();
  request.verb = std::move(verb);
  request.requested_by = *device_id;
  request.body = std::move(body);
  request.created_at = unix_seconds(wall_time(app::clock(app)));
  std::string signing_bytes = roster::request_signing_bytes(request);
  const auto signature = identity::key_vault(app).sign(*machine, signing_bytes);
  if (!signature.ok()) return fail(std::string(no_keys_text));
  return SignedRequest{std::move(request.id),
                       roster::signed_request_json(std::move(signing_bytes), encode_base64url(*signature))};
}

Task<std::optional<roster::Response>> receive_response(OneshotReceiver<roster::Response>& receiver) {
  co_return co_await receiver.receive();
}

Task<void> sleep_on(Clock::Duration limit) { co_await sleep_for(limit); }

// The Response, or none when the limit passed or the channel closed.
Task<std::optional<roster::Response>> wait_for_response(OneshotReceiver<roster::Response> receiver,
                                                        std::chrono::seconds limit) {
  auto first =
      co_await race(receive_response(receiver), sleep_on(std::chrono::duration_cast<Clock::Duration>(limit)));
  if (first.index() != 0) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace

std::string no_box_key_text(std::string_view device_name) {
  return std::string(device_name) + " has not shared its key yet.";
}

std::string no_relay_text(std::string_view device_name) {
  return "No relay is configured, so this Device cannot reach " + std::string(device_name) + ".";
}

std::string runner_offline_text(std::string_view device_name) { return std::string(device_name) + " is offline."; }

std::string no_answer_text(std::string_view device_name) {
  return std::string(device_name) + " did not answer in time.";
}

std::string new_request_id() { return "req-" + random_uuid(); }

Task<Result<json::Value>> send_request_to_runner(app::App& app, std::string runner_id, std::string verb,
                                                 json::Value body, std::chrono::seconds limit, Queueing queueing) {
  const std::optional<roster::Device> runner = roster::find_device(app, runner_id);
  if (!runner) co_return fail(std::string(unknown_runner_text));
  if (runner->box_pubkey.empty()) co_return fail(no_box_key_text(runner->name));
  if (!relay_link::relay_url(app)) co_return fail(no_relay_text(runner->name));
  if (!roster::is_runner_online(app, runner->id)) co_return fail(runner_offline_text(runner->name));

  ZELTO_CO_TRY(SignedRequest request, signed_request(app, std::move(verb), std::move(body)));
  ZELTO_CO_TRY(auto sealed, identity::sealer(app).seal_box(runner->box_pubkey, request.text));
  // A tunnel's chunk is megabytes, and its sealed copy says it all: the
  // text is not held through the wait for the answer.
  std::string().swap(request.text);

  // The waiter exists before the request can leave, so no Response can
  // come before it.
  OneshotReceiver<roster::Response> receiver = expect_response(app, request.id);
  // A tunnel's envelope waits in memory, or past that queue's bound in the
  // store's outbox as any other does: from the blocking pool either way.
  const Result<std::string> queued = co_await run_blocking([&] {
    return queueing == Queueing::in_memory
               ? relay_link::queue_passing_envelope(app, std::string(sealing::kind_request), runner->id,
                                                    std::move(sealed))
               : relay_link::queue_envelope(app, std::string(sealing::kind_request), runner->id, std::move(sealed));
  });
  if (!queued.ok()) {
    // A request that never left would only time out.
    forget_pending_request(app, request.id);
    co_return fail(queued.error());
  }
  std::optional<roster::Response> response = co_await wait_for_response(std::move(receiver), limit);
  forget_pending_request(app, request.id);
  if (!response) co_return fail(no_answer_text(runner->name));
  if (response->error) co_return fail(std::move(*response->error));
  co_return std::move(response->body);
}

}  // namespace zelto::requests
