/*
 * Declares the commands as a CLI11 tree that holds names, arity and help but binds no variables:
 * values stay in each option's results, where the parse looks them up by name. build_command_tree
 * first sets up the root, whose settings the subcommands copy when they are created, then runs an
 * add function for each wanted command, and last walks the finished tree to add footers. The small
 * option helpers fix how repeated and missing values behave, so each add function states only
 * names and texts. The formatter is shared by the tree and holds the long abouts.
 */
#include "cli/src/command_line/command_tree.hpp"

#include <CLI/CLI.hpp>
#include <map>
#include <string>

#include "runner/src/state/data_folder/home_and_port.hpp"

namespace zelto::cli {
namespace {

// Help pages show a command's long about, where it has one, in place of its
// short about; lists of commands keep the short one.
class LongAboutFormatter : public CLI::Formatter {
 public:
  // The command's address is the key, so it must be the one of the app inside the tree.
  // Subcommands are owned by their parent and keep their address while the tree lives. A second
  // call for the same command replaces the text.
  void set_long_about(const CLI::App* app, std::string text) { long_abouts_[app] = std::move(text); }

  std::string make_description(const CLI::App* app) const override {
    auto found = long_abouts_.find(app);
    std::string text = found == long_abouts_.end() ? app->get_description() : found->second;
    // The blank line is added only after real text, so that a command without an about does not
    // start its page with empty lines.
    return text.empty() ? text : text + "\n\n";
  }

 private:
  std::map<const CLI::App*, std::string> long_abouts_;
};

// An option given twice is no error: the last value wins, as in `--port 1 --port 2`, which gives
// 2. No variable is bound, so a new option has no effect until the parse asks for it by name.
CLI::Option* text_option(CLI::App& app, const std::string& name, const std::string& help = {}) {
  return app.add_option(name, help)->take_last();
}

// Each occurrence takes exactly one value. Without allow_extra_args(false), the words after `-e
// KEY=value` could be taken as further values of the option instead of as arguments of the
// command.
CLI::Option* repeatable_option(CLI::App& app, const std::string& name, const std::string& help) {
  return app.add_option(name, help)->take_all()->allow_extra_args(false);
}

// A name without dashes makes a positional in CLI11. Positionals are filled in the order they are
// declared, so the order of these calls is the order the user types.
CLI::Option* required_argument(CLI::App& app, const std::string& name, const std::string& help = {}) {
  return app.add_option(name, help)->required();
}

CLI::Option* optional_argument(CLI::App& app, const std::string& name, const std::string& help = {}) {
  return app.add_option(name, help);
}

// Zero words are accepted too, so a command whose words were omitted still parses and yields an
// empty list.
CLI::Option* repeated_argument(CLI::App& app, const std::string& name, const std::string& help = {}) {
  return app.add_option(name, help)->expected(0, CLI::detail::expected_max_vector_size)->take_all()->allow_extra_args();
}

CLI::App& group(CLI::App& parent, const std::string& name, const std::string& about) {
  CLI::App& app = *parent.add_subcommand(name, about);
  // Exactly one subcommand must follow: `zelto mcp` alone is a parse error. The parse relies on
  // this when it takes the front of a group's chosen subcommands.
  app.require_subcommand(1);
  return app;
}

// Both texts end in a full stop because the footer continues them with a sentence about the
// environment variable.
constexpr const char* home_help = "Data directory (default ~/.zelto).";
constexpr const char* port_help = "Local websocket port for the app.";
constexpr const char* device_name_help = "This Device's name, as your other Devices show it (default: the computer's name).";

// The global options say which data folder a command works on and which
// serve it asks, so every command's page lists them, with their variables
// and defaults.
std::string global_options_footer(bool serves) {
  // Only the end of the port's text depends on the command: serve opens the port itself, so 0 is
  // meaningful there, while other commands use it to find a serve that is already running.
  return std::string("Global options (before or after the command):\n") + "  --home HOME                 " + home_help +
         " ZELTO_HOME when not given.\n" + "  --port PORT                 " + port_help +
         " ZELTO_PORT when not given, else " + std::to_string(data_folder::default_port) +
         (serves ? "; 0 takes a free port.\n" : "; a command that changes something asks the zelto serve there.\n");
}

void add_global_options_footers(CLI::App& command) {
  // The empty filter asks CLI11 for all declared subcommands. Without an argument the call would
  // return only those chosen by a parse, and none has run yet.
  for (CLI::App* sub : command.get_subcommands({})) {
    if (sub->get_name() == "help") continue;
    // The test on the parent holds only when the command being walked is the root, so the serve
    // text goes to the top-level serve alone and not to a nested command of that name. The root
    // itself gets no footer, as its page lists these options already.
    sub->footer(global_options_footer(command.get_parent() == nullptr && sub->get_name() == "serve"));
    add_global_options_footers(*sub);
  }
}

void add_serve(CLI::App& root) {
  CLI::App& serve = *root.add_subcommand("serve", "Run the local API the app connects to.");
  // The type name is more than a help label: the parse puts it in the message for a value that is
  // no number, as `--parent-pid <PARENT_PID>`.
  text_option(serve, "--parent-pid",
              "Exit when this process is gone. The app passes its own pid so a killed app never leaves a stale "
              "CLI holding the port.")
      ->type_name("PARENT_PID");
  serve.add_flag("--ready-stdout")->description("Write a JSON readiness message to stdout once the local server is listening.");
}

void add_identity(CLI::App& root) {
  CLI::App& identity = group(root, "identity", "Manage this identity.");
  CLI::App& created = *identity.add_subcommand("new", "Create a new identity on this Device and print the backup phrase.");
  text_option(created, "--name", device_name_help)->type_name("NAME");
  CLI::App& restore = *identity.add_subcommand("restore", "Restore from a backup phrase. Needs a relay.");
  // The words may be typed unquoted, each becoming one element of the phrase.
  repeated_argument(restore, "PHRASE", "The backup phrase's words. Omit to type it at a hidden prompt.");
  text_option(restore, "--name", device_name_help)->type_name("NAME");
  identity.add_subcommand("show", "Print the identity id and public keys.");
}

void add_pair(CLI::App& root) {
  CLI::App& pair = *root.add_subcommand("pair", "Pair another Device.");
  optional_argument(pair, "PAIRING_STRING", "A pairing string from a paired Device. Omit to create one here.");
  text_option(pair, "--name", "Name for this Device when joining.")->type_name("NAME");
}

void add_provider(CLI::App& root) {
  CLI::App& provider = group(root, "provider", "Manage the account's provider credentials.");
  CLI::App& set = *provider.add_subcommand(
      "set",
      "Connect a provider: an API key for deepseek, anthropic, opencode, and opencode-go; a browser sign-in for "
      "chatgpt and grok.");
  // The kinds are listed for the reader only: the parse passes on whatever word was typed.
  required_argument(set, "KIND", "deepseek, anthropic, opencode, opencode-go, chatgpt, or grok.");
  optional_argument(set, "API_KEY", "The API key. Omit to read it from stdin, which keeps it out of the shell history.");
  text_option(set, "--base-url", "The API root to call instead of the provider's own: a proxy or a compatible server.")
      ->type_name("BASE_URL");

  CLI::App& add = *provider.add_subcommand(
      "add",
      "Add a custom provider: any server that speaks OpenAI's Chat Completions or Responses, or Anthropic's "
      "Messages, such as a gateway or a model server on your network.");
  required_argument(add, "NAME", "The name the apps show.");
  required_argument(add, "BASE_URL",
                    "The API root, such as https://gateway.example.com/api/v1 or http://127.0.0.1:11434/v1.");
  // description() replaces the text handed to text_option. The values and the default named in it
  // are plain text, so they must be kept equal to the list in parse_on's check and to the fallback
  // in provider_command.
  text_option(add, "--api", "The wire protocol it speaks.")
      ->type_name("API")
      ->description("The wire protocol it speaks. [possible values: chat-completions, responses, messages] "
                    "[default: chat-completions]");
  repeatable_option(add, "--model", "A model id bots can pick; repeat for more. Omit to take every model the server lists.")
      ->type_name("MODEL");
  // A flag carries no value, so the key itself never appears among the arguments.
  add.add_flag("--api-key-stdin")->description("Read an API key from stdin. Without it the server is called with no key.");

  CLI::App& remove = *provider.add_subcommand("remove", "Disconnect a provider on every Device, or delete a custom one.");
  required_argument(remove, "KIND", "A provider's kind, or a custom provider's id or name, as `zelto provider list` shows it.");
  provider.add_subcommand("list", "List the providers and what is connected.");
}

constexpr const char* server_name_help = "The server's name, as `zelto mcp list` shows it.";
constexpr const char* tool_help = "The tool's name as the server gives it, or a pattern ending in *.";

void add_mcp(CLI::App& root, LongAboutFormatter& formatter) {
  CLI::App& mcp = group(root, "mcp",
                        "Manage this computer's MCP servers: mcp.json in Zelto's folder, which every bot on this "
                        "computer uses.");
  mcp.add_subcommand("list", "List the servers in mcp.json and how each one stands.");
  required_argument(*mcp.add_subcommand("get", "Show a server's settings, connect it, and list the tools it offers."),
                    "NAME", server_name_help);

  // Kept in a variable because the long about begins with the same sentence, followed by the
  // examples.
  const std::string add_about = "Add a server: a command this computer runs, or the URL of a remote server.";
  CLI::App& add = *mcp.add_subcommand("add", add_about);
  formatter.set_long_about(
      &add, add_about +
                "\n\n"
                "  zelto mcp add filesystem npx -y @modelcontextprotocol/server-filesystem ~/Documents\n"
                "  zelto mcp add linear https://mcp.linear.example/mcp\n"
                "  zelto mcp add github -e GITHUB_PERSONAL_ACCESS_TOKEN=ghp_12…"
                " -- docker run -i --rm -e GITHUB_PERSONAL_ACCESS_TOKEN ghcr.io/github/github-mcp-server");
  required_argument(add, "NAME", "The server's name. Bots call its tools as name__tool.");
  // Declared mainly for the help and usage texts: split_mcp_target removes the target words before
  // CLI11 sees them. It must therefore stay optional, or every complete `mcp add` would fail for a
  // missing argument.
  repeated_argument(add, "TARGET", "The command and its arguments, or the URL.");
  // An option of this command that takes a value must also be listed, in each spelling, in
  // add_valued in split_mcp_target. Otherwise its value would count as a positional there, and the
  // target would start too early.
  text_option(add, "-t,--transport",
              "stdio runs a command and http connects to a URL; by default, a URL is http. [possible values: "
              "stdio, http]")
      ->type_name("TRANSPORT");
  repeatable_option(add, "-e,--env", "An environment variable for the command, as KEY=value. Repeat it for more.")
      ->type_name("ENV");
  repeatable_option(add, "-H,--header", "A header for the URL, as \"Name: value\". Repeat it for more.")
      ->type_name("HEADER");
  text_option(add, "--description", "What the server is for, which bots read beside its tools.")
      ->type_name("DESCRIPTION");
  // Taken as text here; the parse turns it into a number and refuses anything but decimal digits
  // with an optional leading plus.
  text_option(add, "--timeout", "Seconds a call may go without an answer or progress; ten minutes when unset.")
      ->type_name("TIMEOUT");

  CLI::App& add_json =
      *mcp.add_subcommand("add-json", "Add a server from its JSON, as a README or another app's config writes it.");
  required_argument(add_json, "NAME", "The server's name. Bots call its tools as name__tool.");
  // A single argument, so the shell has to be given the whole JSON in quotes.
  required_argument(add_json, "JSON", "One server's JSON, such as {\"command\": \"npx\", \"args\": [\"-y\", \"…\"]}.");

  required_argument(*mcp.add_subcommand("remove", "Remove a server, with its sign-in."), "NAME", server_name_help);
  required_argument(*mcp.add_subcommand("enable", "Turn a server on."), "NAME", server_name_help);
  required_argument(
      *mcp.add_subcommand("disable", "Turn a server off: bots no longer see it, and it never starts. Its settings stay."),
      "NAME", server_name_help);
  required_argument(
      *mcp.add_subcommand("sign-in", "Sign in to a remote server that asks for it, in this computer's browser."), "NAME", server_name_help);
  required_argument(
      *mcp.add_subcommand("sign-out", "Forget the sign-in of a remote server. Its next use asks for a sign-in again."),
      "NAME", server_name_help);
  CLI::App& hide = *mcp.add_subcommand(
      "hide", "Keep one of a server's tools from bots: its name, or a pattern ending in * (delete_*).");
  required_argument(hide, "NAME", server_name_help);
  required_argument(hide, "TOOL", tool_help);
  CLI::App& show = *mcp.add_subcommand("show", "Offer a tool that was hidden to bots again.");
  required_argument(show, "NAME", server_name_help);
  required_argument(show, "TOOL", tool_help);
  mcp.add_subcommand("reload", "Read mcp.json again after editing it by hand, so the running zelto serve takes the change.");
  optional_argument(
      *mcp.add_subcommand("import",
                          "Add the servers from another app's MCP config: Claude Desktop, Claude Code, Cursor, "
                          "Windsurf, VS Code, or Gemini CLI. With no file, from every one of them this computer has."),
      "FILE", "The config file to read.");
}

// Declares two groups at once, each with reload as its one subcommand, which is why the parse
// needs no look at the subcommand's name for either.
void add_catalogs(CLI::App& root) {
  CLI::App& marketplace = group(root, "marketplace", "The marketplace: the plugins and bots Zelto offers to add.");
  marketplace.add_subcommand("reload",
                             "Fetch the latest marketplace index from https://zelto.app/marketplace/v1.json (or "
                             "ZELTO_MARKETPLACE_URL) now, rather than at the next hourly check.");
  CLI::App& models = group(
      root, "models", "The model catalog: the models Zelto offers, with their windows, thinking levels, and rates.");
  models.add_subcommand("reload",
                        "Fetch the latest model catalog from https://zelto.app/models/v1.json (or ZELTO_MODELS_URL) "
                        "now, rather than at the next hourly check.");
}

void add_chats(CLI::App& root, LongAboutFormatter& formatter) {
  CLI::App& chats = group(root, "chats", "The account's chats, and the owner of each group.");
  chats.add_subcommand("list", "List the chats: each one's id and bots, and a group's owner.");
  const std::string about = "Make a bot the owner of a group, the member holding the work.";
  CLI::App& set_owner = *chats.add_subcommand("set-owner", about);
  formatter.set_long_about(&set_owner, about + "\n\n  zelto chats set-owner \"Launch room\" Developer");
  // One word each, so a title with a space needs quotes, as in the example above.
  required_argument(set_owner, "GROUP", "The group's title or id, as `zelto chats list` shows it.");
  required_argument(set_owner, "BOT", "The bot's name or id.");
}

}  // namespace

// The caller owns the tree, and pointers to its commands and options are valid only as long as it
// lives. The view is read only during the call.
std::unique_ptr<CLI::App> build_command_tree(std::optional<std::string_view> only_command) {
  auto root = std::make_unique<CLI::App>("Zelto CLI: identity, local API, agent loop, relay sync", "zelto");
  auto formatter = std::make_shared<LongAboutFormatter>();
  // The formatter, fallthrough and help flag must be set before the first add function runs: CLI11
  // copies them into a subcommand when it is created, so a later change would not reach the
  // commands already there.
  root->formatter(formatter);
  // Lets an option that a subcommand does not know go up to its parent, so `zelto status --port 1`
  // works like `zelto --port 1 status`. The value is still stored on the root.
  root->fallthrough();
  root->set_version_flag("-V,--version", "zelto 0.1.9", "Print version");
  root->set_help_flag("-h,--help", "Print help");
  text_option(*root, "--home", home_help)->type_name("HOME");
  text_option(*root, "--port", port_help)->type_name("PORT");

  // With no word given, every command is wanted. The words compared below must match the names the
  // add functions declare.
  const auto wanted = [&](std::string_view word) { return !only_command || *only_command == word; };
  if (wanted("serve")) add_serve(*root);
  if (wanted("identity")) add_identity(*root);
  if (wanted("pair")) add_pair(*root);
  if (wanted("provider")) add_provider(*root);
  if (wanted("mcp")) add_mcp(*root, *formatter);
  // Both catalogs come from one function, so asking for either declares the two.
  if (wanted("marketplace") || wanted("models")) add_catalogs(*root);
  if (wanted("chats")) add_chats(*root, *formatter);
  if (wanted("status")) root->add_subcommand("status", "Show identity, Devices, bots, and relay state.");
  if (wanted("doctor")) root->add_subcommand("doctor", "Check the local setup.");
  // Left out of a tree for a single command, as parse_command_line never asks for help by that
  // word.
  if (wanted("help")) {
    repeated_argument(*root->add_subcommand("help", "Print this message or the help of the given subcommand(s)"),
                      "COMMAND", "The command's words, such as mcp add.");
  }
  // Has to come last, since it reaches only the commands that exist when it runs.
  add_global_options_footers(*root);
  return root;
}

}  // namespace zelto::cli
