// What the relay's JSON replies carry: the sealed blobs it keeps, the
// machines of the identity, and the slots of a chat group's history. The
// relay client parses each reply into a value tree and reads these records
// out of it (so a key repeated in the reply keeps its last value); the
// Runner never writes them. Times are whole seconds on the relay's clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::roster {

struct BlobIn {
  // The relay's id: to delete the blob there and to know one already applied.
  std::string id;
  // "chat", "roster", "machine", "credentials", "key", "job", "job_cancel",
  // "job_result", "request", "response", "file", …: free text.
  std::string kind;
  // The public signing key of the one machine the blob is sealed to; none
  // for a blob meant for every Device of the identity.
  std::optional<std::string> recipient_machine_pubkey;
  // The relay's sequence number, the cursor of the blob listing.
  std::int64_t seq = 0;
  // The sealed bytes in URL-safe base64, padded or not.
  std::string ciphertext;
  std::int64_t created_at = 0;

  friend bool operator==(const BlobIn&, const BlobIn&) = default;
};

struct MachineIn {
  // The machine's public signing key, which is also its Device id.
  std::string machine_pubkey;
  // Its public box key, to which sealed boxes for it are sealed.
  std::string box_pubkey;
  std::int64_t last_seen = 0;
  std::int64_t created_at = 0;
  // Connected to the relay now.
  bool online = false;

  friend bool operator==(const MachineIn&, const MachineIn&) = default;
};

struct GroupSlot {
  // The slot's place in the group's history; pages are asked for before one.
  std::int64_t place = 0;
  std::vector<BlobIn> blobs;

  friend bool operator==(const GroupSlot&, const GroupSlot&) = default;
};

// What PUT /v1/blobs carries: a sealed blob for the relay to keep. The
// ciphertext is already base64url text without padding.
struct BlobOut {
  std::string id;
  std::string kind;
  // The one machine the blob is sealed to; JSON null for the whole identity.
  std::optional<std::string> recipient_machine_pubkey;
  std::string ciphertext;
  // A named slot holds one blob; `keep_first` goes with it and only with it.
  std::optional<std::string> slot;
  bool keep_first = false;
  // The relay group (a chat's history) the blob belongs to.
  std::optional<std::string> group;

  friend bool operator==(const BlobOut&, const BlobOut&) = default;
};

// The request body's members: `slot` and `keep_first` only with a slot,
// `group` only with a group; the recipient always, null when none.
json::Object blob_out_members(const BlobOut& blob);

}  // namespace zelto::roster

namespace zelto::json {
// The array form needs all six, the recipient as null when there is none.
template <>
inline constexpr auto fields<roster::BlobIn> = record("BlobIn",
    field("id", &roster::BlobIn::id),
    field("kind", &roster::BlobIn::kind),
    field("recipient_machine_pubkey", &roster::BlobIn::recipient_machine_pubkey, required_in_array),
    field("seq", &roster::BlobIn::seq),
    field("ciphertext", &roster::BlobIn::ciphertext),
    field("created_at", &roster::BlobIn::created_at));
// `online` reads missing as false; null is refused.
template <>
inline constexpr auto fields<roster::MachineIn> = record("MachineIn",
    field("machine_pubkey", &roster::MachineIn::machine_pubkey),
    field("box_pubkey", &roster::MachineIn::box_pubkey),
    field("last_seen", &roster::MachineIn::last_seen),
    field("created_at", &roster::MachineIn::created_at),
    field("online", &roster::MachineIn::online, defaulted));
template <>
inline constexpr auto fields<roster::GroupSlot> = record("GroupSlot",
    field("place", &roster::GroupSlot::place),
    field("blobs", &roster::GroupSlot::blobs));
}  // namespace zelto::json

namespace zelto::roster {

// The member's place in declaration order (0 or 1), nullopt for a name the
// reader skips.
constexpr std::optional<std::size_t> match_group_slot_field(std::string_view name) {
  return json::match_field<GroupSlot>(name);
}

// Value readers: an object or an array; the JSON reader's error otherwise.
Result<BlobIn> read_blob_in_value(const json::Value& value);
Result<MachineIn> read_machine_in_value(const json::Value& value);
Result<GroupSlot> read_group_slot_value(const json::Value& value);
// From an array only, element by element; the first bad element fails it.
Result<std::vector<BlobIn>> read_blob_list_value(const json::Value& value);
Result<std::vector<MachineIn>> read_machine_list_value(const json::Value& value);
Result<std::vector<GroupSlot>> read_group_slot_list_value(const json::Value& value);

// The sealed bytes of a blob: its ciphertext with any "=" at the end dropped,
// decoded as URL-safe base64.
Result<std::vector<std::uint8_t>> decode_blob_ciphertext(std::string_view ciphertext);

// The reply to a blob listing (`blobs`, `seq`).
struct BlobListing {
  std::vector<BlobIn> blobs;
  // Where the next listing starts.
  std::int64_t seq = 0;
};

// `blobs` that is missing or does not read fails with "blob listing:
// {reader's text}": a listing that cannot be read says nothing, it is no
// empty one. A `seq` that is missing or not an integer within the signed
// 64-bit range fails a listing with blobs (listing_without_seq_text) and
// gives `since`, the cursor the listing was asked from, to an empty one.
inline constexpr std::string_view listing_without_seq_text = "bad listing: blobs without an integer seq of the relay's own";
Result<BlobListing> read_blob_listing(const json::Value& reply, std::int64_t since);

// The reply to a group page (`slots`, `has_more`).
struct GroupPage {
  std::vector<GroupSlot> slots;
  bool has_more = false;
};

// "group page: {reader's message}" when `slots` does not read (missing
// included); `has_more` only for JSON true.
Result<GroupPage> read_group_page(const json::Value& reply);

// The reply to a machine listing (`machines`, `now`).
struct MachineListing {
  std::vector<MachineIn> machines;
  // This computer's clock minus the relay's (whole seconds): add it to a
  // relay time to bring it to this computer's clock.
  std::int64_t clock_offset = 0;

  std::int64_t local_time(std::int64_t relay_time) const;
};

// `machines` that does not read gives none. With an integer `now` the
// offset is `local_now` minus it, else 0.
MachineListing read_machine_listing(const json::Value& reply, std::int64_t local_now);

}  // namespace zelto::roster
