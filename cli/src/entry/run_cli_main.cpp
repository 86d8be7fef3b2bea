#include "cli/src/entry/run_cli_main.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/src/base/logger.hpp"
#include "base/src/base/heap_pages.hpp"
#include "runner/src/serve/app_bindings.hpp"
#include "runner/src/state/app/open_app.hpp"
#include "cli/src/command_line/parse_command_line.hpp"
#include "cli/src/commands/mcp_commands.hpp"
#include "cli/src/commands/run_one_shot.hpp"
#include "cli/src/entry/async_runtime.hpp"
#include "runner/src/state/data_folder/home_and_port.hpp"
#include "cli/src/entry/command_task.hpp"
#include "cli/src/entry/error_report.hpp"
#include "cli/src/entry/log_defaults.hpp"
#include "cli/src/entry/standard_streams.hpp"
#include "runner/src/serve/run_serve.hpp"

namespace zelto::cli {
namespace {

bool write_all(std::FILE* stream, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return false;
  return std::fflush(stream) == 0;
}

app::AppRole role_of(const Command& command) {
  return std::holds_alternative<ServeCommand>(command) ? app::AppRole::serve : app::AppRole::one_shot;
}

bool folder_exists(const std::filesystem::path& folder) {
  std::error_code error;
  return folder.empty() || std::filesystem::exists(folder, error) || error;
}

// Every command opens the App, which makes a missing data folder. A command
// that only looks says so, so that a mistyped --home or ZELTO_HOME does not
// pass for an empty Runner.
bool only_looks(const Command& command) {
  return commands::runs_on_calling_thread(command) || std::holds_alternative<DoctorCommand>(command);
}

// The prelude every command passes, then its body.
Status run_command(const Cli& cli, AsyncRuntime& runtime) {
  const Command& command = *cli.command;
  // A command whose tasks run on the runtime builds it before anything
  // else, so a system that gives no threads stops the program before it
  // touches the data folder; the commands that only read run without it.
  if (!commands::runs_on_calling_thread(command)) runtime.get();
  // Opening the App and printing its state peaks at about 400 KiB of heap;
  // the server grows its own over its run.
  if (role_of(command) == app::AppRole::one_shot) fault_in_heap(512 * 1024);
  ZELTO_TRY(log::install_standard_logger(default_log_filter(command)));
  data_folder::HomeAndPort paths = data_folder::resolve_home_and_port(cli.home, cli.port);
  app::AppOptions options;
  options.role = role_of(command);
  const bool home_is_new = !folder_exists(paths.home);
  std::shared_ptr<app::App> app = ZELTO_TRY(serve::open_bound_app(paths, std::move(options)));
  if (home_is_new && only_looks(command)) write_all(stderr, new_data_folder_text(paths.home));
  if (const auto* serve = std::get_if<ServeCommand>(&command)) {
    return serve::run_serve(serve::ServeOptions{paths.port, serve->ready_stdout, serve->parent_pid}, std::move(app), runtime.get());
  }
  if (const auto* mcp = std::get_if<McpCommand>(&command)) {
    return run_command_task(runtime.get(), "mcp",
                            commands::run_mcp_command(*mcp, std::move(app), commands::standard_mcp_command_io()));
  }
  const auto on_demand = [&runtime]() -> Runtime& { return runtime.get(); };
  if (auto status = commands::run_one_shot_command(command, app, commands::standard_command_io(), on_demand)) {
    return *status;
  }
  return fail(not_available_text(command_word(command)));
}

}  // namespace

std::string new_data_folder_text(const std::filesystem::path& home) {
  return "Made a new data folder, " + home.string() + ".\n";
}

std::string not_available_text(std::string_view command) {
  return "zelto " + std::string(command) + " is not available in this build yet.";
}

int run_cli_main(const std::vector<std::string>& args, AsyncRuntime& runtime) {
  auto parsed = parse_command_line(args, process_environment());
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    const bool written = write_all(stdout, exit->out);
    write_all(stderr, exit->err);
    if (!written && standard_output_reader_gone()) return reader_gone_code;
    return written ? exit->code : 1;
  }
  const Cli& cli = std::get<Cli>(parsed);
  if (!cli.command) {
    if (write_all(stdout, root_help_text())) return 0;
    return standard_output_reader_gone() ? reader_gone_code : 1;
  }

  Status status = run_command(cli, runtime);
  if (status.ok() && (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)) {
    if (standard_output_reader_gone()) return reader_gone_code;
    status = fail("cannot write to standard output");
  }
  if (status.ok()) return 0;
  if (commands::is_shown_failure(status.error())) return 1;
  write_all(stderr, error_report_text(status.error()));
  return 1;
}

}  // namespace zelto::cli
