// Answering a request that another Device of the identity sealed to this
// machine, one detached task per request: the signature and bridge check,
// the asking Device looked up in the roster (an unknown one gets no answer),
// the request's time and its (signer, id) pair checked against replays,
// the verb run, and the Response sealed to the asker's box key and queued.
// The request's blob is deleted from the relay in every case.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/api/device_requests/device_request_verbs.hpp"
#include "runner/src/state/store/handled_records.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::app {
class App;
}

namespace zelto::device_requests {

inline constexpr std::string_view unknown_asker_text = "a request from a Device this Runner does not know";
inline constexpr std::string_view sealing_response_text = "sealing a response";
inline constexpr std::string_view stale_request_reason = "the request is stale";
inline constexpr std::string_view handled_request_reason = "already handled";
inline constexpr std::string_view handled_kind_request = "request";

// A request is answered only within an hour after its time and ten
// minutes before it (clocks drift); its pair is kept at least that long.
inline constexpr store::ReplayWindow request_replay_window{std::chrono::hours(1), std::chrono::minutes(10),
                                                           50'000};

// Whether the verb refuses repeats by a sequence number of its own, so
// that its requests are kept out of the handled pairs.
bool is_sequenced_verb(std::string_view verb);

// The whole answer, ending once the request's blob is deleted. With a
// `refusal` found before (the request checked already), the asker gets
// that and nothing else runs; its pair is not recorded, so the same
// request sent again is not taken for a replay.
Task<void> answer_device_request(std::shared_ptr<app::App> app, roster::Request request, std::string blob_id,
                                 RequestHandlers handlers, std::optional<std::string> refusal = std::nullopt);

}  // namespace zelto::device_requests
