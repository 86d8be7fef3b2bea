// The files of attachments: where each is kept in the data folder, and
// queueing one, sealed, for the identity's Devices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/files/stored_files.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay_link {

inline constexpr std::string_view invalid_attachment_id_text = files::invalid_attachment_id_text;

// files/{id} in the data folder (files::stored_file_path): "Invalid
// attachment id" for an id that is not one plain file name (a synced or
// requested id must never reach identity.json or leave the folder).
Result<std::filesystem::path> attachment_file_path(const std::filesystem::path& home, std::string_view attachment_id);

// Queues the stored file of an attachment for the identity's Devices,
// sealed as a "file" envelope in the chat's relay group. Success without an
// account key; the id's, read's or seal's error otherwise.
Status upload_attachment(app::App& app, const std::optional<std::string>& chat_id, std::string_view attachment_id);
void queue_file_blob(app::App& app, std::string_view attachment_id, const std::optional<std::string>& chat_id,
                     std::vector<std::uint8_t> ciphertext);

}  // namespace zelto::relay_link
