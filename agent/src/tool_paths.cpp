/*
 * Resolves the path text of a tool argument against the home or working folder, and matches
 * executable extensions with a case folding of its own. Paths are handled as text, with no look at
 * the disk.
 */
#include "agent/src/tool_paths.hpp"

#include <array>
#include <cstdlib>

#include "agent/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

constexpr std::array<std::string_view, 4> kExecutableExtensions = {".com", ".exe", ".bat", ".cmd"};

// Folds only A to Z, so the locale plays no part and bytes outside ASCII must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path resolve_tool_path(std::string_view path, const std::filesystem::path& working_dir) {
  std::string_view trimmed = text::trim_unicode(path);
  std::filesystem::path candidate;
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home != nullptr ? std::filesystem::path(home) : working_dir;
    // Leading slashes are stripped because joining an absolute path would replace the base:
    // "~//tmp" has to become tmp under the home folder.
    std::string_view rest = trimmed;
    while (rest.starts_with('~')) rest.remove_prefix(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // An empty rest still joins, so "~" gives the home folder with a
    // trailing separator.
    candidate = base / rest;
  } else {
    candidate = trimmed;
  }
  if (candidate.is_absolute()) return candidate;
  // Nothing is normalised: "../x" with /work gives /work/../x.
  return working_dir / candidate;
}

bool is_executable_extension(std::string_view extension) {
  for (std::string_view known : kExecutableExtensions) {
    if (equal_ignoring_ascii_case(extension, known)) return true;
  }
  return false;
}

}  // namespace zelto::agent
