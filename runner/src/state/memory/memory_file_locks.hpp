// One lock per memory file, so that two writers of the same file never share
// its temporary or race the hash check between a read and a write. The App
// owns one registry for the process; only `serve` writes memory files, and
// the data folder's lock keeps one `serve` per folder, so nothing locks
// across processes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace zelto::app {
class App;
}

namespace zelto::memory {

// Proof that the lock of one file is held, for as long as this lives. The
// file operations that write take it instead of a bare path.
class LockedMemoryFile {
 public:
  LockedMemoryFile(LockedMemoryFile&&) noexcept = default;
  LockedMemoryFile& operator=(LockedMemoryFile&&) noexcept = default;

  // The path as the locker gave it.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class MemoryFileLocks;
  LockedMemoryFile(std::filesystem::path path, std::shared_ptr<std::mutex> mutex);

  std::filesystem::path path_;
  std::shared_ptr<std::mutex> mutex_;  // outlives the lock below
  std::unique_lock<std::mutex> lock_;
};

class MemoryFileLocks {
 public:
  MemoryFileLocks() = default;
  MemoryFileLocks(const MemoryFileLocks&) = delete;
  MemoryFileLocks& operator=(const MemoryFileLocks&) = delete;

  // Waits for the lock of `file`, keyed by its canonical path (links and
  // ".." resolved as far as the path exists), so two spellings of one file
  // share a lock. Blocking: call it where the file work runs.
  LockedMemoryFile lock(const std::filesystem::path& file);

  // Files with a lock in use; the rest are forgotten as locks are taken.
  std::size_t files_in_use() const;

 private:
  mutable std::mutex registry_mutex_;
  std::map<std::filesystem::path, std::weak_ptr<std::mutex>> locks_;
  std::size_t prune_at_ = 16;
};

// The App's memory files room, for a file that touches it and little else of the
// App: it need not include app.hpp.
MemoryFileLocks& room(app::App& app);
const MemoryFileLocks& room(const app::App& app);

}  // namespace zelto::memory
