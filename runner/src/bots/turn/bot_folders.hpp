// Where a bot works and where its memory lives: the working folder its
// tools and commands use, and the memory home `{data}/workspaces/{bot id}`
// that holds MEMORY.md, memory/ and the daily logs.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

inline constexpr std::string_view kUnsafeBotId = "bot id is not a safe folder name";

// ^[A-Za-z0-9_-]{1,64}$: every id the system makes. Only such an id becomes
// a folder name; one from elsewhere (a synced roster) could name "..".
bool is_safe_bot_id(std::string_view id);

// The bot's working folder: its `workdir` trimmed, with a leading "~" (any
// number of them, then any "/") joined onto `user_home` ("." when unknown);
// `{data}/workspaces/{bot id}` when it has none. That default fails with
// kUnsafeBotId for an unsafe id.
Result<std::filesystem::path> bot_workspace_dir(const roster::Bot& bot, const std::filesystem::path& data_folder,
                                                const std::optional<std::filesystem::path>& user_home);

// The bot's memory home, `{data}/workspaces/{bot id}`, after moving a
// MEMORY.md found in its working folder there when the home has none (a
// failed move is logged and tried again next time). Fails only for an
// unsafe id.
Result<std::filesystem::path> bot_memory_file(const std::filesystem::path& data_folder, const roster::Bot& bot,
                                              const std::optional<std::filesystem::path>& user_home);

// The user's home folder ($HOME); none when unset or empty.
std::optional<std::filesystem::path> user_home_folder(const app::App& app);

}  // namespace zelto::turn
