// Deleting a job, request or response blob from the relay once it served
// its purpose, so that no Device fetches it again. Callers start it in a
// detached task and never wait for it; it never fails and never retries (a
// blob left behind is skipped by the applied-blob ids).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view deleting_consumed_blob_text = "deleting consumed job blob";

// DELETE /v1/blobs/{id} with this machine's bearer token. Nothing without a
// relay URL or a usable machine record, and no log line when no token can
// be had; a failed deletion is a debug line (fields `error` and `id`).
Task<void> delete_consumed_job_blob(std::shared_ptr<app::App> app, std::string blob_id);

// The App's ConsumedJobBlobs, bound to the deletion above.
class RelayConsumedJobBlobs final : public jobs::ConsumedJobBlobs {
 public:
  Task<void> delete_consumed_job_blob(std::shared_ptr<app::App> app, std::string blob_id) override {
    return sync::delete_consumed_job_blob(std::move(app), std::move(blob_id));
  }
};

}  // namespace zelto::sync
