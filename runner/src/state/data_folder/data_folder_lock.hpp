// The data folder's serve lock: one `serve` per data folder. A second
// process would otherwise undo the running serve's writes with its stale
// copy of the roster. The lock is an open-file-description write lock on
// "serve.lock", held for the life of the serve process and released by the
// system when it ends however it ends.
#pragma once

#include <filesystem>
#include <string>

#include "base/src/base/result.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"

namespace zelto::data_folder {

std::filesystem::path serve_lock_path(const std::filesystem::path& home);

// "Another zelto serve is using {home}."
std::string serve_lock_held_text(const std::filesystem::path& home);

// Takes the lock (creating serve.lock, 0600, when missing): the open file
// that holds it, or, when another process holds it, the error
// serve_lock_held_text(home).
Result<data_folder::FileDescriptor> take_serve_lock(const std::filesystem::path& home);

// Whether another process holds the lock; takes nothing and creates
// nothing. A folder without serve.lock has no serve.
bool serve_lock_is_held(const std::filesystem::path& home);

}  // namespace zelto::data_folder
