// Applying what other Devices of the identity left on the relay for this
// machine: each blob is decoded, opened with the key its kind calls for
// (the account key for envelopes, this machine's box key for sealed
// boxes), its sender checked, and then turned into a change of the App.
// Nothing received is published back to the relay. A blob that does not
// decode or open is logged (or skipped without a word) and never tried
// again: its id is recorded before it is applied. A blob the store could
// not take for a reason of this Device is the one exception: its id is
// taken back and the error returned, so that it is fetched again.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/sync/applied_run.hpp"
#include "runner/src/devices/sync/held_machine_blobs.hpp"
#include "runner/src/devices/sync/incoming_requests.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

// The warning of a blob of each kind that does not open or does not read.
inline constexpr std::string_view roster_blob_text = "roster blob";
inline constexpr std::string_view chat_blob_text = "chat blob";
inline constexpr std::string_view machine_blob_text = "machine blob";
inline constexpr std::string_view credentials_blob_text = "credentials blob";
inline constexpr std::string_view job_envelope_text = "job envelope";
inline constexpr std::string_view request_envelope_text = "request envelope";
inline constexpr std::string_view response_envelope_text = "response envelope";
inline constexpr std::string_view job_result_envelope_text = "job result envelope";
inline constexpr std::string_view job_cancel_envelope_text = "job cancellation envelope";

// What a blob is applied with: the App, the sync session's copy of the
// machine record (its keys), where requests and responses go and where the
// session holds machine blobs of Devices its machine list does not show.
// The session owns both; they must outlive every blob it applies.
struct BlobContext {
  std::shared_ptr<app::App> app;
  identity::MachineFile machine;
  IncomingRequests* requests = nullptr;
  HeldMachineBlobs* held_machines = nullptr;
};

// Applies the blob unless its id is among the applied ids; records the id
// first, so a blob that does not open is not tried again. A blob not
// stored for a local reason gives the error and leaves its id unrecorded.
Task<Status> apply_relay_blob_once(const BlobContext& context, const roster::BlobIn& blob);

// The blobs in order, each as apply_relay_blob_once would apply it; a run
// of chat blobs goes to the store in one transaction and the ids of those
// stored are recorded after it. The first blob not stored ends the run.
Task<AppliedRun> apply_relay_blobs_once(const BlobContext& context, std::span<const roster::BlobIn> blobs);

// Applies the blob without looking at the applied ids. Ciphertext that is
// not base64url, an account key (or, for sealed kinds, a machine secret)
// that does not decode and any kind but the nine known ones, in exact
// letter case, are skipped without a log line. The error is that of a
// store that could not take what the blob holds.
Task<Status> apply_relay_blob(const BlobContext& context, const roster::BlobIn& blob);

// The two ways the incoming side hands a blob over; the sync session binds
// them to the functions above, a test may record them instead.
class BlobApplier {
 public:
  virtual ~BlobApplier() = default;
  virtual Task<Status> apply_once(const roster::BlobIn& blob) = 0;
  virtual Task<Status> apply(const roster::BlobIn& blob) = 0;
  // A page's blobs in order; by default apply_once on each, up to the
  // first that is not stored.
  virtual Task<AppliedRun> apply_once_all(std::span<const roster::BlobIn> blobs) {
    AppliedRun run;
    for (const roster::BlobIn& blob : blobs) {
      run.failure = co_await apply_once(blob);
      if (!run.complete()) break;
      ++run.passed;
    }
    co_return run;
  }
};

class RelayBlobApplier final : public BlobApplier {
 public:
  explicit RelayBlobApplier(BlobContext context) : context_(std::move(context)) {}
  Task<Status> apply_once(const roster::BlobIn& blob) override { return apply_relay_blob_once(context_, blob); }
  Task<Status> apply(const roster::BlobIn& blob) override { return apply_relay_blob(context_, blob); }
  Task<AppliedRun> apply_once_all(std::span<const roster::BlobIn> blobs) override {
    return apply_relay_blobs_once(context_, blobs);
  }

 private:
  BlobContext context_;
};

}  // namespace zelto::sync
