// The paths that summarized messages read, wrote or edited, listed after
// every summary so the exact paths survive whatever the model wrote.
#pragma once

#include <set>
#include <span>
#include <string>

#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// Paths exactly as the model wrote them (not normalised or checked), each
// set sorted by bytes and free of duplicates.
struct FileOperations {
  std::set<std::string> read;      // given to the read tool
  std::set<std::string> modified;  // given to the write or edit tools

  friend bool operator==(const FileOperations&, const FileOperations&) = default;
};

// Adds the non-empty string `path` argument of every tool call named exactly
// "read", "write" or "edit" in the assistant messages; whether the call
// succeeded plays no part.
void collect_file_operations(std::span<const AgentMessage> messages, FileOperations& operations);

// "\n\n## Files Read\n" with a "- {path}\n" line for each path read and not
// modified, then "\n\n## Files Modified\n" with the modified paths; each
// section only when it lists something, so no paths give "".
std::string append_file_lists(const FileOperations& operations);

}  // namespace zelto::agent
