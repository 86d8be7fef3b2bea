/*
 * Turns the path text of a tool argument into a filesystem path and recognises executable
 * extensions, by work on text alone apart from reading HOME.
 */
#include "agent/src/tool/tool_paths.hpp"

#include <array>
#include <cstdlib>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

constexpr std::array<std::string_view, 4> kExecutableExtensions = {".com", ".exe", ".bat", ".cmd"};

}  // namespace

std::filesystem::path resolve_tool_path(std::string_view path, const std::filesystem::path& working_dir) {
  std::string_view trimmed = text::trim_unicode(path);
  std::filesystem::path candidate;
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home != nullptr ? std::filesystem::path(home) : working_dir;
    // The slashes after the tilde must go too, because joining an absolute path discards the base:
    // "~//etc" would otherwise name /etc, not etc in the home folder.
    std::string_view rest = trimmed;
    while (rest.starts_with('~')) rest.remove_prefix(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // An empty rest still joins, so "~" gives the home folder with a
    // trailing separator.
    candidate = base / rest;
  } else {
    candidate = trimmed;
  }
  // A relative HOME leaves the candidate relative, so it is placed under working_dir as well.
  if (candidate.is_absolute()) return candidate;
  return working_dir / candidate;
}

bool is_executable_extension(std::string_view extension) {
  for (std::string_view known : kExecutableExtensions) {
    if (text::equal_ignoring_ascii_case(extension, known)) return true;
  }
  return false;
}

}  // namespace zelto::agent
