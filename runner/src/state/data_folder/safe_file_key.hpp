// A name made safe to use as a file name or a key: a chat's relay group
// name, the outbox's group_name of its queued blobs, per-name files.
#pragma once

#include <string>
#include <string_view>

namespace zelto::data_folder {

// The name itself when it is 1 to 64 bytes of ASCII letters, digits, "-",
// "." and "_" and neither "." nor ".."; otherwise the 64 lower-case hex
// digits of its SHA-256 digest. Never fails.
std::string safe_file_key(std::string_view name);

}  // namespace zelto::data_folder
