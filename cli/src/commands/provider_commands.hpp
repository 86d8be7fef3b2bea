// `zelto provider set | add | remove | list`. A change goes to the running
// serve as a local API request, or runs here with a brief sync after it;
// the list reads this process's credentials.
#pragma once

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

// "Finish the sign-in in the browser…\n"
inline constexpr std::string_view browser_sign_in_text = "Finish the sign-in in the browser…\n";

// "Unknown provider {kind}. Use one of: deepseek, anthropic, opencode,
// opencode-go, chatgpt, grok"
std::string unknown_provider_text(std::string_view kind);
// "{kind} connects with a browser sign-in and takes no API key"
std::string browser_kind_takes_no_key_text(std::string_view kind);

// The kind `provider remove` sends for a word: the word when it is a
// provider's kind (or id), else the kind of the custom provider whose
// display name it is, as `provider list` shows it, else the word unchanged.
std::string provider_kind_named(app::App& app, const std::string& word);

// `provider list`: this process's provider statuses, no serve asked.
void run_provider_list_command(app::App& app, const WriteText& out);

// Every provider command; `list` as above.
Task<Status> run_provider_command(std::shared_ptr<app::App> app, cli::ProviderCommand command, CommandIo& io);

}  // namespace zelto::commands
