// `zelto identity new | restore | show`. The identity
// commands write identity.json and machine.json here, so they refuse while
// a serve holds the data folder: that serve keeps the identity in memory
// and would write it back; the app reaches it through the local API.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "cli/src/command_line/cli.hpp"
#include "cli/src/commands/command_io.hpp"

namespace zelto::app {
class App;
}

namespace zelto::commands {

inline constexpr std::string_view backup_phrase_prompt = "Backup phrase: ";
// More piped input than this cannot be a phrase and is not read on.
inline constexpr std::size_t piped_phrase_limit = 4096;
inline constexpr std::string_view no_relay_hint_text =
    "No relay configured. Set ZELTO_RELAY_URL to sync with other Devices.\n";
inline constexpr std::string_view restored_text = "Identity restored. Run `zelto serve` to sync.\n";
inline constexpr std::string_view no_identity_show_text = "No identity on this Device. Run `zelto identity new`.\n";

// "A zelto serve is using {home}. Stop it first, or do this from the app."
std::string serve_is_using_text(const std::filesystem::path& home);

// `identity new` on a Device that has one: says where its chats are and how
// to start over or restore another identity without touching them.
std::string identity_new_again_text(const std::filesystem::path& home);

// The backup phrase when no words were given: on a terminal one hidden line
// after the prompt (on `prompt`), otherwise everything up to the end of
// `input`, at most piped_phrase_limit bytes ("Backup phrase has the wrong
// length" beyond, without reading on).
Result<std::string> read_backup_phrase(int input, int prompt);

using ReadPhrase = std::function<Result<std::string>()>;

// Standard input, prompting on standard error.
Result<std::string> read_backup_phrase_from_stdin();

// `identity show`: this process's machine record, no serve asked.
Status run_identity_show(const app::App& app, const WriteText& out);

// Every identity command; `read_phrase` runs only for a restore given no
// words, after the checks that need no phrase.
Task<Status> run_identity_command(std::shared_ptr<app::App> app, cli::IdentityCommand command, CommandIo& io,
                                  ReadPhrase read_phrase = read_backup_phrase_from_stdin);

}  // namespace zelto::commands
