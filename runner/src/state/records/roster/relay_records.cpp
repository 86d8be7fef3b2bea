/*
 * Reads the relay's parsed replies into records and builds the members of an upload. The reply
 * readers fetch a member through one lookup that turns a missing one into null, then hand a list
 * to its typed reader, so a missing list and a malformed one take the same path. Blob listings and
 * group pages pass a failed read on as an error, while a machine listing carries on without its
 * machines.
 */
#include "runner/src/state/records/roster/relay_records.hpp"

#include <limits>
#include <utility>

#include "base/src/base/base64.hpp"

namespace zelto::roster {
namespace {

// a + b, held at the ends of the signed 64-bit range.
std::int64_t add_clamped(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // Only operands of the same sign can overflow a sum, so the sign of b tells which end was
  // passed: the maximum plus 60 stays the maximum.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t subtract_clamped(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // The test is the reverse of the sum's: taking away a negative b can only overflow upward, a
  // positive one only downward.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A member as it stands in the reply, null when missing or the reply is no
// object, so that a missing list reads like the JSON reader sees null.
const json::Value& member_or_null(const json::Value& reply, std::string_view key) {
  // Static because the caller gets a reference to it; a found member instead lives only as long as
  // the reply does.
  static const json::Value null;
  const json::Value* member = reply.find(key);
  return member ? *member : null;
}

}  // namespace

json::Object blob_out_members(const BlobOut& blob) {
  json::Object members{
      {"ciphertext", json::Value(blob.ciphertext)},
      {"id", json::Value(blob.id)},
      {"kind", json::Value(blob.kind)},
      {"recipient_machine_pubkey",
       blob.recipient_machine_pubkey ? json::Value(*blob.recipient_machine_pubkey) : json::Value()},
  };
  // With a slot, keep_first is written even when it is false.
  if (blob.slot) {
    members.set("keep_first", json::Value(blob.keep_first));
    members.set("slot", json::Value(*blob.slot));
  }
  if (blob.group) members.set("group", json::Value(*blob.group));
  return members;
}

Result<BlobIn> read_blob_in_value(const json::Value& value) { return json::from_value<BlobIn>(value); }

Result<MachineIn> read_machine_in_value(const json::Value& value) { return json::from_value<MachineIn>(value); }

Result<GroupSlot> read_group_slot_value(const json::Value& value) { return json::from_value<GroupSlot>(value); }

Result<std::vector<BlobIn>> read_blob_list_value(const json::Value& value) {
  return json::from_value<std::vector<BlobIn>>(value);
}

Result<std::vector<MachineIn>> read_machine_list_value(const json::Value& value) {
  return json::from_value<std::vector<MachineIn>>(value);
}

Result<std::vector<GroupSlot>> read_group_slot_list_value(const json::Value& value) {
  return json::from_value<std::vector<GroupSlot>>(value);
}

Result<std::vector<std::uint8_t>> decode_blob_ciphertext(std::string_view ciphertext) {
  return decode_base64url(ciphertext).into_result();
}

Result<BlobListing> read_blob_listing(const json::Value& reply, std::int64_t since) {
  BlobListing listing;
  auto blobs = read_blob_list_value(member_or_null(reply, "blobs"));
  if (!blobs.ok()) return Error("blob listing: " + blobs.error().message());
  listing.blobs = std::move(blobs).value();
  const std::optional<std::int64_t> seq = member_or_null(reply, "seq").as_i64();
  // Without its own seq the blobs' could not be held to it, and the cursor
  // would go wherever the last blob says.
  if (!seq && !listing.blobs.empty()) return Error(std::string(listing_without_seq_text));
  // An empty reply without seq to a listing asked from 40 gives 40 again, so the cursor keeps its
  // place.
  listing.seq = seq.value_or(since);
  return listing;
}

Result<GroupPage> read_group_page(const json::Value& reply) {
  auto slots = read_group_slot_list_value(member_or_null(reply, "slots"));
  if (!slots.ok()) return Error("group page: " + slots.error().message());
  const json::Value& has_more = member_or_null(reply, "has_more");
  // The type is tested first, so a number or a string here reads as false.
  return GroupPage{std::move(slots).value(), has_more.is_bool() && has_more.as_bool()};
}

std::int64_t MachineListing::local_time(std::int64_t relay_time) const {
  return add_clamped(relay_time, clock_offset);
}

MachineListing read_machine_listing(const json::Value& reply, std::int64_t local_now) {
  MachineListing listing;
  if (auto machines = read_machine_list_value(member_or_null(reply, "machines")); machines.ok()) {
    listing.machines = std::move(machines).value();
  }
  // Runs even when the machines did not read. With local_now 1000 and now 940 the offset is 60,
  // and local_time(900) then gives 960.
  if (auto now = member_or_null(reply, "now").as_i64()) listing.clock_offset = subtract_clamped(local_now, *now);
  return listing;
}

}  // namespace zelto::roster
