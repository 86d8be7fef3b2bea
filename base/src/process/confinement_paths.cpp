/*
 * Sorts hidden places into folders that exist and can be covered, and late places, which are
 * missing now but might appear. covered_folders() runs first and late_places() takes its result;
 * folders_around() and relation_to() then work on the late places. The comparisons look at path
 * text alone and follow no links, which is why late_places() resolves the existing part of a path.
 */
#include "base/src/process/confinement_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zelto::process {
namespace {

bool is_existing_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// A folder is not below itself, and "/ab" is not below "/a", since a slash must follow the prefix.
// `folder` must have no trailing slash, except the root, which therefore has its own case.
bool lies_below(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.size() > 1;
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool lies_below_any(std::string_view path, const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (lies_below(path, folder)) return true;
  }
  return false;
}

std::string child_of(std::string_view folder, std::string_view name) {
  std::string path = folder == "/" ? std::string() : std::string(folder);
  path += '/';
  path.append(name);
  return path;
}

std::vector<std::string> covered_folders(const Confinement& confinement) {
  std::vector<std::string> covered;
  for (const std::string& folder : confinement.hidden_folders) {
    // Only outermost folders are kept, as a cover hides everything inside it.
    if (is_existing_folder(folder) && !lies_below_any(folder, confinement.hidden_folders)) covered.push_back(folder);
  }
  return covered;
}

std::vector<std::string> late_places(const Confinement& confinement, const std::vector<std::string>& covered) {
  std::vector<std::string> late;
  auto note = [&](const std::string& place) {
    struct stat status {};
    // lstat() does not follow links, so a dangling link counts as present.
    if (place.empty() || place.front() != '/' || ::lstat(place.c_str(), &status) == 0) return;
    if (lies_below_any(place, covered)) return;
    std::string first = place;
    std::string folder = folder_of(first);
    // Climbs to the first missing step: for "/a/b/c" where only "/a" exists, `first` ends as
    // "/a/b" and `folder` as "/a". Two places under one missing folder thus give the same entry
    // twice.
    while (folder != "/" && !is_existing_folder(folder)) {
      first = folder;
      folder = folder_of(folder);
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (!real) return;
    late.push_back(child_of(real.get(), std::string_view(first).substr(first.rfind('/') + 1)));
  };
  for (const std::string& folder : confinement.hidden_folders) note(folder);
  for (const std::string& file : confinement.hidden_files) note(file);
  return late;
}

// For "/a/x", "/a/b/y" and "/z" the result is "/a" alone: "/a/b" lies inside it, and the root is
// left out.
std::vector<std::string> folders_around(const std::vector<std::string>& late) {
  std::vector<std::string> folders;
  for (const std::string& place : late) {
    const std::string folder = folder_of(place);
    if (folder != "/") folders.push_back(folder);
  }
  std::vector<std::string> outermost;
  for (const std::string& folder : folders) {
    if (!lies_below_any(folder, folders) && std::find(outermost.begin(), outermost.end(), folder) == outermost.end())
      outermost.push_back(folder);
  }
  return outermost;
}

LateRelation relation_to(std::string_view path, const std::vector<std::string>& late) {
  LateRelation relation = LateRelation::apart;
  for (const std::string& place : late) {
    if (place == path) return LateRelation::late;
    // Only noted, not returned, because a later entry may still equal `path`. A path below a late
    // place counts as apart.
    if (lies_below(place, path)) relation = LateRelation::on_the_way;
  }
  return relation;
}

}  // namespace zelto::process
