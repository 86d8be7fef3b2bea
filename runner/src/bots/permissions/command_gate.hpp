// The gate before a bot's shell commands (`bash`) and typed input
// (`bash_input`), which act with the user's full rights: a local review
// without a model, Auto-review, then the user on the command's run card or
// a permission card; refused with a text when nobody can answer. Every other
// tool passes untouched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "runner/src/bots/permissions/tool_call_check.hpp"

namespace zelto::permissions {

inline constexpr std::string_view bash_tool = "bash";
inline constexpr std::string_view bash_input_tool = "bash_input";
inline constexpr std::size_t command_summary_chars = 180;
inline constexpr std::size_t typed_input_summary_chars = 80;
inline constexpr std::string_view auto_review_off_command_reason = "Auto-review is off, so every command asks";

// "$ " and the command trimmed, its white space collapsed, cut to 180
// characters (then "…").
std::string command_summary(std::string_view command);

// The rule a card offers for a command no review saw: "run the command
// “{command}”", the command cut as in its summary.
std::string unreviewed_command_rule(std::string_view command);

// "~" for the home folder, "~/rest" inside it, else the path as displayed.
std::string shorten_home_path(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

// Whether a path equal component by component is in the list.
bool contains_path(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path);

// <home>/.zelto, <home>/.zelto-dev (with a home) and the data folder, each
// canonicalised where it can be, without repeats.
std::vector<std::filesystem::path> protected_folders(const std::filesystem::path& data_folder,
                                                     const std::optional<std::filesystem::path>& home);

// The command of the bot's run in the chat whose session has that id.
std::optional<std::string> command_of_session(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                              std::string_view session_id);

// This Runner's Device name, or that of the bot's Runner on a machine
// without a record yet; "this Runner" when the roster knows neither.
std::string gate_runner_name(app::App& app, const roster::Bot& bot);

Task<ToolCallVerdict> check_command_call(const ToolCallCheck& call);

}  // namespace zelto::permissions
