// The read-only check of a bot's shell command: true lets the
// command run at once, wherever it runs, without a permission card (the
// gate's quick screen).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::local_review {

// Where the command runs and where the Runner keeps what it must not read;
// every folder given must be absolute, else no command is read-only.
struct ReadOnlyPlaces {
  // The user's home folder; absent when unknown (then "~" and $HOME fail).
  std::optional<std::filesystem::path> home;
  // The Runner's data folder in use (command sessions export it as
  // ZELTO_HOME); absent when unknown (then $ZELTO_HOME fails).
  std::optional<std::filesystem::path> data_folder;
  // The folder the command runs in, absolute.
  std::filesystem::path working_folder;
  // XDG_CONFIG_HOME, which places the secrets-at-rest key
  // (secrets::key_file_path).
  std::optional<std::string> xdg_config_home;
};

// True when, in this order:
// - the command is not blank and the reader follows all of it (not
//   incomplete, nothing opaque);
// - lower-cased in ASCII, it holds none of the sensitive words (the 30 of
//   the list, "identity.json" and "machine.json"), neither as written nor
//   in the words of any segment with quotes and escapes removed;
// - it names no secret place: the data folders (<home>/.zelto,
//   <home>/.zelto-dev and the data folder in use) with only their
//   workspaces/ readable, the folder of the secrets key as a whole, and
//   the credential folders and files of other tools in the home folder
//   (confinement_policy.hpp).
//   The working folder must neither lie in one outside workspaces/ nor
//   hold one; every token of every word, read as the folder check reads it
//   (absolute, "~", $HOME or $ZELTO_HOME based, else below the working
//   folder and any folder a cd of the command moves to), must neither name
//   such a place, hold one nor lie in one, lexically and with links and
//   globs followed; a relative token with ".." fails in a command that
//   changes folder, and so does a token with a part that begins with "."
//   and holds "*", "?" or "[". Paths under /proc other than its
//   system-wide files (cpuinfo, meminfo, …) and /dev/tcp, /dev/udp fail;
// - no segment holds a brace expansion or expands a variable other than
//   HOME and ZELTO_HOME (shell_expansions.hpp);
// - every segment that reads as a command is read-only: "cd" with one
//   argument not beginning with "-"; any other by is_read_only_invocation
//   under its exact name (xargs never: it takes options and commands from
//   its input); a segment that begins or ends a `case` command never; A command word holding "/" counts
//   only as /bin/{name} or /usr/bin/{name}, and a segment that begins with
//   assignments only when each name is LANG, TZ, NO_COLOR or begins with
//   LC_;
// - no segment redirects output anywhere but /dev/null or a descriptor;
// - no git segment runs where the repository's own configuration names a
//   program (git_config_programs.hpp), from any folder the command reaches.
// The checks read paths the command names directly or through "~", $HOME
// and $ZELTO_HOME; they cannot follow a path a program builds as it runs.
bool is_read_only_command(std::string_view command, const ReadOnlyPlaces& places);

// The sensitive words; identity.json and machine.json last.
bool holds_sensitive_word(std::string_view command);

// The redirection rule over one segment as written.
bool redirects_only_to_null(std::string_view segment);

}  // namespace zelto::local_review
