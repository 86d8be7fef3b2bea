#include "runner/src/api/device_requests/answer_request.hpp"

#include <cmath>
#include <optional>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"
#include "runner/src/devices/requests/request_check.hpp"
#include "runner/src/devices/requests/requests_log.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::device_requests {
namespace {

// After the signature and sender checks: a refusal when the request's time
// lies outside the window or its pair was handled before. The pair is
// recorded here, before the verb runs, so a second delivery never runs it.
std::optional<std::string> replay_refusal(app::App& app, const roster::Request& request) {
  const double now = unix_seconds(wall_time(app::clock(app)));
  const double back = static_cast<double>(request_replay_window.back.count());
  const double ahead = static_cast<double>(request_replay_window.ahead.count());
  if (!std::isfinite(request.created_at) || request.created_at < now - back || request.created_at > now + ahead) {
    return requests::refuse_request(request, stale_request_reason);
  }
  if (is_sequenced_verb(request.verb)) return std::nullopt;
  const Result<bool> fresh = store::record_handled_once(app::store(app), request.requested_by, request.id,
                                                        handled_kind_request, now, request_replay_window);
  if (!fresh.ok()) return fresh.error().message();
  if (!*fresh) return requests::refuse_request(request, handled_request_reason);
  return std::nullopt;
}

void send_response(app::App& app, const roster::Device& asker, const roster::Response& response, std::string_view verb) {
  auto sealed = identity::sealer(app).seal_box(asker.box_pubkey, roster::response_json(response));
  if (!sealed.ok()) {
    log::warn(requests::requests_log_target, sealing_response_text, {{"error", sealed.error()}});
    return;
  }
  // A failure is logged by the outbox; the asker then times out. The
  // answer to a tunnel's message matters only while the tunnel lives, as
  // the message itself: it waits in memory beside the tunnel's own chunks.
  std::string kind(sealing::kind_response);
  if (is_sequenced_verb(verb)) {
    (void)relay_link::queue_passing_envelope(app, std::move(kind), asker.id, std::move(*sealed));
  } else {
    (void)relay_link::queue_envelope(app, std::move(kind), asker.id, std::move(*sealed));
  }
}

}  // namespace

bool is_sequenced_verb(std::string_view verb) { return verb == "conn.data" || verb == "conn.close"; }

Task<void> answer_device_request(std::shared_ptr<app::App> app, roster::Request request, std::string blob_id,
                                 RequestHandlers handlers, std::optional<std::string> refusal) {
  if (!refusal) refusal = requests::check_incoming_request(*app, request);
  const std::optional<roster::Device> asker = roster::find_device(*app, request.requested_by);
  if (!asker || asker->box_pubkey.empty()) {
    log::warn(requests::requests_log_target, unknown_asker_text, {{"verb", request.verb}});
  } else {
    if (!refusal) refusal = co_await run_blocking([&] { return replay_refusal(*app, request); });
    roster::Response response{request.id, json::Value(), std::nullopt};
    if (refusal) {
      response.error = std::move(*refusal);
    } else {
      Result<json::Value> outcome = co_await run_device_request(app, request, handlers);
      if (outcome.ok()) {
        response.body = std::move(*outcome);
      } else {
        response.error = outcome.error().message();
      }
    }
    co_await run_blocking([&] { send_response(*app, *asker, response, request.verb); });
  }
  co_await jobs::consumed_job_blobs(*app).delete_consumed_job_blob(app, std::move(blob_id));
}

}  // namespace zelto::device_requests
