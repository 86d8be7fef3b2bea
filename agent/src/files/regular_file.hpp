// Opening a file a tool reads without hanging on it, and reading it.
//
// A tool's path may name anything: a FIFO with no writer would block the
// open, /dev/zero never ends. So files are opened non-blocking and must be
// regular files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::tools {

inline constexpr std::string_view kNotRegularFile = "not a regular file";

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error);

// The file opened for reading. Fails with the system's error text, with
// "Is a directory" for a folder, and with kNotRegularFile for FIFOs,
// sockets and devices.
Result<process::UniqueFd> open_regular_file(const std::filesystem::path& path);
// The same, with `status` set to the opened file's own (its fstat), for a
// caller that asks more of it without a second call.
Result<process::UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat& status);
// The same for `name` relative to the open folder `folder` (AT_FDCWD: the
// working folder), as openat resolves it.
Result<process::UniqueFd> open_regular_file_at(int folder, const char* name, struct stat& status);

// Reads from the descriptor's position to the end, appending to `out`.
Status read_to_end(int fd, std::string& out);

// The whole file (open_regular_file, then read_to_end).
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Writes every byte, retrying interrupted and partial writes; the errno of
// a failure.
Status write_all_bytes(int fd, std::string_view bytes);

// A path as UTF-8 text for messages: its bytes with invalid sequences as
// U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace zelto::tools
