// Fetching an attachment this Device does not hold from the relay: the
// sealed copy that another Device of the identity uploaded, opened with the
// account key and stored in the files folder under its id. One operation
// for the local API's files.path and for the turns that read the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/devices/relay/relay_machine_access.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/sealing/envelope.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay {

inline constexpr std::string_view no_relay_configured_text = "no relay configured";
inline constexpr std::string_view not_paired_text = "not paired";
// The largest attachment sealed: its nonce and tag on top of the file.
inline constexpr std::uint64_t max_sealed_attachment_size = chat::max_attachment_size + sealing::envelope_overhead;

// "the relay no longer has {name}"
std::string relay_lost_attachment_text(std::string_view name);
// "the relay's copy of {name} is not that attachment": its size, or its
// digest where the record carries one, differs from the record's.
std::string not_that_attachment_text(std::string_view name);
// "Invalid attachment id for {name}"
std::string invalid_attachment_id_for_text(std::string_view name);

// files/{id} when it is there (no relay call, also with no relay). Else the
// relay URL ("no relay configured"), the machine record ("not paired"), the
// machine keys and account key (their decoding errors), the bearer token,
// then GET /v1/files/{id} (the id one path segment; 600 s; 404:
// relay_lost_attachment_text, other refusals as the relay words them, the
// body as stream_relay_octets reads it with max_sealed_attachment_size),
// streamed into the file's temporary as a "file" envelope (EnvelopeFile)
// and opened there, checked against the record's size and digest
// (not_that_attachment_text), then committed over files/{id}. An id that is not one
// plain file name is refused before anything else; nothing is stored on
// any failure (the temporary goes); no lock is held while the relay is
// awaited.
Task<Result<std::filesystem::path>> fetch_relay_attachment(app::App& app, relay::RelayMachineAccess& access,
                                                           const chat::Attachment& attachment);

}  // namespace zelto::relay
