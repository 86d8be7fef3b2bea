#include "runner/src/state/memory/memory_file_locks.hpp"

#include "agent/src/tools/refused_paths.hpp"
#include "runner/src/state/app/app.hpp"

namespace zelto::memory {
namespace {

// One name per file however it is spelled: the longest existing part
// resolved by the kernel in one open (not a look at each component), the
// rest as written.
std::filesystem::path canonical_key(const std::filesystem::path& file) { return tools::resolved_path(file); }

}  // namespace

LockedMemoryFile::LockedMemoryFile(std::filesystem::path path, std::shared_ptr<std::mutex> mutex)
    : path_(std::move(path)), mutex_(std::move(mutex)), lock_(*mutex_) {}

LockedMemoryFile MemoryFileLocks::lock(const std::filesystem::path& file) {
  const std::filesystem::path key = canonical_key(file);
  std::shared_ptr<std::mutex> mutex;
  {
    std::lock_guard guard(registry_mutex_);
    if (locks_.size() >= prune_at_) {
      std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
      prune_at_ = std::max<std::size_t>(16, locks_.size() * 2);
    }
    std::weak_ptr<std::mutex>& slot = locks_[key];
    mutex = slot.lock();
    if (!mutex) {
      mutex = std::make_shared<std::mutex>();
      slot = mutex;
    }
  }
  // Waited for outside the registry, so other files stay free meanwhile.
  return LockedMemoryFile(file, std::move(mutex));
}

std::size_t MemoryFileLocks::files_in_use() const {
  std::lock_guard guard(registry_mutex_);
  std::size_t count = 0;
  for (const auto& entry : locks_) count += entry.second.expired() ? 0 : 1;
  return count;
}

MemoryFileLocks& room(app::App& app) { return app.memory_files; }
const MemoryFileLocks& room(const app::App& app) { return app.memory_files; }

}  // namespace zelto::memory
