// Whether a repository's own configuration can make a reading git verb run
// a program (an fsmonitor, pager, external diff, textconv or filter
// driver, hooks folder, alias, include of another file, …). git reads that
// file under `git status` and `git diff` as surely as the command's words,
// so the read-only check refuses git in such a repository.
#pragma once

#include <string_view>

namespace zelto::local_review {

// Bounds the configuration read; a larger file counts as naming programs.
inline constexpr std::size_t max_git_config_bytes = 1 << 20;

// Whether the configuration text names any setting that runs a program or
// pulls in other configuration (ASCII case ignored, as git reads keys).
bool git_config_names_programs(std::string_view config);

// The repository git finds from `folder` (absolute), as git looks for it:
// a .git folder or a "gitdir:" file in the folder or the nearest folder
// above, or the folder itself when it is a bare repository. True when its
// config, config.worktree or the shared config of a linked worktree names
// a program, or one of them cannot be read. False with no repository.
bool repository_config_names_programs(std::string_view folder);

}  // namespace zelto::local_review
