/*
 * Checks the arguments, then the refused paths, then creates the parent folders and replaces the
 * file's content, in that order, so a failed check leaves the disk untouched. The two disk steps
 * go through run_file_work and are awaited one after the other. Each failure ends the coroutine
 * with its own message, and success gives the model a short text plus a details object with the
 * byte count and a summary.
 */
#include "agent/src/tools/write_tool.hpp"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <system_error>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/file_replace.hpp"
#include "agent/src/tools/file_tool_support.hpp"
#include "agent/src/files/regular_file.hpp"
#include "agent/src/tools/required_arguments.hpp"

namespace zelto::tools {

// The two required string properties mirror the checks at the top of execute, so a change to one
// side needs the same change in the other.
json::Value WriteTool::parameters() const {
  json::Object path{{"type", "string"}, {"description", "Path to the file to write (relative or absolute)"}};
  json::Object content{{"type", "string"}, {"description", "Content to write to the file"}};
  json::Object properties{{"path", std::move(path)}, {"content", std::move(content)}};
  return json::Object{
      {"type", "object"}, {"properties", std::move(properties)}, {"required", json::Array{"path", "content"}}};
}

Task<agent::ToolOutput> WriteTool::execute(std::string call_id, json::Value arguments, CancellationToken cancel,
                                           agent::OnToolUpdate) const {
  if (working_dir_.empty()) co_return fail(std::string(agent::kNoWorkingFolder));
  const json::Value* path_argument = arguments.find("path");
  if (path_argument == nullptr || !path_argument->is_string()) co_return fail(std::string(kPathRequired));
  const json::Value* content_argument = arguments.find("content");
  if (content_argument == nullptr || !content_argument->is_string()) co_return fail(std::string(kContentRequired));
  // Cancellation is looked at once, before any file work.
  if (cancel.is_cancelled()) co_return fail(std::string(kOperationAborted));
  const std::string& path = path_argument->as_string();
  const std::string& content = content_argument->as_string();
  // The resolved path is used for disk access, while messages quote the path as the model gave it.
  const std::filesystem::path resolved = agent::resolve_tool_path(path, working_dir_);
  // Must come before create_directories, or a refused write would still leave new folders behind.
  ZELTO_CO_TRY_STATUS(co_await check_refused_path(refused_, resolved, path, FileAccess::write));

  const std::filesystem::path parent = resolved.parent_path();
  if (!parent.empty()) {
    auto creating = [parent]() -> Status {
      std::error_code error;
      // A folder that already exists sets no error, which is why the error code is tested and not
      // the returned bool.
      std::filesystem::create_directories(parent, error);
      if (error) return fail(error.message());
      return ok_status();
    };
    const Status created = co_await run_file_work(std::move(creating));
    if (!created) co_return fail(fmt::format("Cannot create {}: {}", display_path(parent), created.error().message()));
  }
  // content and path refer into arguments, which lives in the coroutine frame with call_id, so the
  // closure must be awaited before execute returns.
  auto writing = [resolved, &content, &path, &call_id, refused = refused_] {
    return replace_file_contents(resolved, content, refused_or_none(refused), path, call_id);
  };
  const Status written = co_await run_file_work(std::move(writing));
  if (!written) co_return fail(fmt::format("Cannot write {}: {}", path, written.error().message()));

  agent::ToolResult result = agent::tool_result_from_string(fmt::format("Successfully wrote to {}", path));
  json::Object details;
  // Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
  details.set("bytes", static_cast<std::uint64_t>(content.size()));
  details.set("summary", fmt::format("Wrote {}", path));
  result.details = json::Value(std::move(details));
  co_return result;
}

}  // namespace zelto::tools
