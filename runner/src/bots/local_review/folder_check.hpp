// The folder check of a bot's shell command (its rules below):
// true lets a command that stays inside the Runner's
// workspace folders run at once without a permission card.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace zelto::local_review {

// `roots` are folders a command may work in, as the caller builds them
// (the absolute <home>/.zelto, <home>/.zelto-dev and the data folder); only
// each root's workspaces/ folder counts as inside, for the working folder
// and every path, since every other file of a data folder holds a secret
// or decides what the Runner trusts or runs. `home` is the user's home
// folder, absent when unknown.
//
// False at the first of, in this order: the working folder (absolute)
// outside every workspaces/ folder, lexically or with its links resolved;
// a command the reader cannot follow (incomplete or opaque); a blank
// command. A command of separators only passes. Then for every segment a
// brace expansion or a `case` fails, the command rules (privileges: sudo,
// doas, su, pkexec; text run as a command: eval, source, ".", env, xargs,
// exec and other wrappers, a shell or interpreter other than on a script
// file, find's actions and -L, sed's and awk's writing or running forms,
// git with an option before its verb; other machines: ssh, scp, sftp, ftp,
// telnet, nc, ncat, netcat; the program itself: zelto; cd, pushd and popd;
// links: ln, cp -s; uploads with curl and wget; remote rsync; names
// lower-cased, so a refusal holds for every spelling), then the word rules: a backtick or a
// substitution fails, URLs are blanked (a file: URL fails), and every
// token must stay inside a workspaces/ folder: "~", $HOME and absolute
// paths as they are, a relative path with ".." from the working folder
// and every relative path with links and globs followed from the working
// folder.
//
// The check is a screen for plain commands: a program it lets run inside
// a workspace could do anything the user can, so what it passes runs
// confined to that workspace (confinement_policy.hpp).
bool review_command_locally(std::string_view command, const std::filesystem::path& working_folder,
                            const std::vector<std::filesystem::path>& roots,
                            const std::optional<std::filesystem::path>& home);

// The command rules of one command (`name` lower-cased): false when the
// command fails them.
bool passes_command_rules(std::string_view name, const std::vector<std::string>& args);

}  // namespace zelto::local_review
