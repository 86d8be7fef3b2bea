// The command line: the declared tree's help pages, the parse rules and the
// order in which errors are reported.
#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli/src/command_line/closest_word.hpp"
#include "cli/src/command_line/command_tree.hpp"
#include "cli/src/command_line/parse_command_line.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/src/plugins/marketplace/catalog_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/data_folder/home_and_port.hpp"

namespace zelto::cli {
namespace {

using Environment = std::map<std::string, std::string>;

// The variables come from a map, so the process's own environment cannot sway a test. A name
// absent from the map reads as unset, while one mapped to "" reads as set but empty, and the
// parser treats the two differently.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args, const Environment& environment = {}) {
  return parse_command_line(args, [&](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

// ADD_FAILURE records the failure and lets the test go on, so a default Cli has to be returned.
// That is why mcp_add looks for a command before it unwraps one.
Cli parsed(const std::vector<std::string>& args, const Environment& environment = {}) {
  auto result = parse(args, environment);
  if (auto* exit = std::get_if<ParseExit>(&result)) {
    ADD_FAILURE() << "exit " << exit->code << ": " << exit->err;
    return {};
  }
  return std::get<Cli>(result);
}

// The reverse of parsed: here a successful parse is the failure. Help and version requests count
// as exits too, with code 0 and their page in out.
ParseExit exited(const std::vector<std::string>& args, const Environment& environment = {}) {
  auto result = parse(args, environment);
  if (auto* exit = std::get_if<ParseExit>(&result)) return *exit;
  ADD_FAILURE() << "parsed";
  return {};
}

// A golden that cannot be opened reads as empty text and so shows up as a mismatch with the help
// page. Pages are compared whole, so a change of wording or spacing needs a new golden.
std::string golden(const std::string& name) {
  std::ifstream in(testing::source_path("cli/tests/command_line/golden") / name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// On a match the reference points into value, so with a temporary Cli it must be used or copied
// within the same full expression. The static empty object gives the mismatch case something to
// refer to that outlives the call.
template <typename T, typename Variant>
const T& as(const Variant& value) {
  static const T empty{};
  if (const T* found = std::get_if<T>(&value)) return *found;
  ADD_FAILURE() << "other variant";
  return empty;
}

McpAdd mcp_add(const std::vector<std::string>& args) {
  Cli cli = parsed(args);
  if (!cli.command) return {};
  // Unwrapped twice because the command group is a variant of its own: first mcp among the
  // commands, then add among its subcommands.
  return as<McpAdd>(as<McpCommand>(*cli.command));
}

TEST(CommandLine, HelpPagesMatchTheirGoldens) {
  EXPECT_EQ(root_help_text(), golden("root_help.txt"));
  EXPECT_EQ(exited({"mcp", "add", "--help"}).out, golden("mcp_add_help.txt"));
  EXPECT_EQ(exited({"chats", "set-owner", "--help"}).out, golden("chats_set_owner_help.txt"));
}

TEST(CommandLine, EveryCommandsHelpNamesTheGlobalOptions) {
  const std::vector<std::vector<std::string>> commands = {
      {"serve"},          {"identity", "new"},   {"identity", "show"}, {"pair"},
      {"provider", "add"}, {"provider", "list"}, {"mcp", "list"},      {"mcp", "add"},
      {"chats", "list"},  {"marketplace", "reload"}, {"models", "reload"}, {"status"}, {"doctor"},
  };
  // A copy of each row, so that "--help" can be appended without changing the table.
  for (std::vector<std::string> words : commands) {
    words.push_back("--help");
    const std::string page = exited(words).out;
    // The newline and two spaces tie the match to the start of an option row; a mention of --home
    // in running text would not satisfy it.
    EXPECT_NE(page.find("\n  --home HOME  "), std::string::npos) << words.front() << "\n" << page;
    EXPECT_NE(page.find("\n  --port PORT  "), std::string::npos) << words.front() << "\n" << page;
  }
  EXPECT_NE(exited({"serve", "--help"}).out.find("0 takes a free port"), std::string::npos);
  // The run of spaces is part of the check and fixes the column where descriptions start.
  EXPECT_NE(exited({"identity", "new", "--help"}).out.find("--name NAME                 This Device's name"),
            std::string::npos)
      << exited({"identity", "new", "--help"}).out;
}

TEST(CommandLine, HelpAndVersionExitZeroOnStdout) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"help", "mcp", "add"}, {"-V"}, {"--version"}}) {
    ParseExit exit = exited(args);
    EXPECT_EQ(exit.code, 0) << args.front();
    EXPECT_FALSE(exit.out.empty());
    EXPECT_EQ(exit.err, "");
  }
  EXPECT_EQ(exited({"-V"}).out, "zelto 0.1.9\n");
  EXPECT_EQ(exited({"--help"}).out, root_help_text());
  // "help mcp add" and "mcp add --help" are held to the same golden, so the two forms cannot drift
  // apart.
  EXPECT_EQ(exited({"help", "mcp", "add"}).out, golden("mcp_add_help.txt"));
  // No arguments at all is a successful parse without a command, not a usage error.
  EXPECT_FALSE(parsed({}).command.has_value());
}

TEST(CommandLine, ParseErrorsExitTwoOnStderrWithUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string names;
  };
  // Some rows sit one past a limit: 65536 for a 16-bit port, 4294967296 for a 32-bit process id.
  // "++1" shows that a second plus sign is refused. The set-owner row has two mistakes, a missing
  // BOT and a bad port, and expects the missing one to be named. The \xff\xfe and \xc3 values are
  // not valid UTF-8.
  const std::vector<Case> cases = {
      {{"mcp"}, "subcommand"},
      {{"provider", "add", "Local"}, "BASE_URL"},
      {{"chats", "set-owner", "Launch room", "--port", "abc"}, "BOT"},
      {{"provider", "add", "Local", "http://x", "--api", "grpc"}, "chat-completions, responses, messages"},
      {{"mcp", "add", "x", "-t", "ws"}, "stdio, http"},
      {{"status", "--port", "65536"}, "--port"},
      {{"status", "--port", "-1"}, ""},
      {{"status", "--port", ""}, "--port"},
      {{"status", "--port", "80a"}, "--port"},
      {{"mcp", "add", "x", "--timeout", "1.5"}, "--timeout"},
      {{"serve", "--parent-pid", "4294967296"}, "--parent-pid"},
      {{"serve", "--parent-pid", "++1"}, "--parent-pid"},
      {{"serve", "--bogus"}, "--bogus"},
      {{"frobnicate"}, "frobnicate"},
      {{"identity", "new", "--name", "\xff\xfe"}, "--name"},
      {{"provider", "set", "\xc3"}, "KIND"},
      {{"mcp", "add", "x", "npx", "\xc3"}, "TARGET"},
  };
  for (const Case& c : cases) {
    ParseExit exit = exited(c.args);
    EXPECT_EQ(exit.code, 2) << c.args.front();
    // Errors must leave stdout empty, so that a caller reading the output of a command does not
    // take the usage text for a result.
    EXPECT_EQ(exit.out, "");
    EXPECT_NE(exit.err.find(c.names), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("Usage: zelto"), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("--help"), std::string::npos) << exit.err;
  }
}

TEST(CommandLine, AnUnknownSubcommandIsNamedWithTheClosestOne) {
  struct Case {
    std::vector<std::string> args;
    std::string names;
  };
  // A word is compared with the subcommands of the command reached so far, also when global
  // options stand in between: "rmove" is matched within mcp. In the "frobnicate" row the newline
  // straight after the quoted word shows that no suggestion follows.
  const std::vector<Case> cases = {
      {{"chats", "lst"}, "unrecognized subcommand 'lst'; the closest is 'list'\n\nUsage: zelto chats"},
      {{"--port", "4", "mcp", "rmove", "x"}, "unrecognized subcommand 'rmove'; the closest is 'remove'"},
      {{"provider", "--home", "h", "ad"}, "unrecognized subcommand 'ad'; the closest is 'add'"},
      {{"stauts"}, "unrecognized subcommand 'stauts'; the closest is 'status'"},
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'\n"},
      {{"help", "chats", "lst"}, "unrecognized subcommand 'lst'; the closest is 'list'"},
  };
  for (const Case& c : cases) {
    ParseExit exit = exited(c.args);
    EXPECT_EQ(exit.code, 2) << c.args.back();
    EXPECT_NE(exit.err.find(c.names), std::string::npos) << exit.err;
  }
}

// "lst" lacks one letter of "list", and "sit-owner" differs in one letter from "set-owner". "set"
// is six characters short of "set-owner" but begins it, and that is enough. The empty word gets no
// suggestion, although it begins both.
TEST(CommandLine, ClosestWordNeedsToBeClose) {
  const std::vector<std::string> words = {"list", "set-owner"};
  EXPECT_EQ(closest_word("lst", words), "list");
  EXPECT_EQ(closest_word("set", words), "set-owner");
  EXPECT_EQ(closest_word("sit-owner", words), "set-owner");
  EXPECT_EQ(closest_word("xyz", words), std::nullopt);
  EXPECT_EQ(closest_word("", words), std::nullopt);
}

TEST(CommandLine, AnEmptyHomeIsRefusedNamingWhereItCameFrom) {
  EXPECT_NE(exited({"status", "--home", ""}).err.find("'--home <HOME>'"), std::string::npos);
  // A variable set to nothing is an error with code 2, unlike one that is not set, which leaves
  // home without a value.
  EXPECT_NE(exited({"status"}, {{"ZELTO_HOME", ""}}).err.find("ZELTO_HOME is empty"), std::string::npos);
  EXPECT_EQ(exited({"status"}, {{"ZELTO_HOME", ""}}).code, 2);
  // The option wins over an empty variable.
  EXPECT_EQ(parsed({"status", "--home", "X"}, {{"ZELTO_HOME", ""}}).home, std::filesystem::path("X"));
}

TEST(CommandLine, EveryPositionalIsDescribed) {
  std::unique_ptr<CLI::App> root = build_command_tree();
  std::vector<const CLI::App*> apps = {root.get()};
  // The list grows while it is walked, which makes this a visit of the whole tree, parents before
  // children. It goes by index because push_back may invalidate iterators.
  for (std::size_t index = 0; index < apps.size(); ++index) {
    // The empty filter makes CLI11 return all subcommands; the call without an argument returns
    // the ones that were parsed, and nothing is parsed here.
    for (const CLI::App* sub : apps[index]->get_subcommands({})) apps.push_back(sub);
    for (const CLI::Option* option : apps[index]->get_options()) {
      if (!option->get_positional()) continue;
      EXPECT_FALSE(option->get_description().empty()) << apps[index]->get_name() << " " << option->get_name();
    }
  }
}

// A command parsed on the tree of that command alone meets the same
// options, arguments and help as on the whole tree.
TEST(CommandLine, ACommandsOwnTreeHoldsItAsTheWholeTreeDoes) {
  std::unique_ptr<CLI::App> whole = build_command_tree();
  for (const CLI::App* command : whole->get_subcommands({})) {
    const std::string word = command->get_name();
    std::unique_ptr<CLI::App> own = build_command_tree(word);
    const CLI::App* alone = own->get_subcommand(word);  // throws when it is missing
    // The two trees are walked in step. Children are paired by position, so the order of
    // subcommands has to agree as well as their number.
    std::vector<std::pair<const CLI::App*, const CLI::App*>> pairs = {{command, alone}};
    for (std::size_t index = 0; index < pairs.size(); ++index) {
      // Copied out, not bound by reference, since emplace_back below may move the vector's
      // storage.
      const auto [in_whole, in_own] = pairs[index];
      EXPECT_EQ(in_whole->help(), in_own->help()) << word;
      const std::vector<const CLI::App*> subs = in_whole->get_subcommands({});
      const std::vector<const CLI::App*> own_subs = in_own->get_subcommands({});
      // An ASSERT because the loop after it indexes own_subs with positions taken from subs.
      ASSERT_EQ(subs.size(), own_subs.size()) << word;
      for (std::size_t sub = 0; sub < subs.size(); ++sub) pairs.emplace_back(subs[sub], own_subs[sub]);
    }
    // The pairs start below the root, so the root's own options are compared here, by count.
    EXPECT_EQ(whole->get_options().size(), own->get_options().size()) << word;
  }
}

TEST(CommandLine, ServesPageListsTheGlobalOptions) {
  const std::string page = exited({"serve", "--help"}).out;
  EXPECT_NE(page.find("--home HOME"), std::string::npos) << page;
  EXPECT_NE(page.find("--port PORT"), std::string::npos) << page;
  // The number is taken from the constant, so the test follows a change of the default port.
  EXPECT_NE(page.find("else " + std::to_string(data_folder::default_port)), std::string::npos) << page;
  EXPECT_NE(page.find("ZELTO_HOME"), std::string::npos) << page;
  EXPECT_NE(page.find("ZELTO_PORT"), std::string::npos) << page;
}

TEST(CommandLine, ReloadHelpNamesTheURLsFetched) {
  const app::AppEnvironment nothing_set{[](const char*) { return std::optional<std::string>(); }, {}};
  struct Case {
    std::string command;
    marketplace::DocumentSourceNames names;
  };
  const Case cases[] = {{"marketplace", marketplace::marketplace_document_kind().names},
                        {"models", marketplace::catalog_document_kind().names}};
  for (const Case& c : cases) {
    const std::string page = exited({"help", c.command, "reload"}).out;
    // With no variable set this gives the default URL, and the help page must show that same one.
    // Reading it from the document kind keeps the address out of the test.
    const std::optional<std::string> url = marketplace::source_url_from_environment(nothing_set, c.names);
    ASSERT_TRUE(url.has_value());
    EXPECT_NE(page.find(*url), std::string::npos) << page;
    EXPECT_NE(page.find(c.names.url_variable), std::string::npos) << page;
  }
}

TEST(CommandLine, NumbersRepeatsAndPositions) {
  // One leading plus sign is accepted.
  EXPECT_EQ(parsed({"status", "--port", "+8080"}).port, 8080);
  // A repeated --port keeps the last value, whereas -e and --model below collect theirs.
  EXPECT_EQ(parsed({"status", "--port", "4900", "--port", "4901"}).port, 4901);
  EXPECT_EQ(parsed({"--port=0", "status"}).port, 0);
  // The largest 32-bit value; ParseErrorsExitTwoOnStderrWithUsage refuses the next one.
  EXPECT_EQ(as<ServeCommand>(*parsed({"serve", "--parent-pid", "4294967295"}).command).parent_pid, 4294967295u);
  // The largest unsigned 64-bit value, so a narrower or signed timeout field would fail here.
  EXPECT_EQ(mcp_add({"mcp", "add", "x", "--timeout", "+18446744073709551615"}).timeout, 18446744073709551615u);

  // --home is accepted before the command, after it and between a group and its subcommand, and in
  // each place it wins over ZELTO_HOME.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--home", "X", "status"}, {"status", "--home", "X"}, {"chats", "--home", "X", "list"}}) {
    Cli cli = parsed(args, {{"ZELTO_HOME", "Y"}});
    EXPECT_EQ(cli.home, std::filesystem::path("X"));
  }
  // Values keep the order given, and "-eC=3" shows that one may be attached to its flag.
  EXPECT_EQ(mcp_add({"mcp", "add", "x", "-e", "A=1", "-e", "B=2", "-eC=3"}).env,
            (std::vector<std::string>{"A=1", "B=2", "C=3"}));
  ProviderAdd add = as<ProviderAdd>(
      as<ProviderCommand>(*parsed({"provider", "add", "Local", "http://127.0.0.1:11434/v1"}).command));
  EXPECT_EQ(add.api, "chat-completions");
  EXPECT_TRUE(add.model.empty());
  EXPECT_FALSE(add.api_key_stdin);
  // The base URL "u" passes, so the parser does not check its form.
  add = as<ProviderAdd>(as<ProviderCommand>(
      *parsed({"provider", "add", "L", "u", "--model", "a", "--model", "b", "--api=messages"}).command));
  EXPECT_EQ(add.model, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(add.api, "messages");
}

TEST(CommandLine, McpAddTargetEndsOptionParsing) {
  // The first target word ends option parsing: "-y" after "npx" belongs to the target and is not
  // reported as an unknown option.
  EXPECT_EQ(mcp_add({"mcp", "add", "fs", "npx", "-y", "pkg", "~/dir"}).target,
            (std::vector<std::string>{"npx", "-y", "pkg", "~/dir"}));
  // This holds for options mcp add knows as well. Here --transport follows the URL, so it becomes
  // target text and transport stays unset.
  McpAdd web = mcp_add({"mcp", "add", "web", "http://127.0.0.1:9000/mcp", "--transport", "http"});
  EXPECT_EQ(web.target, (std::vector<std::string>{"http://127.0.0.1:9000/mcp", "--transport", "http"}));
  EXPECT_FALSE(web.transport.has_value());
  EXPECT_TRUE(mcp_add({"mcp", "add", "x"}).target.empty());

  // The "--" separator is dropped, and the target starts at "docker".
  McpAdd github = mcp_add({"mcp", "add", "github", "-e", "T=1", "--", "docker", "run", "-i", "--rm"});
  EXPECT_EQ(github.env, (std::vector<std::string>{"T=1"}));
  EXPECT_EQ(github.target, (std::vector<std::string>{"docker", "run", "-i", "--rm"}));
  // Options ahead of the server name are still parsed, so -t takes effect. The later --port
  // belongs to "cmd" and is not the global port.
  McpAdd dashed = mcp_add({"mcp", "add", "-t", "stdio", "srv", "cmd", "--port", "1"});
  EXPECT_EQ(dashed.transport, "stdio");
  EXPECT_EQ(dashed.target, (std::vector<std::string>{"cmd", "--port", "1"}));
  // With "--" a target may begin with a dash.
  EXPECT_EQ(mcp_add({"--port", "4", "mcp", "add", "srv", "--", "--odd"}).target,
            (std::vector<std::string>{"--odd"}));
}

// The parser neither counts nor splits the words: twelve arguments stay twelve, "one two" in one
// argument stays one entry, and none at all is accepted.
TEST(CommandLine, PhraseWords) {
  auto phrase = [](std::vector<std::string> args) {
    return as<IdentityRestore>(as<IdentityCommand>(*parsed(args).command)).phrase;
  };
  EXPECT_TRUE(phrase({"identity", "restore"}).empty());
  std::vector<std::string> args = {"identity", "restore"};
  for (int i = 0; i < 12; ++i) args.push_back("word" + std::to_string(i));
  EXPECT_EQ(phrase(args).size(), 12u);
  EXPECT_EQ(phrase({"identity", "restore", "one two"}), (std::vector<std::string>{"one two"}));
}

TEST(CommandLine, EnvironmentFillsAbsentOptions) {
  Cli cli = parsed({"status"}, {{"ZELTO_HOME", "/h"}, {"ZELTO_PORT", "4900"}});
  EXPECT_EQ(cli.home, std::filesystem::path("/h"));
  EXPECT_EQ(cli.port, 4900);
  EXPECT_EQ(exited({"status"}, {{"ZELTO_PORT", "abc"}}).code, 2);
  // The variable is not consulted once the option is given, so its bad value does no harm here,
  // while the line above exits with 2.
  EXPECT_EQ(parsed({"status", "--port", "4900"}, {{"ZELTO_PORT", "abc"}}).port, 4900);
  // A variable that is not valid UTF-8 counts as unset, for the port as well as the home. That
  // differs from "abc", which is readable text but not a number and is refused.
  cli = parsed({"status"}, {{"ZELTO_HOME", "\xff"}, {"ZELTO_PORT", "\xff"}});
  EXPECT_FALSE(cli.home.has_value());
  EXPECT_FALSE(cli.port.has_value());
}

TEST(CommandLine, EveryCommandBuildsItsVariant) {
  struct Case {
    std::vector<std::string> args;
    std::string_view word;
  };
  const std::vector<Case> cases = {
      {{"serve"}, "serve"},           {{"identity", "show"}, "identity"}, {{"pair"}, "pair"},
      {{"provider", "list"}, "provider"}, {{"mcp", "reload"}, "mcp"},    {{"marketplace", "reload"}, "marketplace"},
      {{"models", "reload"}, "models"}, {{"chats", "list"}, "chats"},    {{"status"}, "status"},
      {{"doctor"}, "doctor"},
  };
  // command_word gives the first word alone, so rows with a subcommand expect the name of their
  // group.
  for (const Case& c : cases) {
    Cli cli = parsed(c.args);
    ASSERT_TRUE(cli.command.has_value()) << c.word;
    EXPECT_EQ(command_word(*cli.command), c.word);
  }
  // "Launch room" is one argument and stays whole, space included; the second positional is the
  // bot.
  ChatsSetOwner owner = as<ChatsSetOwner>(as<ChatsCommand>(*parsed({"chats", "set-owner", "Launch room", "Dev"}).command));
  EXPECT_EQ(owner.group, "Launch room");
  EXPECT_EQ(owner.bot, "Dev");
  McpImport import = as<McpImport>(as<McpCommand>(*parsed({"mcp", "import"}).command));
  // The file of mcp import may be left out, which leaves the field without a value.
  EXPECT_FALSE(import.file.has_value());
}

}  // namespace
}  // namespace zelto::cli
