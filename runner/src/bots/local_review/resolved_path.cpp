#include "runner/src/bots/local_review/resolved_path.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/src/process/unique_fd.hpp"

namespace zelto::local_review {
namespace {

// As the kernel's bound on the links one lookup follows.
constexpr int max_links_per_walk = 40;

std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in `folder` that the glob `part` matches.
std::vector<std::string> matching_entries(const std::string& folder, const std::string& part, std::size_t limit,
                                          bool& over) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (::fnmatch(part.c_str(), entry->d_name, FNM_PERIOD | FNM_NOESCAPE) != 0) continue;
    if (names.size() >= limit) {
      over = true;
      return names;
    }
    names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace

bool has_glob_character(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

const PathResolver::Entry& PathResolver::entry(std::string_view path) {
  const auto known = entries_.find(path);
  if (known != entries_.end()) return known->second;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && listed_.contains(path.substr(0, slash))) {
    return entries_.emplace(std::string(path), Entry{}).first->second;
  }
  // One call tells a link (its target), an entry that is no link (EINVAL)
  // and one the walk cannot pass (missing, not a folder, not searchable).
  Entry found;
  char target[PATH_MAX];
  const std::string name(path);
  const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof target) {
    found.kind = Entry::Kind::link;
    found.target.assign(target, static_cast<std::size_t>(length));
  } else if (length < 0 && errno == EINVAL) {
    found.kind = Entry::Kind::plain;
  }
  return entries_.emplace(name, std::move(found)).first->second;
}

void PathResolver::learn_folder(std::string_view folder, std::size_t limit) {
  const std::string real = resolve_existing_prefix(folder).text();
  // Entries are kept under the real path; the root's children as "/name".
  const std::string prefix = real == "/" ? std::string() : real;
  if (listed_.contains(prefix)) return;
  const process::UniqueFd dir(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  std::vector<std::pair<std::string, bool>> names;  // a name, and whether it may be a link
  alignas(8) char buffer[8192];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir.get(), buffer, sizeof buffer);
    if (got < 0) return;
    if (got == 0) break;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (names.size() >= limit) return;
      names.emplace_back(name, entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN);
    }
  }
  for (const auto& [name, maybe_link] : names) {
    std::string path = prefix + "/" + name;
    if (maybe_link) {
      this->entry(path);  // a link's target is read as before
    } else {
      entries_.try_emplace(std::move(path), Entry{Entry::Kind::plain, {}});
    }
  }
  listed_.emplace(prefix, true);
}

PathResolver::Walk PathResolver::walk(Walk from, std::string_view relative) {
  // Components still to walk, last first; a link's target goes on top. The
  // views point into `relative` and into remembered targets, which stay put.
  std::vector<std::string_view> pending = split_parts(relative);
  std::reverse(pending.begin(), pending.end());
  std::string& at = from.at;
  while (!pending.empty()) {
    const std::string_view part = pending.back();
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // The walk so far holds no link, so its parent is the real one.
      at.resize(at.rfind('/') == std::string::npos ? 0 : at.rfind('/'));
      continue;
    }
    const std::size_t before = at.size();
    at.push_back('/');
    at.append(part);
    if (from.lexical) continue;
    const Entry& found = entry(at);
    if (found.kind != Entry::Kind::link || ++from.links > max_links_per_walk) {
      from.lexical = found.kind != Entry::Kind::plain;
      continue;
    }
    at.resize(before);
    if (found.target.starts_with("/")) at.clear();
    const std::vector<std::string_view> target_parts = split_parts(found.target);
    pending.insert(pending.end(), target_parts.rbegin(), target_parts.rend());
  }
  return from;
}

LexicalPath PathResolver::resolve_existing_prefix(std::string_view path) {
  // Most paths of a check share their folder: it is walked once.
  const std::size_t slash = path.rfind('/');
  Walk walked;
  if (slash != std::string_view::npos && slash > 0) {
    const std::string_view folder = path.substr(0, slash);
    auto known = folders_.find(folder);
    if (known == folders_.end()) known = folders_.emplace(std::string(folder), walk({}, folder)).first;
    walked = walk(known->second, path.substr(slash + 1));
  } else {
    walked = walk({}, path);
  }
  LexicalPath result{.absolute = true, .joined = {}};
  if (!walked.at.empty()) result.joined.assign(walked.at, 1);
  return result;
}

std::optional<std::vector<LexicalPath>> PathResolver::resolved_forms(std::string_view base, std::string_view pattern,
                                                                     std::size_t limit) {
  if (!has_glob_character(pattern)) return std::vector<LexicalPath>{resolve_existing_prefix(join_path(base, pattern))};
  std::vector<std::string> candidates{std::string(base)};
  for (const std::string_view part_view : split_parts(pattern)) {
    const std::string part(part_view);
    std::vector<std::string> next;
    for (const std::string& candidate : candidates) {
      next.push_back(join_path(candidate, part));
      if (!has_glob_character(part)) continue;
      bool over = false;
      for (const std::string& name : matching_entries(candidate, part, limit, over)) {
        next.push_back(join_path(candidate, name));
      }
      if (over || next.size() > limit) return std::nullopt;
    }
    candidates = std::move(next);
  }
  std::vector<LexicalPath> forms;
  forms.reserve(candidates.size());
  for (const std::string& candidate : candidates) forms.push_back(resolve_existing_prefix(candidate));
  return forms;
}

}  // namespace zelto::local_review
