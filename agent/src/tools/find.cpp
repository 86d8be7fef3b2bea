/*
 * Answers a find call with the sorted relative paths under a folder that match a glob. Arguments,
 * refusal, the folder's existence and the glob are checked in that order, and the first failure
 * ends the call. The stat and the walk run on the blocking pool in lambdas that own copies of what
 * they use. The walk hands back a list, which is joined into one text and cut to size last.
 */
#include "agent/src/tools/file_tool_support.hpp"
#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tools/find.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/src/json/scalar_text.hpp"
#include "agent/src/files/directory_walk.hpp"
#include "agent/src/files/glob.hpp"
#include "agent/src/tools/required_arguments.hpp"
#include "agent/src/tools/search_arguments.hpp"
#include "agent/src/tools/search_output.hpp"
#include "agent/src/tools/tool_text.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

// The walk of one call: the first `limit` matching paths in walk order,
// then sorted.
Result<std::vector<std::string>> find_walk(const std::filesystem::path& root, const Glob& glob, std::uint64_t limit,
                                           const RefusedPaths& refused_paths, const CancellationToken& cancel) {
  std::vector<std::string> results;
  WalkScreen screen(refused_paths.identities());
  DirectoryWalk walk(root);
  // Declared outside the loop because `relative` may view it. The glob is tested against this
  // lossy text, so a path listed from it is not the exact name on disk.
  std::string converted;
  while (auto entry = walk.next()) {
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    if (screen.hides(*entry) || entry->depth == 0) continue;
    std::string_view relative = entry->relative;
    if (!json::is_valid_utf8(relative)) {
      converted = decode_utf8_lossy(relative);
      relative = converted;
    }
    if (!glob.matches(relative)) continue;
    std::string result(relative);
    // Added after the match, so a pattern is tested against "src" and never "src/".
    if (entry->kind == EntryKind::folder) result += '/';
    results.push_back(std::move(result));
    if (results.size() >= limit) break;
  }
  // The slash takes part in the order: "a.txt" comes before the folder "a/", since "." is the byte
  // just below "/".
  std::sort(results.begin(), results.end());
  return results;
}

}  // namespace

std::string normalize_find_pattern(std::string_view pattern) {
  if (pattern.find('/') == std::string_view::npos && !pattern.starts_with("**")) return "**/" + std::string(pattern);
  while (pattern.starts_with("./")) pattern.remove_prefix(2);
  return std::string(pattern);
}

json::Value FindTool::parameters() const {
  return object_schema(
      json::Object{
          {"pattern", schema_property("string",
                                      "Glob pattern to match files, e.g. '*.ts', '**/*.json', or 'src/**/*.spec.ts'")},
          {"path", schema_property("string", "Directory to search in (default: current directory)")},
          {"limit", schema_property("number", "Maximum number of results (default: 1000)")},
      },
      json::Array{"pattern"});
}

Task<agent::ToolOutput> FindTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                          agent::OnToolUpdate) const {
  if (working_dir_.empty()) co_return fail(std::string(agent::kNoWorkingFolder));
  const json::Value* pattern = arguments.find("pattern");
  if (pattern == nullptr || !pattern->is_string()) co_return fail(std::string(kPatternRequired));
  const std::filesystem::path root = read_search_root(arguments, working_dir_);
  const std::uint64_t limit = read_limit(arguments, "limit", kFindDefaultLimit);
  // Asked before the stat, so a refused path is answered with the refusal and not with whether it
  // exists.
  ZELTO_CO_TRY_STATUS(co_await check_refused_path(refused_, root, std::string(shown_search_root(arguments))));

  auto look = [root]() -> Status {
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) return fail("no metadata");
    return ok_status();
  };
  const Status exists = co_await run_file_work(std::move(look));
  // Any stat failure ends here, missing permission included; "no metadata" is dropped for a text
  // that names the path.
  if (!exists) co_return fail(path_not_found_text(root));

  auto glob = Glob::compile(normalize_find_pattern(pattern->as_string()));
  if (!glob) co_return fail("Invalid glob: " + glob.error().message());

  auto walk = [root, glob = std::move(*glob), limit, refused = refused_, cancel]() {
    return find_walk(root, glob, limit, refused_or_none(refused), cancel);
  };
  auto found = co_await run_file_work(std::move(walk));
  if (!found) co_return fail(std::move(found).error());
  const std::vector<std::string>& results = *found;
  if (results.empty()) {
    co_return search_result("No files found matching pattern", json::Object{{"summary", "No files"}});
  }

  // True also when exactly `limit` paths match, because the walk stops there without looking for
  // one more.
  const bool limit_reached = results.size() >= limit;
  std::string text;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) text += '\n';
    text += results[i];
  }
  std::vector<std::string> notices;
  if (limit_reached) {
    notices.push_back(std::to_string(limit) + " results limit reached. Use limit=" + std::to_string(doubled(limit)) +
                      " for more, or refine pattern");
  }
  SearchListing listing = finish_listing(text, std::move(notices));
  // The summary counts the paths found, including those the byte cut took out of the text.
  co_return search_result(std::move(listing.body),
                          json::Object{{"result_limit_reached", limit_reached},
                                       {"summary", "Found " + counted(results.size(), "file", "files")}});
}

}  // namespace zelto::tools
