/*
 * Gathers file paths from tool calls and renders them as lists for the end of a summary.
 * Collecting adds to the given sets without clearing them, so several message ranges can feed one
 * FileOperations before it is rendered.
 */
#include "agent/src/compaction/file_operations.hpp"

namespace zelto::agent {

namespace {

void append_list(std::string& out, std::string_view heading, const std::set<std::string>& paths) {
  out += heading;
  for (const std::string& path : paths) {
    out += "- ";
    out += path;
    out += '\n';
  }
}

}  // namespace

void collect_file_operations(std::span<const AgentMessage> messages, FileOperations& operations) {
  for (const AgentMessage& message : messages) {
    const auto* reply = std::get_if<AssistantMessage>(&message);
    if (!reply) continue;
    for (const AssistantPart& part : reply->content) {
      const auto* call = std::get_if<ToolCall>(&part);
      if (!call) continue;
      // The model wrote these arguments, so a missing, non-string or empty path is passed over
      // instead of failing.
      const json::Value* path = call->arguments->find("path");
      if (!path || !path->is_string() || path->as_string().empty()) continue;
      const std::string_view name = call->name.view();
      if (name == "read") {
        operations.read.insert(path->as_string());
      } else if (name == "write" || name == "edit") {
        operations.modified.insert(path->as_string());
      }
    }
  }
}

std::string append_file_lists(const FileOperations& operations) {
  std::set<std::string> read_only;
  for (const std::string& path : operations.read) {
    // The source set is sorted, so each path belongs at the end and the hint spares a search.
    if (!operations.modified.contains(path)) read_only.insert(read_only.end(), path);
  }
  std::string out;
  if (!read_only.empty()) append_list(out, "\n\n## Files Read\n", read_only);
  if (!operations.modified.empty()) append_list(out, "\n\n## Files Modified\n", operations.modified);
  return out;
}

}  // namespace zelto::agent
