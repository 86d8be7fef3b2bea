/*
 * Turns a bot's settings into two folders: the one it works in and the one that holds its memory.
 * Both fall back on the same path under the data folder, and a bot id is checked before it becomes
 * part of that path. Looking up the memory home may also move a MEMORY.md out of the working
 * folder, so that lookup can change the disk.
 */
#include "runner/src/bots/turn/bot_folders.hpp"

#include <system_error>

#include "base/src/base/log.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/data_folder/folders.hpp"

namespace zelto::turn {
namespace {

constexpr std::string_view kMemoryTarget = "zelto::memory";
constexpr std::string_view kAdopting = "adopting a MEMORY.md from the working directory";

// Both folder lookups build the default path here, so the id check cannot be skipped by either of
// them.
Result<std::filesystem::path> memory_home(const std::filesystem::path& data_folder, std::string_view bot_id) {
  if (!is_safe_bot_id(bot_id)) return fail(std::string(kUnsafeBotId));
  return data_folder / "workspaces" / std::string(bot_id);
}

// symlink_status does not follow links, so a link to a file gives false. A path that is missing or
// cannot be read gives false as well, since the error is only kept from throwing.
bool is_plain_regular_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

}  // namespace

bool is_safe_bot_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    // Spelled out as ASCII ranges, so the locale has no say and a byte of a multi-byte character
    // is refused.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> bot_workspace_dir(const roster::Bot& bot, const std::filesystem::path& data_folder,
                                                const std::optional<std::filesystem::path>& user_home) {
  // A missing workdir and one of white space alone both end up empty and take the default folder.
  const std::string_view workdir = bot.workdir ? text::trim_unicode(*bot.workdir) : std::string_view{};
  if (workdir.empty()) return memory_home(data_folder, bot.id);
  // Used as written, so a relative path stays relative. The bot id is not looked at on this path.
  if (!workdir.starts_with('~')) return std::filesystem::path(workdir);
  // The slashes must go too, because joining an absolute path replaces the left side: "~/notes"
  // would become "/notes". With home "/home/u", "~//notes" gives "/home/u/notes", and "~bob/x"
  // gives "/home/u/bob/x", as no user name is looked up.
  std::string_view rest = workdir;
  while (rest.starts_with('~')) rest.remove_prefix(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  std::filesystem::path home = user_home.value_or(".");
  if (rest.empty()) return home;
  return home / std::filesystem::path(rest);
}

Result<std::filesystem::path> bot_memory_file(const std::filesystem::path& data_folder, const roster::Bot& bot,
                                              const std::optional<std::filesystem::path>& user_home) {
  // Resolved first, so an unsafe id fails here even when the bot has a workdir of its own.
  std::filesystem::path home = ZELTO_TRY(memory_home(data_folder, bot.id));
  std::filesystem::path work = ZELTO_TRY(bot_workspace_dir(bot, data_folder, user_home));
  if (work == home) return home;
  const std::filesystem::path found = memory::memory_md_path(work);
  const std::filesystem::path target = memory::memory_md_path(home);
  // An existing file in the memory home wins; without this check the rename could replace it.
  if (!is_plain_regular_file(found) || is_plain_regular_file(target)) return home;
  std::error_code error;
  // The rename does not create missing parent folders, so the home must exist before it.
  if (Status created = data_folder::create_folder_all(home); !created.ok()) {
    log::warn(kMemoryTarget, kAdopting, {{"error", created.error().message()}});
    return home;
  }
  // A rename can fail, for example across file systems. The file then stays in the working folder
  // and the home is returned all the same.
  std::filesystem::rename(found, target, error);
  if (error) log::warn(kMemoryTarget, kAdopting, {{"error", error.message()}});
  return home;
}

std::optional<std::filesystem::path> user_home_folder(const app::App& app) {
  auto home = app::variable(app, "HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home);
}

}  // namespace zelto::turn
