#include "runner/src/bots/local_review/resolved_path.hpp"

#include <dirent.h>
#include <fnmatch.h>

#include <cstdlib>
#include <memory>

namespace zelto::local_review {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::vector<std::string> split_parts(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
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

LexicalPath resolve_existing_prefix(std::string_view path) {
  const std::vector<std::string> parts = split_parts(path);
  // The longest prefix realpath resolves, from the whole path down to "/".
  for (std::size_t keep = parts.size() + 1; keep-- > 0;) {
    std::string prefix = "/";
    for (std::size_t i = 0; i < keep; ++i) prefix = join_path(prefix, parts[i]);
    const std::optional<std::string> resolved = real_path(prefix);
    if (!resolved) continue;
    std::string whole = *resolved;
    for (std::size_t i = keep; i < parts.size(); ++i) whole = join_path(whole, parts[i]);
    return normalise_lexically(whole);
  }
  return normalise_lexically(path);
}

std::optional<std::vector<LexicalPath>> resolved_forms(std::string_view base, std::string_view pattern,
                                                       std::size_t limit) {
  std::vector<std::string> candidates{std::string(base)};
  const std::vector<std::string> parts = split_parts(pattern);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const std::string& part = parts[p];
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
