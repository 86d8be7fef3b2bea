#include "agent/src/tools/refused_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace zelto::tools {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
  return canonical.empty() ? path.lexically_normal() : canonical;
}

}  // namespace

std::string refused_path_text(std::string_view path) {
  return std::string(path) + " holds this Runner's secrets; bots cannot open it.";
}

RefusedPaths::RefusedPaths(std::vector<std::filesystem::path> files) {
  for (const auto& file : files) files_.push_back(resolved(file));
}

RefusedPaths::Identities RefusedPaths::identities() const {
  Identities identities;
  for (const auto& file : files_) {
    struct stat info{};
    if (::stat(file.c_str(), &info) == 0) identities.files_.emplace_back(info.st_dev, info.st_ino);
  }
  return identities;
}

bool RefusedPaths::Identities::holds(const std::filesystem::path& path) const {
  if (files_.empty()) return false;
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return false;
  return std::find(files_.begin(), files_.end(), std::pair{info.st_dev, info.st_ino}) != files_.end();
}

bool RefusedPaths::refuses(const std::filesystem::path& path) const {
  if (files_.empty()) return false;
  const std::filesystem::path target = resolved(path);
  if (std::find(files_.begin(), files_.end(), target) != files_.end()) return true;
  return identities().holds(path);
}

Status RefusedPaths::check(const std::filesystem::path& path, std::string_view shown) const {
  if (refuses(path)) return fail(refused_path_text(shown));
  return ok_status();
}

const RefusedPaths& refused_or_none(const SharedRefusedPaths& refused) {
  static const RefusedPaths none;
  return refused ? *refused : none;
}

}  // namespace zelto::tools
