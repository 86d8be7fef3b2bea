// The folders a command can move to with cd and pushd, for reading its
// relative paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/bots/local_review/path_tokens.hpp"
#include "runner/src/bots/local_review/simple_command.hpp"

namespace zelto::local_review {

// Whether a segment reads as a command named "cd", "pushd" or "popd".
bool has_directory_change(const std::vector<ReadSegment>& segments);

// The working folder, then for each segment in text order that reads as cd
// or pushd with one argument, the folder it names: joined with every folder
// found before it when relative (the command may have moved to any of them
// by then), as it is otherwise. None with more than `limit` folders.
std::optional<std::vector<std::string>> reachable_folders(const std::vector<ReadSegment>& segments,
                                                          std::string_view working_folder, const TokenBases& bases,
                                                          std::size_t limit = 64);

}  // namespace zelto::local_review
