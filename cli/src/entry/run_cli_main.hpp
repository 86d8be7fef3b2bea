// The program's main task: parse, answer help and version, set up logging,
// open the data folder and run the chosen command.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zelto::cli {

class AsyncRuntime;

// The code run_cli_main gives when its output's reader had gone before all
// of it was written; main then ends as a Unix tool does (by SIGPIPE).
inline constexpr int reader_gone_code = 141;

// `args` are the words after the program's own path. Returns the exit code:
// 0 on success, 1 when the command failed (reported on standard error as
// "Error: …"), 2 for a parse error, reader_gone_code quietly when standard
// output's reader went away. Every task the command starts runs on
// `runtime`, built when the command first needs it.
int run_cli_main(const std::vector<std::string>& args, AsyncRuntime& runtime);

// The line on standard error of a command that only looks (status, doctor,
// identity show, chats list, provider list) when it found no data folder and
// made one: "Made a new data folder, {home}."
std::string new_data_folder_text(const std::filesystem::path& home);

// "zelto {command} is not available in this build yet."
std::string not_available_text(std::string_view command);

}  // namespace zelto::cli
