/*
 * Turns a plugin's server settings into a running child with a finished MCP handshake, or into a
 * failure text. start_stdio_server checks the raw command words for secrets, expands variables and
 * home paths, settles the environment and working folder, and only then spawns the child. The
 * child's standard error goes to its reader first, then the child moves into the transport and the
 * client connects over it. When the handshake fails, the collected stderr tail is preferred as the
 * explanation.
 */
#include "runner/src/plugins/mcp/stdio_launch.hpp"

#include <sys/stat.h>

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <system_error>
#include <utility>

#include "agent/src/tools/login_shell.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/process/child_process.hpp"
#include "base/src/text/known_secrets.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"
#include "runner/src/plugins/mcp/stdio_transport.hpp"
#include "runner/src/state/data_folder/profile_folder.hpp"

namespace zelto::mcp {
namespace {

// How long a failed handshake waits for the child's last words.
constexpr std::chrono::milliseconds kStderrSettle{500};

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Variables go first, so a value that itself begins with "~/" is also resolved against the profile
// folder.
std::string expanded(std::string_view text, const installed::VariableValues& variables) {
  return expand_home_path(installed::expand_variables(text, variables));
}

}  // namespace

std::string expand_home_path(std::string_view text) {
  const bool alone = text == "~";
  const bool inside = text.starts_with("~/") || text.starts_with("~\\");
  if (!alone && !inside) return std::string(text);
  std::optional<std::filesystem::path> home = data_folder::user_profile_folder();
  if (!home) return std::string(text);
  if (alone) return home->string();
  return (*home / std::string(text.substr(2))).string();
}

StdioCommand build_stdio_command(std::string_view command) {
  StdioCommand resolved{tools::find_on_path(command, {}), std::string(command)};
  // A command "node" found as /usr/bin/node is labelled "node (/usr/bin/node)"; when the lookup
  // gives the text back unchanged, the label is just the command.
  if (resolved.program != command) resolved.label = std::string(command) + " (" + resolved.program + ")";
  return resolved;
}

Task<Result<StartedStdioServer>> start_stdio_server(std::filesystem::path home, StdioStart start, ClientInfo info,
                                                    NotificationHandler handler) {
  const plugins::StdioServer& spec = start.spec;
  std::vector<std::string> words = spec.args;
  words.push_back(spec.command);
  // Looks at the words before expansion, while they still hold variable names rather than values.
  // No child has been started yet, so refusing here leaves nothing to end.
  if (auto secret = installed::secret_on_command_line(words, start.secrets))
    co_return fail(installed::secret_on_command_line_text(start.display_name, *secret));
  const std::string command_text = expanded(spec.command, start.variables);
  const StdioCommand command = build_stdio_command(command_text);

  process::SpawnOptions options;
  options.program = command.program;
  for (const std::string& arg : spec.args) options.args.push_back(expanded(arg, start.variables));
  options.environment = process::Environment::inherited();
  for (const auto& [name, value] : spec.env) {
    // When expand_if_set gives no value, nothing is set, and a variable of that name inherited
    // from the runner stays as it was.
    if (auto filled = installed::expand_if_set(value, start.variables)) options.environment.set(name, *filled);
  }
  if (spec.cwd) {
    options.working_dir = expanded(*spec.cwd, start.variables);
    if (!is_folder(options.working_dir))
      co_return fail(start.display_name + " cannot start in " + options.working_dir + ": there is no such folder.");
  } else {
    auto folder = plugin_folder_path(home, start.plugin);  // a server without `cwd` starts there
    if (!folder) co_return std::move(folder).error();
    std::error_code ignored;  // a folder that cannot be made shows in the start's error
    std::filesystem::create_directories(*folder, ignored);
    options.working_dir = folder->string();
  }
  options.stdin_mode = process::StdinMode::pipe;

  auto child = co_await process::spawn(std::move(options));
  if (!child) co_return fail("Cannot start " + command.label + ": " + child.error().message());

  auto executor = co_await boost::asio::this_coro::executor;
  // Reading starts before the handshake, so a server that writes a lot while starting does not
  // block on a full pipe. The pipe must also be taken out before the child is moved into the
  // transport.
  CapturedStderr captured =
      capture_server_stderr(executor, std::move(child->stderr_pipe()), start.plugin);
  std::unique_ptr<McpTransport> transport = co_await stdio_transport(std::move(*child));
  auto client = co_await McpClient::connect(std::move(transport), std::move(info), std::move(handler));
  if (!client) {
    // The reader finishes when the pipe ends. A process that holds it open costs at most 500 ms,
    // and the tail is then used as far as it got.
    co_await race(captured.reader.join(), sleep_for(kStderrSettle));
    const std::vector<std::string> lines = captured.tail->lines();
    std::optional<std::string> tail = summarize_stderr_tail(lines);
    // The server's own words are outside text, like its stderr.
    const std::string why = text::scrub_outside_text(tail ? *tail : client.error().text());
    co_return fail(command_text + " did not answer the MCP handshake: " + why);
  }
  co_return StartedStdioServer{std::move(*client), std::move(captured.tail)};
}

}  // namespace zelto::mcp
