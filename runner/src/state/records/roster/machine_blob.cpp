/*
 * Writes and reads machine blobs, using a codec that puts the turns in a fixed order on the way
 * out. The text writer and the value-tree builder both take that order from one helper, so they
 * agree. Reading goes through the plain vector codec and doesn't sort.
 */
#include "runner/src/state/records/roster/machine_blob.hpp"

#include <algorithm>
#include <functional>

namespace zelto::roster {
namespace {

bool job_id_less(const LiveTurn& a, const LiveTurn& b) { return a.job_id < b.job_id; }

// The turns in writing order, pointing into `turns`.
std::vector<std::reference_wrapper<const LiveTurn>> in_job_order(const std::vector<LiveTurn>& turns) {
  // Sorting references leaves the caller's vector as it is and copies no turn; they hold only
  // while `turns` lives unchanged.
  std::vector<std::reference_wrapper<const LiveTurn>> order(turns.begin(), turns.end());
  // Byte order puts capitals first: "b", "a", "B" are written as "B", "a", "b".
  std::stable_sort(order.begin(), order.end(), job_id_less);
  return order;
}

}  // namespace

bool TurnsInJobOrder::read(json::Reader& r, const json::Input& in, std::vector<LiveTurn>& out) {
  return json::Codec<std::vector<LiveTurn>>::read(r, in, out);
}

void TurnsInJobOrder::write(json::Writer& w, const std::vector<LiveTurn>& turns) {
  w.begin_array();
  for (const LiveTurn& turn : in_job_order(turns)) json::write_json(w, turn);
  w.end_array();
}

json::Value TurnsInJobOrder::to_value(const std::vector<LiveTurn>& turns) {
  json::Array out;
  out.reserve(turns.size());
  for (const LiveTurn& turn : in_job_order(turns)) out.push_back(json::to_value(turn));
  return json::Value(std::move(out));
}

void write_machine_blob_json(std::string& out, const MachineBlob& blob) { json::append_json(out, blob); }

std::string machine_blob_json(const MachineBlob& blob) { return json::to_json(blob); }

Result<MachineBlob> read_machine_blob_json(std::string_view text) { return json::from_json<MachineBlob>(text); }

}  // namespace zelto::roster
