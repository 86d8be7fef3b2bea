// Where a job that came through the relay has its carrying blob deleted
// once its turn ran (sync::RelayConsumedJobBlobs in this build).
#pragma once

#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

class ConsumedJobBlobs {
 public:
  virtual ~ConsumedJobBlobs() = default;
  // Deletes the blob from the relay; its failures are handled (logged)
  // inside.
  virtual Task<void> delete_consumed_job_blob(std::shared_ptr<app::App> app, std::string blob_id) = 0;
};

// Where the App deletes the blobs of consumed jobs.
ConsumedJobBlobs& consumed_job_blobs(const app::App& app);

}  // namespace zelto::jobs
