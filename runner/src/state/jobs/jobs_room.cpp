/*
 * Builds and tears down the jobs room, and gives access to it, in a place where TurnRunner and
 * ConsumedJobBlobs are complete types, which the destructors of the room's unique_ptr members
 * need.
 */
#include "runner/src/state/jobs/jobs_room.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"

namespace zelto::jobs {

JobsRoom::JobsRoom(std::unique_ptr<TurnRunner> turns, std::unique_ptr<ConsumedJobBlobs> job_blobs)
    : turns(std::move(turns)), job_blobs(std::move(job_blobs)) {}

JobsRoom::~JobsRoom() = default;

ConsumedJobBlobs& consumed_job_blobs(const app::App& app) { return *jobs::room(app).job_blobs; }

JobsRoom& room(app::App& app) { return app.jobs; }
const JobsRoom& room(const app::App& app) { return app.jobs; }

}  // namespace zelto::jobs
