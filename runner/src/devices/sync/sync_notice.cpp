/*
 * Turns a text frame into a notice by its JSON `type`, with nullopt for everything else.
 */
#include "runner/src/devices/sync/sync_notice.hpp"

#include "base/src/json/parse.hpp"

namespace zelto::sync {

std::optional<SyncNotice> parse_sync_notice(std::string_view frame) {
  // Checked before parsing, so an oversized frame costs no JSON work; exactly 4096 bytes still
  // passes.
  if (frame.size() > max_sync_notice_bytes) return std::nullopt;
  Result<json::Value> parsed = json::parse(frame);
  if (!parsed.ok()) return std::nullopt;
  const json::Value* type = parsed->find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  if (type->as_string() == "blobs") return SyncNotice::blobs;
  if (type->as_string() == "machines") return SyncNotice::machines;
  return std::nullopt;
}

}  // namespace zelto::sync
