/*
 * Turns the argument words and the environment into a Cli, or into a ParseExit with the text to
 * print. parse_command_line first tries a tree of just the typed command and uses the whole tree
 * when that gives no Cli. In parse_on, a `help` command is answered first; then the target of `mcp
 * add` is split off, CLI11 parses the rest, the values are checked, build_command fills the
 * record, and the environment supplies a missing home or port. Checks made after CLI11's own throw
 * LateParseError, so both kinds of error end in parse_error.
 */
#include "cli/src/command_line/parse_command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>

#include "base/src/json/scalar_text.hpp"
#include "cli/src/command_line/closest_word.hpp"
#include "cli/src/command_line/command_tree.hpp"

namespace zelto::cli {
namespace {

// A parse error found after the parser's own checks, reported the same way.
struct LateParseError {
  // Holds the bare message; parse_error adds the "error: " prefix and the usage.
  std::string message;
};

// True only when the value is a word of its own. `--home=x` does not match, which is right, as no
// following word has to be skipped.
bool takes_value(std::string_view word, const std::vector<std::string_view>& valued) {
  for (std::string_view name : valued) {
    if (word == name) return true;
  }
  return false;
}

// Must list the root's options that take a value. One missing here would have its value mistaken
// for a command word.
const std::vector<std::string_view> global_valued = {"--home", "--port"};

// The commands' words, in the order of Command's alternatives.
constexpr std::string_view top_level_words[] = {"serve",       "identity", "pair",  "provider", "mcp",
                                                "marketplace", "models",   "chats", "status",   "doctor"};

// The index of the first command word, after the global options before it.
std::size_t first_command_word(const std::vector<std::string>& args) {
  for (std::size_t index = 0; index < args.size(); ++index) {
    const std::string& arg = args[index];
    if (arg == "--") return args.size();
    // A lone "-" is not an option but a word, hence the size test.
    if (arg.size() > 1 && arg[0] == '-') {
      // Steps over the value: in `--home data mcp list` the result is 2, the index of `mcp`, not
      // that of `data`.
      if (takes_value(arg, global_valued)) ++index;
      continue;
    }
    return index;
  }
  return args.size();
}

// `mcp add`'s TARGET takes every word from its first one on, options
// included, as does a "--": those words are taken out before the parse.
struct SplitArguments {
  // What CLI11 gets to see: everything up to the target, without the "--" that introduced it.
  std::vector<std::string> args;
  std::vector<std::string> target;
};

// Returns the arguments unchanged with an empty target unless they are an `mcp add` with something
// to split. For `mcp add fs npx -y pkg` the args are `mcp add fs` and the target is `npx -y pkg`.
SplitArguments split_mcp_target(std::vector<std::string> args) {
  static const std::vector<std::string_view> add_valued = {
      "--home", "--port", "-t", "--transport", "-e", "--env", "-H", "--header", "--description", "--timeout"};
  std::size_t index = first_command_word(args);
  if (index >= args.size() || args[index] != "mcp") return {std::move(args), {}};
  // Looks for `add` past global options, which may stand between the two words. If the words run
  // out first, index is at the end and the second loop does not run either.
  for (++index; index < args.size(); ++index) {
    const std::string& arg = args[index];
    if (arg == "--") return {std::move(args), {}};
    if (arg.size() > 1 && arg[0] == '-') {
      if (takes_value(arg, global_valued)) ++index;
      continue;
    }
    if (arg != "add") return {std::move(args), {}};
    break;
  }
  int positionals = 0;
  // Counts positionals: the first is the server's name, the second starts the target. Reaching the
  // end means there was no target.
  for (++index; index < args.size(); ++index) {
    const std::string& arg = args[index];
    std::size_t target_from = args.size();
    if (arg == "--") {
      // A name may follow the "--" too.
      target_from = index + 1 + (positionals == 0 ? 1 : 0);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // Options belong to `mcp add` only until the target starts. After that the loop has
      // returned, so a `-e` further on reaches the command unread.
      if (takes_value(arg, add_valued)) ++index;
      continue;
    } else if (++positionals == 2) {
      target_from = index;
    } else {
      continue;
    }
    SplitArguments split;
    // When "--" is the last word and no name was seen, target_from is one past the end, which
    // would make the iterator below invalid.
    target_from = std::min(target_from, args.size());
    split.target.assign(args.begin() + static_cast<std::ptrdiff_t>(target_from), args.end());
    if (arg == "--" && positionals == 0 && index + 1 < args.size()) {
      split.args.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(index));
      // The name is put back without its "--", so CLI11 sees an ordinary positional.
      split.args.push_back(args[index + 1]);
    } else {
      split.args.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(std::min(index, target_from)));
    }
    return split;
  }
  return {std::move(args), {}};
}

const CLI::App* selected_leaf(const CLI::App& app) {
  const CLI::App* current = &app;
  for (;;) {
    // Without a filter this gives the subcommands the parse chose, not all declared ones. After a
    // failed parse it still leads to the command the parser had reached, whose usage the error
    // then shows.
    auto chosen = current->get_subcommands();
    if (chosen.empty()) return current;
    current = chosen.front();
  }
}

std::string usage_line(const CLI::App& app) {
  std::string name;
  // Walks up to the root and puts each name in front, giving `zelto mcp add` for the leaf `add`.
  for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) {
    name = name.empty() ? at->get_name() : at->get_name() + " " + name;
  }
  return CLI::Formatter{}.make_usage(&app, name);
}

std::string unrecognized_text(const CLI::App& at, const std::string& word) {
  std::vector<std::string> names;
  for (const CLI::App* candidate : at.get_subcommands({})) names.push_back(candidate->get_name());
  std::string text = "unrecognized subcommand '" + word + "'";
  // For `stats` the text ends with 'status', one edit away; for a word near nothing it ends after
  // the word itself.
  if (auto closest = closest_word(word, names)) text += "; the closest is '" + *closest + "'";
  return text;
}

// The first command word that names no subcommand where one is expected,
// with the command it was given to, so the error can name it and the
// nearest real one.
struct UnknownWord {
  // Points into the tree that was searched, which must outlive this record.
  const CLI::App* at;
  std::string word;
};

// Runs after a failed parse and follows the words down the declared tree, independently of how far
// CLI11 came.
std::optional<UnknownWord> unknown_subcommand(const CLI::App& root, const std::vector<std::string>& args) {
  const CLI::App* at = &root;
  for (std::size_t index = 0; index < args.size(); ++index) {
    const std::string& arg = args[index];
    if (arg == "--") return std::nullopt;
    if (arg.size() > 1 && arg[0] == '-') {
      if (takes_value(arg, global_valued)) ++index;
      continue;
    }
    const auto subcommands = at->get_subcommands({});
    // A command without subcommands takes arguments from here on, so no later word can be an
    // unknown command.
    if (subcommands.empty()) return std::nullopt;
    auto found = std::find_if(subcommands.begin(), subcommands.end(),
                              [&](const CLI::App* candidate) { return candidate->get_name() == arg; });
    if (found == subcommands.end()) return UnknownWord{at, arg};
    at = *found;
  }
  return std::nullopt;
}

// The usage shown is that of the given command, so callers pass the deepest one the error
// concerns. Status 2 marks errors; help and version pages use 0.
ParseExit parse_error(const CLI::App& app, std::string_view message) {
  std::string err = "error: ";
  err += message;
  err += "\n\n";
  err += usage_line(app);
  err += "\nFor more information, try '--help'.\n";
  return ParseExit{2, "", std::move(err)};
}

std::string option_label(const CLI::Option& option) {
  if (option.get_positional()) return option.get_name();
  // With all names requested, CLI11 joins them with commas; the first is kept, so `-t,--transport`
  // is reported as `-t`.
  return option.get_name(false, true).substr(0, option.get_name(false, true).find(','));
}

// Searches only this command's own options. Global ones are stored on the root and have to be
// looked up there, even when typed after the command.
const CLI::Option* find(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* option : app.get_options()) {
    if (option->check_name(name)) return option;
  }
  return nullptr;
}

std::optional<std::string> last(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = find(app, name);
  if (option == nullptr || option->results().empty()) return std::nullopt;
  // results() holds every value as typed, so the last one is picked here to make a repeated
  // option's final value win.
  return option->results().back();
}

// CLI11 has already refused a command that lacks a required argument, so the fallback does not
// hide a missing one.
std::string required(const CLI::App& app, const std::string& name) { return last(app, name).value_or(""); }

// Keeps the order in which the values were typed; no value at all gives an empty list.
std::vector<std::string> all(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = find(app, name);
  if (option == nullptr) return {};
  return option->results();
}

bool flag(const CLI::App& app, const std::string& name) {
  const CLI::Option* option = find(app, name);
  return option != nullptr && option->count() > 0;
}

// An absent option gives nullopt, but a bad value throws, so the two cannot be confused. The upper
// limit is the type's own, which keeps the final cast from losing digits. find cannot return null
// in the message, since last has just found a value under that name.
template <typename Number>
std::optional<Number> number(const CLI::App& app, const std::string& name) {
  std::optional<std::string> text = last(app, name);
  if (!text) return std::nullopt;
  std::optional<std::uint64_t> value = parse_unsigned_decimal(*text, std::numeric_limits<Number>::max());
  if (!value) {
    throw LateParseError{"invalid value '" + *text + "' for '" + name + " <" + find(app, name)->get_type_name() +
                         ">': not a decimal number from 0 to " + std::to_string(std::numeric_limits<Number>::max())};
  }
  return static_cast<Number>(*value);
}

// Absence passes, leaving the default to whoever builds the command. The comparison is exact, so
// `HTTP` is refused where `http` is listed.
void check_possible_values(const CLI::App& app, const std::string& name, std::initializer_list<std::string_view> values) {
  std::optional<std::string> text = last(app, name);
  if (!text) return;
  std::string list;
  for (std::string_view value : values) {
    if (*text == value) return;
    if (!list.empty()) list += ", ";
    list += value;
  }
  throw LateParseError{"invalid value '" + *text + "' for '" + name + " <" + find(app, name)->get_type_name() +
                       ">'\n  [possible values: " + list + "]"};
}

void check_unicode(const CLI::App& app) {
  // Goes from the leaf up to the root, so that the values of the global options are checked as
  // well.
  for (const CLI::App* at = &app; at != nullptr; at = at->get_parent()) {
    for (const CLI::Option* option : at->get_options()) {
      for (const std::string& value : option->results()) {
        if (!json::is_valid_utf8(value)) {
          throw LateParseError{"invalid value for '" + option_label(*option) + "': not valid UTF-8"};
        }
      }
    }
  }
}

// Needs a chosen subcommand; the groups require exactly one, so a successful parse guarantees it.
const CLI::App& sub(const CLI::App& app) { return *app.get_subcommands().front(); }

// The commands are built by position, so the values must follow the order of the struct's fields.
// The last return takes whatever name is left: a subcommand added to the tree without a branch
// here would turn into that one. The same holds for the builders below.
IdentityCommand identity_command(const CLI::App& app) {
  const std::string& name = app.get_name();
  if (name == "new") return IdentityNew{last(app, "--name")};
  if (name == "restore") return IdentityRestore{last(app, "--name"), all(app, "PHRASE")};
  return IdentityShow{};
}

ProviderCommand provider_command(const CLI::App& app) {
  const std::string& name = app.get_name();
  if (name == "set") return ProviderSet{required(app, "KIND"), last(app, "API_KEY"), last(app, "--base-url")};
  if (name == "add") {
    return ProviderAdd{required(app, "NAME"), required(app, "BASE_URL"),
                       last(app, "--api").value_or("chat-completions"), all(app, "--model"),
                       flag(app, "--api-key-stdin")};
  }
  if (name == "remove") return ProviderRemove{required(app, "KIND")};
  return ProviderList{};
}

McpCommand mcp_command(const CLI::App& app) {
  const std::string& name = app.get_name();
  auto named = [&] { return required(app, "NAME"); };
  if (name == "list") return McpList{};
  if (name == "get") return McpGet{named()};
  if (name == "add") {
    // TARGET is filled in again by parse_on from the words split off before the parse.
    return McpAdd{named(),           all(app, "TARGET"),        last(app, "--transport"), all(app, "--env"),
                  all(app, "--header"), last(app, "--description"), number<std::uint64_t>(app, "--timeout")};
  }
  if (name == "add-json") return McpAddJson{named(), required(app, "JSON")};
  if (name == "remove") return McpRemove{named()};
  if (name == "enable") return McpEnable{named()};
  if (name == "disable") return McpDisable{named()};
  if (name == "sign-in") return McpSignIn{named()};
  if (name == "sign-out") return McpSignOut{named()};
  if (name == "hide") return McpHide{named(), required(app, "TOOL")};
  if (name == "show") return McpShow{named(), required(app, "TOOL")};
  if (name == "reload") return McpReload{};
  std::optional<std::string> file = last(app, "FILE");
  return McpImport{file ? std::optional<std::filesystem::path>(*file) : std::nullopt};
}

ChatsCommand chats_command(const CLI::App& app) {
  if (app.get_name() == "list") return ChatsList{};
  return ChatsSetOwner{required(app, "GROUP"), required(app, "BOT")};
}

// Expects the top-level command the parse chose; for groups with several subcommands, sub steps
// down to the chosen one.
Command build_command(const CLI::App& app) {
  const std::string& name = app.get_name();
  if (name == "serve") return ServeCommand{number<std::uint32_t>(app, "--parent-pid"), flag(app, "--ready-stdout")};
  if (name == "identity") return identity_command(sub(app));
  if (name == "pair") return PairCommand{last(app, "PAIRING_STRING"), last(app, "--name")};
  if (name == "provider") return provider_command(sub(app));
  if (name == "mcp") return mcp_command(sub(app));
  if (name == "marketplace") return MarketplaceCommand{MarketplaceReload{}};
  if (name == "models") return ModelsCommand{ModelsReload{}};
  if (name == "chats") return chats_command(sub(app));
  if (name == "status") return StatusCommand{};
  return DoctorCommand{};
}

// `help mcp add`: the page of the command the words name.
ParseExit help_of(const CLI::App& root, const std::vector<std::string>& words) {
  const CLI::App* at = &root;
  for (const std::string& word : words) {
    const CLI::App* next = nullptr;
    for (const CLI::App* candidate : at->get_subcommands({})) {
      if (candidate->get_name() == word) next = candidate;
    }
    // Stops at the first word that does not fit, so the error shows the usage and the nearest name
    // of the command before it.
    if (next == nullptr) return parse_error(*at, unrecognized_text(*at, word));
    at = next;
  }
  std::string parents;
  for (const CLI::App* parent = at->get_parent(); parent != nullptr; parent = parent->get_parent()) {
    parents = parents.empty() ? parent->get_name() : parent->get_name() + " " + parents;
  }
  // CLI11 appends the command's own name to the prefix, so only the parents are collected: `zelto
  // mcp` for the page of `add`.
  return ParseExit{0, at->help(parents), ""};
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
  // A single leading plus is accepted. A minus, a space, an empty text or a plus alone gives
  // nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never passes max. With max 65535 and 6553 read so
    // far, a 5 gives (65535 - 5) / 10 = 6553 and is accepted, while a 6 gives 6552 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

EnvironmentLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // Only an unset variable counts as absent. One set to nothing gives an empty string, which
    // parse_on refuses for the home and the port.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::string root_help_text() { return build_command_tree()->help(); }

namespace {

// Owns the tree for the length of the call. The results hold copies of the texts, so nothing
// returned points into it.
std::variant<Cli, ParseExit> parse_on(std::unique_ptr<CLI::App> root, const std::vector<std::string>& args,
                                      const EnvironmentLookup& environment) {
  // `help` names commands by their words, which the parser would read as
  // commands to run.
  const std::size_t command_at = first_command_word(args);
  if (command_at < args.size() && args[command_at] == "help") {
    std::vector<std::string> words;
    for (std::size_t index = command_at + 1; index < args.size(); ++index) {
      // Options are dropped, as they name no command. An empty word is kept and ends as an
      // unrecognized subcommand.
      if (args[index].empty() || args[index][0] != '-') words.push_back(args[index]);
    }
    return help_of(*root, words);
  }
  SplitArguments split = split_mcp_target(args);
  std::vector<std::string> reversed = split.args;
  // CLI11's parse of a vector takes the words from the back, so they must be handed over in
  // reverse.
  std::reverse(reversed.begin(), reversed.end());
  try {
    root->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // help() goes down to the subcommand the parse had reached, so `zelto mcp add --help` shows
    // the page of `add`. The handlers for help and version must stay before the one for
    // ParseError, their base class.
    return ParseExit{0, root->help(), ""};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{0, root->help("", CLI::AppFormatMode::All), ""};
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{0, std::string(version.what()) + "\n", ""};
  } catch (const CLI::ParseError& error) {
    // An unknown command word is reported in preference to CLI11's own message, because it can
    // name the nearest real command.
    if (auto unknown = unknown_subcommand(*root, split.args)) {
      return parse_error(*unknown->at, unrecognized_text(*unknown->at, unknown->word));
    }
    return parse_error(*selected_leaf(*root), error.what());
  }

  const CLI::App& leaf = *selected_leaf(*root);
  try {
    if (leaf.get_name() == "help") return help_of(*root, all(leaf, "COMMAND"));
    // Two groups have an `add`, so the parent's name decides which check applies.
    if (leaf.get_name() == "add" && leaf.get_parent()->get_name() == "provider") {
      check_possible_values(leaf, "--api", {"chat-completions", "responses", "messages"});
    }
    if (leaf.get_name() == "add" && leaf.get_parent()->get_name() == "mcp") {
      check_possible_values(leaf, "--transport", {"stdio", "http"});
    }
    check_unicode(leaf);
    // The split words never became option results, so check_unicode did not see them.
    for (const std::string& word : split.target) {
      if (!json::is_valid_utf8(word)) throw LateParseError{"invalid value for 'TARGET': not valid UTF-8"};
    }

    Cli cli;
    // With global options alone, or no arguments, the command stays empty and the parse still
    // succeeds.
    if (!root->get_subcommands().empty()) cli.command = build_command(*root->get_subcommands().front());
    if (cli.command) {
      if (auto* mcp = std::get_if<McpCommand>(&*cli.command)) {
        if (auto* add = std::get_if<McpAdd>(mcp)) add->target = std::move(split.target);
      }
    }

    // The environment fills only what the command line left absent; a value
    // that is not valid UTF-8 is not taken.
    auto from_environment = [&](const char* variable) -> std::optional<std::string> {
      std::optional<std::string> value = environment(variable);
      // Treated as unset, so the default applies instead of an error.
      if (value && !json::is_valid_utf8(*value)) return std::nullopt;
      return value;
    };
    // Read from the root, where fallthrough stores it wherever it was typed.
    std::optional<std::string> home = last(*root, "--home");
    // An empty path names no folder, and creating it would fail with a bare
    // "No such file or directory": refused here, naming where it came from.
    if (home && home->empty()) throw LateParseError{"invalid value '' for '--home <HOME>': a data folder's path"};
    if (!home) {
      home = from_environment("ZELTO_HOME");
      if (home && home->empty()) throw LateParseError{"ZELTO_HOME is empty: set it to a data folder's path, or unset it"};
    }
    if (home) cli.home = std::filesystem::path(*home);
    std::optional<std::string> port = last(*root, "--port");
    if (!port) port = from_environment("ZELTO_PORT");
    if (port) {
      // Port 0 passes. An empty text does not, so a ZELTO_PORT set to nothing is an error and not
      // the same as an unset one.
      std::optional<std::uint64_t> value = parse_unsigned_decimal(*port, 65535);
      if (!value) {
        throw LateParseError{"invalid value '" + *port + "' for '--port <PORT>': not a decimal number from 0 to 65535"};
      }
      cli.port = static_cast<std::uint16_t>(*value);
    }
    return cli;
  } catch (const LateParseError& error) {
    return parse_error(leaf, error.message);
  }
}

}  // namespace

// A valid command pays for one small tree; only help, version and error output cost a second
// parse.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                const EnvironmentLookup& environment) {
  // A top-level command's word is parsed on a tree of that command alone.
  // Whatever that does not parse into a command (help, the version, an
  // error) is parsed again on the whole tree, so its text is the same.
  const std::size_t command_at = first_command_word(args);
  if (command_at < args.size() && args[command_at] != "help" &&
      std::ranges::find(top_level_words, args[command_at]) != std::end(top_level_words)) {
    std::variant<Cli, ParseExit> parsed = parse_on(build_command_tree(args[command_at]), args, environment);
    if (std::holds_alternative<Cli>(parsed)) return parsed;
  }
  return parse_on(build_command_tree(), args, environment);
}

// Works by position: a PairCommand is alternative 2, and top_level_words[2] is "pair". The view
// points to constant text and outlives the command.
std::string_view command_word(const Command& command) { return top_level_words[command.index()]; }

}  // namespace zelto::cli
