/*
 * Works out, from the text alone, where a command's directory changes could leave it. Each cd or
 * pushd adds candidates and removes none, because a change may fail or be skipped when the command
 * runs.
 */
#include "runner/src/bots/local_review/command_folders.hpp"

#include <algorithm>

#include "runner/src/bots/local_review/lexical_path.hpp"
#include "runner/src/bots/local_review/simple_command.hpp"

namespace zelto::local_review {

bool has_directory_change(const std::vector<ReadSegment>& segments) {
  return std::any_of(segments.begin(), segments.end(), [](const ReadSegment& segment) {
    const auto& command = segment.reading.command;
    return command && (command->name == "cd" || command->name == "pushd" || command->name == "popd");
  });
}

std::optional<std::vector<std::string>> reachable_folders(const std::vector<ReadSegment>& segments,
                                                          std::string_view working_folder, const TokenBases& bases,
                                                          std::size_t limit) {
  std::vector<std::string> folders{std::string(working_folder)};
  auto add = [&](std::string folder) {
    // Keeps the folders distinct and in the order found, so repeated changes to one folder do not
    // use up the limit.
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  for (const ReadSegment& segment : segments) {
    const auto& command = segment.reading.command;
    if (!command || (command->name != "cd" && command->name != "pushd") || command->args.size() != 1) continue;
    const TokenPath target = read_token_path(command->args[0], bases);
    if (target.kind == TokenPath::Kind::based) {
      add(join_path(target.base, target.rest));
    } else if (target.kind == TokenPath::Kind::relative) {
      // Iterates over a copy because add grows `folders`, which would invalidate the loop. From
      // /w, "cd a; cd b" gives /w and /w/a, then also /w/b and /w/a/b.
      const std::vector<std::string> before = folders;
      for (const std::string& folder : before) add(join_path(folder, target.rest));
    }
    // Each relative change can double the list: six can reach 64 folders, which still passes the
    // default limit, and a seventh can exceed it.
    if (folders.size() > limit) return std::nullopt;
  }
  return folders;
}

}  // namespace zelto::local_review
