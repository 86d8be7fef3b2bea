/*
 * Turns a grep call's arguments into one query, runs it on the blocking pool and reports the
 * matching lines. The stat of the root comes before the pattern is compiled, and its answer also
 * decides between searching one file and walking a folder. The query is moved into the search
 * lambda, which owns it while the coroutine waits. Finding nothing is a success with its own text.
 */
#include "agent/src/tools/file_tool_support.hpp"
#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tools/grep.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/src/text/regex.hpp"
#include "agent/src/tools/grep_search.hpp"
#include "agent/src/tools/required_arguments.hpp"
#include "agent/src/tools/search_arguments.hpp"
#include "agent/src/tools/count_argument.hpp"
#include "agent/src/tools/search_output.hpp"
#include "agent/src/tools/tool_text.hpp"
#include "agent/src/tools/truncate.hpp"

namespace zelto::tools {

json::Value GrepTool::parameters() const {
  return object_schema(
      json::Object{
          {"pattern", schema_property("string", "Search pattern (regex or literal string)")},
          {"path", schema_property("string", "Directory or file to search (default: current directory)")},
          {"glob", schema_property("string", "Filter files by glob pattern, e.g. '*.ts' or '**/*.spec.ts'")},
          {"ignoreCase", schema_property("boolean", "Case-insensitive search (default: false)")},
          {"literal", schema_property("boolean", "Treat pattern as literal string instead of regex (default: false)")},
          {"context", schema_property("number", "Number of lines to show before and after each match (default: 0)")},
          {"limit", schema_property("number", "Maximum number of matches to return (default: 100)")},
      },
      json::Array{"pattern"});
}

Task<agent::ToolOutput> GrepTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                          agent::OnToolUpdate) const {
  if (working_dir_.empty()) co_return fail(std::string(agent::kNoWorkingFolder));
  const json::Value* pattern = arguments.find("pattern");
  if (pattern == nullptr || !pattern->is_string()) co_return fail(std::string(kPatternRequired));
  const std::filesystem::path root = read_search_root(arguments, working_dir_);
  ZELTO_CO_TRY_STATUS(co_await check_refused_path(refused_, root, std::string(shown_search_root(arguments))));
  const json::Value* glob = arguments.find("glob");
  // ignoreCase wins when both spellings give a readable flag; ignore_case, which the schema does
  // not offer, is the fallback, then false.
  const bool caseless = read_flag(arguments, "ignoreCase").value_or(read_flag(arguments, "ignore_case").value_or(false));
  const bool literal = read_flag(arguments, "literal").value_or(false);
  const std::uint64_t context = count_member(arguments, "context").value_or(0);
  const std::uint64_t limit = read_limit(arguments, "limit", kGrepDefaultLimit);

  auto look = [root]() -> Result<bool> {
    struct stat status {};
    if (::stat(root.c_str(), &status) != 0) return fail("no metadata");
    // False covers everything that is not a folder; the search then tries the root as a single
    // regular file.
    return S_ISDIR(status.st_mode);
  };
  const Result<bool> is_folder = co_await run_file_work(std::move(look));
  if (!is_folder) co_return fail(path_not_found_text(root));

  // Refers into `arguments`, which the coroutine frame holds, so it stays valid across the waits
  // until the summary uses it.
  const std::string& text = pattern->as_string();
  // Escaping lets a literal go through the same engine: "a.b" then matches those three characters
  // and not "axb".
  auto regex = Regex::compile(literal ? regex_escape(text) : text, {.caseless = caseless});
  if (!regex) co_return fail("Invalid pattern: " + regex.error().message());

  // The needle comes from the unescaped text: "foo" gives one with or without `literal`, "a.b"
  // only with it, and a caseless search gives none. A glob that is not a string is ignored.
  GrepQuery query{.root = root,
                  .root_is_folder = *is_folder,
                  .glob = glob && glob->is_string() ? std::optional<std::string>(glob->as_string()) : std::nullopt,
                  .regex = std::move(*regex),
                  .needle = grep_needle(text, literal, caseless),
                  .limit = limit,
                  .context = context,
                  .refused = refused_};
  auto search = [query = std::move(query), cancel]() { return grep_search(query, cancel); };
  auto searched = co_await run_file_work(std::move(search));
  if (!searched) co_return fail(std::move(searched).error());
  GrepFound& found = *searched;
  if (found.match_count == 0) {
    co_return search_result("No matches found", json::Object{{"summary", "No matches"}});
  }

  std::vector<std::string> before_cut;
  // Set by the limit-th match itself, so exactly 100 matching lines under a limit of 100 also give
  // this notice.
  if (found.limit_reached) {
    before_cut.push_back(std::to_string(limit) + " matches limit reached. Use limit=" + std::to_string(doubled(limit)) +
                         " for more, or refine pattern");
  }
  std::vector<std::string> after_cut;
  // The flag covers context lines as well as match lines.
  if (found.lines_cut) after_cut.emplace_back("Some lines truncated to 500 chars. Use read tool to see full lines");
  SearchListing listing = finish_listing(found.text, std::move(before_cut), std::move(after_cut));
  // Matches are counted by line, so a pattern found twice in one line adds one.
  co_return search_result(
      std::move(listing.body),
      json::Object{{"lines_truncated", found.lines_cut},
                   {"match_limit_reached", found.limit_reached},
                   {"summary", counted(found.match_count, "match", "matches") + " for " + text}});
}

}  // namespace zelto::tools
