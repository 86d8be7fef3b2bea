#include "agent/src/tools/refused_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "agent/src/files/directory_walk.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view deleted_suffix = " (deleted)";

std::vector<fs::path> all_resolved(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  for (const fs::path& path : paths) out.push_back(resolved_path(path));
  return out;
}

bool is_within_any(const fs::path& path, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return is_within_folder(path, folder); });
}

// Where the open descriptor lies now, as the kernel names it; none where it
// cannot tell (no /proc).
std::optional<fs::path> opened_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  if (target.empty() || target[0] != '/') return std::nullopt;
  if (target.ends_with(deleted_suffix)) target.resize(target.size() - deleted_suffix.size());
  return fs::path(std::move(target));
}

using Identity = std::pair<dev_t, ino_t>;

std::vector<Identity> identities_of(const std::vector<fs::path>& paths) {
  std::vector<Identity> out;
  for (const fs::path& path : paths) {
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) out.emplace_back(info.st_dev, info.st_ino);
  }
  return out;
}

bool contains(const std::vector<Identity>& identities, const struct stat& info) {
  return std::find(identities.begin(), identities.end(), Identity{info.st_dev, info.st_ino}) != identities.end();
}

}  // namespace

fs::path resolved_path(const fs::path& path) {
  std::error_code ignored;
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, ignored), ignored);
  return canonical.empty() ? path.lexically_normal() : canonical;
}

bool is_within_folder(const fs::path& path, const fs::path& folder) {
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == folder.end()) break;  // a trailing slash
    if (at == path.end() || *at != *part) return false;
  }
  return true;
}

std::string refused_path_text(std::string_view path) {
  return std::string(path) + " holds this Runner's secrets; bots cannot open it.";
}

std::string credential_place_text(std::string_view path) {
  return std::string(path) + " holds the user's login credentials; bots cannot open it.";
}

std::string runner_folder_write_text(std::string_view path) {
  return std::string(path) +
         " is in this Runner's data folder, which bots cannot change. Use `zelto mcp \u2026` or the app to change "
         "the Runner's settings.";
}

RefusedPaths::RefusedPaths(std::vector<fs::path> files, RefusedPlaces places)
    : files_(all_resolved(files)), kept_(std::move(places)) {
  kept_.credential_places = all_resolved(kept_.credential_places);
  if (!kept_.runner_folder.empty()) kept_.runner_folder = resolved_path(kept_.runner_folder);
  kept_.writable_in_runner_folder = all_resolved(kept_.writable_in_runner_folder);
  kept_.scrubbed_places = all_resolved(kept_.scrubbed_places);
  kept_.own_folders = all_resolved(kept_.own_folders);
}

std::string outside_write_text(std::string_view path) {
  return std::string(path) + " now leads outside the bot's folders, where this call was not allowed to write.";
}

void OutsideWriteLeave::allow(std::string call_id, fs::path target) {
  std::lock_guard lock(mutex_);
  allowed_.emplace_back(std::move(call_id), std::move(target));
}

bool OutsideWriteLeave::allows(std::string_view call_id, const fs::path& target) const {
  std::lock_guard lock(mutex_);
  return std::any_of(allowed_.begin(), allowed_.end(),
                     [&](const auto& entry) { return entry.first == call_id && entry.second == target; });
}

Status RefusedPaths::check_write_place(int folder_fd, std::string_view name, std::string_view call_id,
                                       std::string_view shown) const {
  if (kept_.own_folders.empty()) return ok_status();
  const std::optional<fs::path> folder = opened_path(folder_fd);
  if (!folder) return fail(outside_write_text(shown));
  const fs::path target = *folder / fs::path(name);
  if (is_within_any(target, kept_.own_folders)) return ok_status();
  if (kept_.outside_write_allowed && kept_.outside_write_allowed(call_id, target)) return ok_status();
  return fail(outside_write_text(shown));
}

std::optional<std::string> RefusedPaths::scrubbed(int folder_fd, std::string_view name,
                                                  std::string_view content) const {
  if (!kept_.scrub || kept_.scrubbed_places.empty()) return std::nullopt;
  const std::optional<fs::path> at = opened_path(folder_fd);
  // A folder whose place cannot be told is scrubbed all the same.
  if (at && !is_within_any(*at / fs::path(name), kept_.scrubbed_places)) return std::nullopt;
  return kept_.scrub(content);
}

std::optional<std::string> RefusedPaths::refusal_at(const fs::path& path, std::string_view shown,
                                                    FileAccess access) const {
  if (std::find(files_.begin(), files_.end(), path) != files_.end()) return refused_path_text(shown);
  if (is_within_any(path, kept_.credential_places)) return credential_place_text(shown);
  if (access == FileAccess::write && !kept_.runner_folder.empty() && is_within_folder(path, kept_.runner_folder) &&
      !is_within_any(path, kept_.writable_in_runner_folder))
    return runner_folder_write_text(shown);
  return std::nullopt;
}

RefusedPaths::Identities RefusedPaths::identities() const {
  Identities identities;
  identities.owner_ = this;
  identities.files_ = identities_of(files_);
  identities.places_ = identities_of(kept_.credential_places);
  return identities;
}

bool RefusedPaths::Identities::holds(const fs::path& path) const { return holds(path.c_str()); }

bool RefusedPaths::Identities::holds(const char* path) const {
  if (files_.empty()) return false;
  struct stat info{};
  if (::stat(path, &info) != 0) return false;
  return contains(files_, info);
}

bool RefusedPaths::Identities::holds_opened(int fd) const {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return true;  // what cannot be told is not shown
  return holds_opened(fd, info);
}

bool RefusedPaths::Identities::holds_opened(int fd, const struct stat& info) const {
  if (contains(files_, info)) return true;
  if (owner_ == nullptr || (owner_->files_.empty() && owner_->kept_.credential_places.empty())) return false;
  const std::optional<fs::path> at = opened_path(fd);
  if (!at) return false;
  return std::find(owner_->files_.begin(), owner_->files_.end(), *at) != owner_->files_.end() ||
         is_within_any(*at, owner_->kept_.credential_places);
}

bool RefusedPaths::Identities::is_credential_place(const fs::path& path) const {
  return is_credential_place(path.c_str());
}

bool RefusedPaths::Identities::is_credential_place(const char* path) const {
  if (places_.empty()) return false;
  struct stat info{};
  if (::lstat(path, &info) != 0) return false;
  return contains(places_, info);
}

bool RefusedPaths::refuses(const fs::path& path) const {
  if (files_.empty()) return false;
  const fs::path target = resolved_path(path);
  if (std::find(files_.begin(), files_.end(), target) != files_.end()) return true;
  return identities().holds(path);
}

Status RefusedPaths::check(const fs::path& path, std::string_view shown, FileAccess access) const {
  if (empty()) return ok_status();
  if (auto refusal = refusal_at(resolved_path(path), shown, access)) return fail(std::move(*refusal));
  if (identities().holds(path)) return fail(refused_path_text(shown));
  return ok_status();
}

Status RefusedPaths::check_opened(int fd, std::string_view shown, FileAccess access) const {
  if (empty()) return ok_status();
  struct stat info{};
  if (::fstat(fd, &info) != 0) return fail(refused_path_text(shown));
  if (contains(identities_of(files_), info)) return fail(refused_path_text(shown));
  if (const std::optional<fs::path> at = opened_path(fd)) {
    if (auto refusal = refusal_at(*at, shown, access)) return fail(std::move(*refusal));
  }
  return ok_status();
}

Status RefusedPaths::check_new_entry(int folder_fd, std::string_view name, std::string_view shown) const {
  if (empty()) return ok_status();
  ZELTO_TRY_STATUS(check_opened(folder_fd, shown, FileAccess::write));
  if (const std::optional<fs::path> at = opened_path(folder_fd)) {
    if (auto refusal = refusal_at(*at / fs::path(name), shown, FileAccess::write)) return fail(std::move(*refusal));
  }
  struct stat info{};
  const std::string entry(name);
  if (::fstatat(folder_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && contains(identities_of(files_), info))
    return fail(refused_path_text(shown));
  return ok_status();
}

bool WalkScreen::hides(const WalkEntry& entry) {
  if (!hidden_folder_.empty()) {
    if (entry.relative.size() > hidden_folder_.size() && entry.relative.starts_with(hidden_folder_) &&
        entry.relative[hidden_folder_.size()] == '/')
      return true;
    hidden_folder_.clear();
  }
  if (entry.depth == 0) return false;
  path_.assign(entry.path);  // no path object per entry: its parse costs more than the stats
  const char* path = path_.c_str();
  if (entry.kind == EntryKind::folder && identities_.is_credential_place(path)) {
    hidden_folder_ = std::string(entry.relative);
    return true;
  }
  return entry.kind == EntryKind::file && (identities_.holds(path) || identities_.is_credential_place(path));
}

const RefusedPaths& refused_or_none(const SharedRefusedPaths& refused) {
  static const RefusedPaths none;
  return refused ? *refused : none;
}

}  // namespace zelto::tools
