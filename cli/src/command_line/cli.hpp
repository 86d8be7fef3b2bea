// The parsed command line: one record per run, owning all its values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelto::cli {

// An absent parent_pid means no process was named to watch; 0 is a value like any other here.
struct ServeCommand {
  std::optional<std::uint32_t> parent_pid;
  bool ready_stdout = false;
};

struct IdentityNew {
  std::optional<std::string> name;
};
struct IdentityRestore {
  std::optional<std::string> name;
  // One element for each word typed; empty when the words were omitted.
  std::vector<std::string> phrase;
};
struct IdentityShow {};
using IdentityCommand = std::variant<IdentityNew, IdentityRestore, IdentityShow>;

// Without a pairing string the command creates one here instead of joining with it.
struct PairCommand {
  std::optional<std::string> pairing_string;
  std::optional<std::string> name;
};

struct ProviderSet {
  std::string kind;
  // Absent when not typed, which is how the key stays out of the shell history.
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
};
struct ProviderAdd {
  std::string name;
  std::string base_url;
  // The parse checks the value against the three protocol names before it fills this; the default
  // repeats the one provider_command falls back to.
  std::string api = "chat-completions";
  // Empty stands for every model the server lists.
  std::vector<std::string> model;
  bool api_key_stdin = false;
};
struct ProviderRemove {
  std::string kind;
};
struct ProviderList {};
using ProviderCommand = std::variant<ProviderSet, ProviderAdd, ProviderRemove, ProviderList>;

struct McpList {};
struct McpGet {
  std::string name;
};
struct McpAdd {
  std::string name;
  // The parse takes these words out before the options are read, so that a command's own options
  // arrive here unchanged and in order.
  std::vector<std::string> target;
  std::optional<std::string> transport;
  std::vector<std::string> env;
  std::vector<std::string> header;
  std::optional<std::string> description;
  // In seconds; absent when the option was not given.
  std::optional<std::uint64_t> timeout;
};
struct McpAddJson {
  std::string name;
  std::string json;
};
struct McpRemove {
  std::string name;
};
struct McpEnable {
  std::string name;
};
struct McpDisable {
  std::string name;
};
struct McpSignIn {
  std::string name;
};
struct McpSignOut {
  std::string name;
};
struct McpHide {
  std::string name;
  std::string tool;
};
struct McpShow {
  std::string name;
  std::string tool;
};
struct McpReload {};
struct McpImport {
  // Absent means the configs of all the apps the import knows.
  std::optional<std::filesystem::path> file;
};
using McpCommand = std::variant<McpList, McpGet, McpAdd, McpAddJson, McpRemove, McpEnable, McpDisable,
                                McpSignIn, McpSignOut, McpHide, McpShow, McpReload, McpImport>;

struct MarketplaceReload {};
using MarketplaceCommand = std::variant<MarketplaceReload>;
struct ModelsReload {};
using ModelsCommand = std::variant<ModelsReload>;

struct ChatsList {};
struct ChatsSetOwner {
  std::string group;
  std::string bot;
};
using ChatsCommand = std::variant<ChatsList, ChatsSetOwner>;

struct StatusCommand {};
struct DoctorCommand {};

using Command = std::variant<ServeCommand, IdentityCommand, PairCommand, ProviderCommand, McpCommand,
                             MarketplaceCommand, ModelsCommand, ChatsCommand, StatusCommand, DoctorCommand>;

struct Cli {
  std::optional<std::filesystem::path> home;
  // From the option, else from ZELTO_PORT. 0 is allowed and asks serve for a free port, so test
  // for absence, not for zero.
  std::optional<std::uint16_t> port;
  // Empty when no command was typed. Command's alternatives must keep the order of
  // top_level_words, because command_word indexes that table with the variant's index.
  std::optional<Command> command;
};

// The top-level command word of a command, as the user types it ("serve", "mcp", …).
std::string_view command_word(const Command& command);

}  // namespace zelto::cli
