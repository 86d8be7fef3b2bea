// What a Runner publishes about itself to the identity's other Devices,
// sealed under the account key: its Device record and the turns running on
// it. A snapshot, built anew whenever either may have changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"

namespace zelto::roster {

struct MachineBlob {
  Device device;
  // Any order here; written in ascending byte order of `job_id`.
  std::vector<LiveTurn> turns;

  friend bool operator==(const MachineBlob&, const MachineBlob&) = default;
};

// The turns of a machine blob: written sorted by `job_id` bytes (a stable
// sort of the caller's order), so the same turns always give the same text
// and the same fingerprint; read as they stand.
struct TurnsInJobOrder {
  static bool read(json::Reader& r, const json::Input& in, std::vector<LiveTurn>& out);
  static void write(json::Writer& w, const std::vector<LiveTurn>& turns);
  static json::Value to_value(const std::vector<LiveTurn>& turns);
};

}  // namespace zelto::roster

namespace zelto::json {
// `turns` is left out when empty and reads missing as empty; null is
// refused. The array form needs its first position.
template <>
inline constexpr auto fields<roster::MachineBlob> = record("MachineBlob",
    field("device", &roster::MachineBlob::device),
    field("turns", &roster::MachineBlob::turns, defaulted, omit_when_empty, with_codec<roster::TurnsInJobOrder>));
}  // namespace zelto::json

namespace zelto::roster {

// Compact text: the plaintext of the machine envelope.
void write_machine_blob_json(std::string& out, const MachineBlob& blob);
std::string machine_blob_json(const MachineBlob& blob);

// An object, or an array of one or two members. A `device` or turn that
// does not read fails the whole blob.
Result<MachineBlob> read_machine_blob_json(std::string_view text);

}  // namespace zelto::roster
