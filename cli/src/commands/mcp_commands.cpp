/*
 * Runs one parsed `zelto mcp` subcommand as a chain of coroutines: run_mcp_command owns the I/O
 * bundle, subcommand_task picks the coroutine for the variant's alternative, and that coroutine
 * sends its requests through `call` and prints the result. Commands that add or enable a server
 * save first and connect second, so a failed connection leaves the saved change in place. Whether
 * running serve or this process answered matters to list and reconnect, which do extra work for
 * connections made here. Failures travel up as a Status, and an empty message marks one the output
 * has already explained.
 */
#include "cli/src/commands/mcp_commands.hpp"

#include <cstdio>
#include <set>
#include <utility>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/json/scalar_text.hpp"
#include "cli/src/commands/joined_text.hpp"
#include "cli/src/commands/mcp_add_entry.hpp"
#include "cli/src/commands/mcp_printouts.hpp"
#include "runner/src/plugins/mcp_json/bounded_file.hpp"
#include "runner/src/plugins/mcp_json/ordered_json.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/records/roster/mcp_reconnect.hpp"

namespace zelto::commands {
namespace {

namespace mcp_json = zelto::mcp_json;
using AppPtr = std::shared_ptr<app::App>;
using Answer = request_client::LocalApiAnswer;

constexpr std::string_view no_import_sources_text =
    "No other app's MCP servers on this computer. Name a file: zelto mcp import <file>\n";
constexpr std::string_view nameless_server_text =
    "a server with no name (add it with `zelto mcp add-json <name> <json>`)";

// The returned callable keeps only the FILE pointer, so the stream must stay open as long as the
// callable is in use. It flushes after each write, which makes a progress line without further
// output appear at once and keeps the two streams in order on a terminal.
WriteText standard_stream(std::FILE* stream) {
  return [stream](std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  };
}

Task<Result<Answer>> call(const AppPtr& app, const McpCommandIo& io, std::string method, json::Object params) {
  Task<Result<Answer>> request = request_client::call_local_api(app, std::move(method), json::Value(std::move(params)), io.route);
  co_return co_await std::move(request);
}

// Gives the text exactly as the reply holds it, which import relies on when it compares server
// names. A value that is no object, a missing key and a member of another type all give nullopt.
std::optional<std::string> text_member(const json::Value& value, std::string_view key) {
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->as_string();
}

// Returns a copy, so the result may outlive the reply. The null it gives for a missing member can
// be passed straight to text_member, which answers nullopt for it.
json::Value member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found != nullptr ? *found : json::Value();
}

// A reconnect whose outcome the list shows instead.
Task<void> reconnect_ignoring(AppPtr app, const McpCommandIo& io, std::string name) {
  json::Object params{{"name", json::Value(std::move(name))}, {"fresh", json::Value(false)}};
  Task<Result<Answer>> reconnect = call(app, io, std::string(roster::mcp_reconnect_method), std::move(params));
  (void)co_await std::move(reconnect);
}

Task<Status> list_command(AppPtr app, const McpCommandIo& io) {
  Task<Result<Answer>> first = call(app, io, "mcp.list", {});
  ZELTO_CO_TRY(Answer listed, co_await std::move(first));
  // An answer from this process comes from an App with no connections of a running serve to
  // report, so the servers are connected here and the list is asked for a second time.
  if (!listed.served) {
    const std::vector<std::string> names = roster::pick_reconnect_targets(member_or_null(listed.value, "servers"));
    if (!names.empty()) {
      // One server is called by its name and several by their number: `docs` alone gives
      // "Connecting docs…", three servers give "Connecting 3 servers…".
      io.err("Connecting " + (names.size() == 1 ? names.front() : std::to_string(names.size()) + " servers") + "…\n");
      auto executor = co_await boost::asio::this_coro::executor;
      std::vector<JoinHandle<void>> reconnects;
      // The reconnects run side by side, so the wait is about that of the slowest server and not
      // the sum. Each holds `io` by reference, so the joins below must finish before this
      // coroutine ends.
      for (const std::string& name : names) reconnects.push_back(spawn(executor, reconnect_ignoring(app, io, name)));
      for (auto& reconnect : reconnects) co_await reconnect.join();
      Task<Result<Answer>> again = call(app, io, "mcp.list", {});
      // Replaces the first answer, so the printout and the exit status below both come from the
      // list taken after the reconnects.
      ZELTO_CO_TRY(listed, co_await std::move(again));
    }
  }
  print_mcp_list(listed.value, io.out);
  // The list has already shown what is wrong, so the failure carries no message and only changes
  // the exit code.
  if (mcp_list_has_problem(listed.value)) co_return shown_failure();
  co_return ok_status();
}

// Reads the server through a reconnect and not through the list, so the state shown is that of a
// connection attempt made now. A server that did not connect is still printed, and the command
// succeeds.
Task<Status> get_command(AppPtr app, const McpCommandIo& io, std::string name) {
  Task<Result<json::Value>> reconnect = reconnect_server(app, std::move(name), io);
  ZELTO_CO_TRY(json::Value server, co_await std::move(reconnect));
  print_mcp_server(server, io.out);
  co_return ok_status();
}

// Saves the entry, says where, and shows how the connection went.
Task<Status> save_and_connect(AppPtr app, const McpCommandIo& io, std::string name, json::Value config) {
  // The name is copied here because the message and the reconnect below still need it; the config
  // is used once and is moved.
  json::Object params{{"name", json::Value(name)}, {"config", std::move(config)}};
  Task<Result<Answer>> save = call(app, io, "mcp.save", std::move(params));
  ZELTO_CO_TRY(Answer saved, co_await std::move(save));
  io.out("Added " + name + " to " + text_member(saved.value, "path").value_or("mcp.json") + ".\n");
  Task<Result<json::Value>> reconnect = reconnect_server(app, std::move(name), io);
  ZELTO_CO_TRY(json::Value server, co_await std::move(reconnect));
  io.out(server_outcome_line(server) + "\n");
  // Saved either way; the status tells a script that it does not work yet.
  if (did_not_connect(server)) co_return shown_failure();
  co_return ok_status();
}

Task<Status> add_command(AppPtr app, const McpCommandIo& io, cli::McpAdd add) {
  // The entry is built before any request goes out, so a wrong option ends the command with
  // mcp.json unchanged.
  Result<json::Value> entry =
      build_mcp_add_entry(std::move(add.transport), std::move(add.env), std::move(add.header),
                          std::move(add.description), add.timeout, std::move(add.target));
  if (!entry.ok()) co_return fail(entry.error().message());
  Task<Status> save = save_and_connect(std::move(app), io, std::move(add.name), std::move(*entry));
  co_return co_await std::move(save);
}

Task<Status> add_json_command(AppPtr app, const McpCommandIo& io, cli::McpAddJson add) {
  Result<std::vector<mcp_json::FoundServer>> found = mcp_json::read_pasted_servers(add.json);
  if (!found.ok()) co_return fail(found.error().message());
  // Exactly one server must be there, since the command line gives one name to save it under; an
  // empty result is turned down here too, as "0 servers". The check also makes the front() below
  // valid.
  if (found->size() != 1) {
    co_return fail("That JSON has " + std::to_string(found->size()) +
                   " servers. Give one server's JSON, or add them all with `zelto mcp import <file>`.");
  }
  // Reading the JSON can succeed while the one entry in it is bad, so the entry has its own result
  // to check. A name found in the JSON is not used: the server is saved under the name from the
  // command line.
  const Result<mcp_json::OrderedJson>& entry = found->front().entry;
  if (!entry.ok()) co_return fail(entry.error().message());
  Task<Status> save = save_and_connect(std::move(app), io, std::move(add.name), mcp_json::ordered_to_value(*entry));
  co_return co_await std::move(save);
}

// A request whose answer is not shown: the line says what happened.
Task<Status> edit_command(AppPtr app, const McpCommandIo& io, std::string method, json::Object params,
                          std::string line) {
  Task<Result<Answer>> request = call(app, io, std::move(method), std::move(params));
  ZELTO_CO_TRY(Answer answer, co_await std::move(request));
  (void)answer;
  // The line was put together before the request was sent, but it is printed only after the
  // request succeeded, so it may speak of the change as done.
  io.out(line);
  co_return ok_status();
}

// Two steps in a fixed order: the setting is saved and reported, then the server is connected. A
// failed request in the first step ends the command before the connection is tried. Once the
// reconnect reply is in, its outcome is printed and the command succeeds whatever the state.
Task<Status> enable_command(AppPtr app, const McpCommandIo& io, std::string name) {
  json::Object params{{"name", json::Value(name)}, {"enabled", json::Value(true)}};
  Task<Status> edit = edit_command(app, io, "mcp.set_enabled", std::move(params), "Turned " + name + " on.\n");
  ZELTO_CO_TRY_STATUS(co_await std::move(edit));
  Task<Result<json::Value>> reconnect = reconnect_server(app, std::move(name), io);
  ZELTO_CO_TRY(json::Value server, co_await std::move(reconnect));
  io.out(server_outcome_line(server) + "\n");
  co_return ok_status();
}

Task<Status> sign_in_command(AppPtr app, const McpCommandIo& io, std::string name) {
  // Goes to the error stream before the request, because the request is sent with `wait` set and
  // the next output is its result.
  io.err("Opening the " + name + " sign-in page in the browser. Finish signing in there…\n");
  json::Object params{{"name", json::Value(name)}, {"wait", json::Value(true)}};
  Task<Status> sign_in = edit_command(app, io, "mcp.sign_in", std::move(params), "✔ Signed in to " + name + ".\n");
  co_return co_await std::move(sign_in);
}

Task<Status> reload_command(AppPtr app, const McpCommandIo& io) {
  Task<Result<Answer>> reload = call(app, io, "mcp.reload", {});
  ZELTO_CO_TRY(Answer reloaded, co_await std::move(reload));
  // Tells which process answered before the error is looked at, so the user sees this line even
  // when the reply also carries an error and the command fails.
  io.out(reloaded.served ? "zelto serve read mcp.json again.\n"
                         : "zelto serve is not running; it reads mcp.json when it starts.\n");
  if (auto error = text_member(reloaded.value, "error")) co_return fail(std::move(*error));
  co_return ok_status();
}

// One file to import from. The label starts its output lines: the path as given for a file named
// by the user, otherwise the application's name.
struct ImportSource {
  std::string label;
  std::filesystem::path path;
};

// Each error message is a phrase that reads on after the label, as in "notes.json: it is not
// there". The size limit applies while reading, and the UTF-8 check comes before the text reaches
// a JSON reader. With `pasted` set the file is read in the same way as the JSON of `add-json`.
Result<std::vector<mcp_json::FoundServer>> read_import_source(const ImportSource& source, bool pasted) {
  Result<std::optional<std::string>> text = mcp_json::read_bounded_file(source.path, mcp_json::max_import_bytes);
  if (!text.ok()) return fail(text.error().message());
  if (!text->has_value()) return fail("it is not there");
  if (!json::is_valid_utf8(**text)) return fail("it is not UTF-8 text");
  return pasted ? mcp_json::read_pasted_servers(**text) : mcp_json::read_import_file(**text);
}

// Goes through the sources in order and saves each new server with its own request. A source that
// can't be read, or a server that can't be saved, is reported and the rest go on, so the command
// still succeeds. Nothing is connected here.
Task<Status> import_command(AppPtr app, const McpCommandIo& io, cli::McpImport import) {
  std::vector<ImportSource> sources;
  if (import.file) {
    sources.push_back({import.file->string(), *import.file});
  } else if (io.import_sources) {
    for (const auto& candidate : io.import_sources()) sources.push_back({candidate.application, candidate.path});
  }
  if (sources.empty()) {
    io.out(std::string(no_import_sources_text));
    co_return ok_status();
  }
  Task<Result<Answer>> list = call(app, io, "mcp.list", {});
  ZELTO_CO_TRY(Answer listed, co_await std::move(list));
  // Names taken so far: those in mcp.json at the start plus those this run saves. With two sources
  // that both hold `docs`, the first one is saved and the second is skipped as already there.
  std::set<std::string> known;
  const json::Value servers = member_or_null(listed.value, "servers");
  if (servers.is_array()) {
    for (const json::Value& server : servers.as_array())
      if (auto name = text_member(server, "name")) known.insert(*name);
  }
  for (const ImportSource& source : sources) {
    Result<std::vector<mcp_json::FoundServer>> found = read_import_source(source, import.file.has_value());
    if (!found.ok()) {
      io.out(source.label + ": " + found.error().message() + "\n");
      continue;
    }
    if (found->empty()) {
      io.out(source.label + ": no MCP servers.\n");
      continue;
    }
    std::vector<std::string> added;
    std::vector<std::string> skipped;
    for (const mcp_json::FoundServer& server : *found) {
      // The order of these tests matters: the later branches read the name, so a nameless server
      // must be caught first, and the entry is converted only after its error and a taken name are
      // ruled out.
      if (!server.name) {
        skipped.emplace_back(nameless_server_text);
      } else if (!server.entry.ok()) {
        skipped.push_back(*server.name + ": " + server.entry.error().message());
      } else if (known.contains(*server.name)) {
        skipped.push_back(*server.name + ": mcp.json has it already");
      } else {
        json::Object params{{"name", json::Value(*server.name)}, {"config", mcp_json::ordered_to_value(*server.entry)}};
        Task<Result<Answer>> save = call(app, io, "mcp.save", std::move(params));
        Result<Answer> saved = co_await std::move(save);
        if (saved.ok()) {
          // Only a successful save takes the name, so after a refused one a later source may still
          // supply a server with the same name.
          known.insert(*server.name);
          added.push_back(*server.name);
        } else {
          skipped.push_back(*server.name + ": " + saved.error().message());
        }
      }
    }
    io.out(added.empty() ? source.label + ": nothing to add.\n" : source.label + ": added " + joined(added, ", ") + ".\n");
    for (const std::string& line : skipped) io.out("  skipped " + line + "\n");
  }
  co_return ok_status();
}

json::Object named(const std::string& name) { return json::Object{{"name", json::Value(name)}}; }

// Hiding and showing a tool use the same method and differ only in the `hidden` flag.
json::Object tool_params(const std::string& name, const std::string& tool, bool hidden) {
  return json::Object{{"name", json::Value(name)}, {"tool", json::Value(tool)}, {"hidden", json::Value(hidden)}};
}

}  // namespace

McpCommandIo standard_mcp_command_io() {
  McpCommandIo io;
  io.out = standard_stream(stdout);
  io.err = standard_stream(stderr);
  // The folders are looked up when the function is called, which import does only without a file,
  // so other commands do not pay for the search.
  io.import_sources = [] { return mcp_json::import_candidates(mcp_json::this_users_import_folders()); };
  return io;
}

// The empty message is the whole marker that is_shown_failure tests for. A failure that still has
// to be printed therefore needs a message with text in it.
Status shown_failure() { return fail(std::string()); }
bool is_shown_failure(const Error& error) { return error.message().empty(); }

Task<Result<json::Value>> reconnect_server(AppPtr app, std::string name, const McpCommandIo& io) {
  io.err("Connecting " + name + "…\n");
  json::Object params{{"name", json::Value(name)}, {"fresh", json::Value(false)}};
  Task<Result<Answer>> request = call(app, io, std::string(roster::mcp_reconnect_method), std::move(params));
  ZELTO_CO_TRY(Answer answer, co_await std::move(request));
  json::Value server = member_or_null(answer.value, "server");
  // When serve answered, the connection is its own and stays up. Otherwise it was made in this
  // process, so it is dropped by id, and the pause gives the server time to end. A reply without a
  // text `id` skips both.
  if (!answer.served) {
    if (auto id = text_member(server, "id")) {
      plugin_host::mcp_host(*app).invalidate_plugin_connections(*id);
      co_await sleep_for(dropped_connection_pause);
    }
  }
  co_return server;
}

// The subcommand's task, made outside any co_await.
static Task<Status> subcommand_task(cli::McpCommand command, AppPtr app, const McpCommandIo& io) {
  // The command is a parameter that is gone when this function returns, while the tasks run later.
  // Names and built lines are therefore passed by value; a task that took a reference into the
  // command would be left dangling.
  if (std::holds_alternative<cli::McpList>(command)) return list_command(std::move(app), io);
  if (auto* get = std::get_if<cli::McpGet>(&command)) return get_command(std::move(app), io, get->name);
  if (auto* add = std::get_if<cli::McpAdd>(&command)) return add_command(std::move(app), io, std::move(*add));
  if (auto* add = std::get_if<cli::McpAddJson>(&command)) return add_json_command(std::move(app), io, std::move(*add));
  if (auto* remove = std::get_if<cli::McpRemove>(&command)) {
    return edit_command(std::move(app), io, "mcp.remove", named(remove->name), "Removed " + remove->name + ".\n");
  }
  if (auto* enable = std::get_if<cli::McpEnable>(&command)) return enable_command(std::move(app), io, enable->name);
  if (auto* disable = std::get_if<cli::McpDisable>(&command)) {
    json::Object params{{"name", json::Value(disable->name)}, {"enabled", json::Value(false)}};
    return edit_command(std::move(app), io, "mcp.set_enabled", std::move(params),
                        "Turned " + disable->name + " off. Bots no longer see it.\n");
  }
  if (auto* sign_in = std::get_if<cli::McpSignIn>(&command)) return sign_in_command(std::move(app), io, sign_in->name);
  if (auto* sign_out = std::get_if<cli::McpSignOut>(&command)) {
    return edit_command(std::move(app), io, "mcp.sign_out", named(sign_out->name),
                        "Signed out of " + sign_out->name + ". Its next use asks for a sign-in again.\n");
  }
  if (auto* hide = std::get_if<cli::McpHide>(&command)) {
    return edit_command(std::move(app), io, "mcp.hide_tool", tool_params(hide->name, hide->tool, true),
                        "Hid " + hide->tool + " of " + hide->name + ". Bots no longer see it.\n");
  }
  if (auto* show = std::get_if<cli::McpShow>(&command)) {
    return edit_command(std::move(app), io, "mcp.hide_tool", tool_params(show->name, show->tool, false),
                        "Bots see " + show->name + "'s " + show->tool + " again.\n");
  }
  if (std::holds_alternative<cli::McpReload>(command)) return reload_command(std::move(app), io);
  // Import is what remains after the tests above. An alternative added to the variant without its
  // own branch would end here, and std::get would throw.
  return import_command(std::move(app), io, std::get<cli::McpImport>(std::move(command)));
}

// Takes `io` by value so that it lives in this coroutine's frame. The subcommand tasks hold
// references to it, and awaiting the body here keeps it alive until they are done.
Task<Status> run_mcp_command(cli::McpCommand command, AppPtr app, McpCommandIo io) {
  Task<Status> body = subcommand_task(std::move(command), std::move(app), io);
  co_return co_await std::move(body);
}

}  // namespace zelto::commands
