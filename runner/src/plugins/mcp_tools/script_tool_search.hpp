// How scripts find plugin tools: `searchTools` scores every catalogued tool
// of the plugins in scope against the query's words and returns the best in
// a fixed order; `describeTool` resolves one name. Both connect a plugin of
// which the host knows no tool yet before they look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/codemode/host.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_host.hpp"

namespace zelto::mcp_tools {

inline constexpr std::string_view empty_query_text = "searchTools() needs a non-empty query";

// "No plugin \"{namespace}\" is installed on this Runner".
std::string unknown_namespace_text(std::string_view namespace_name);

// Non-overlapping occurrences of the lowercase term in the text, letters
// compared without ASCII case, each with no ASCII letter or digit right
// before or after it.
std::size_t count_word_matches(std::string_view text, std::string_view term);

// The query's runs of ASCII letters and digits, lowercased, first
// occurrences only.
std::vector<std::string> search_terms(std::string_view query);

// Whether the query holds the name (ASCII case ignored) with none of ASCII
// letters, digits, "-" and "_" right before or after it.
bool query_mentions(std::string_view query, std::string_view name);

struct SearchHit {
  std::shared_ptr<const ScriptToolEntry> entry;
  double score = 0;
  bool mentioned = false;
  std::size_t strong_terms = 0;
};

// Mentioned first, then the higher score, the more strong terms, and the
// script name lowercased, in byte order.
bool compare_search_hits(const SearchHit& a, const SearchHit& b);

// The hits among the candidates (in catalogue order), best first; equal
// hits keep catalogue order.
std::vector<SearchHit> rank_script_tools(std::string_view query, bool namespace_given,
                                         const std::vector<std::shared_ptr<const ScriptToolEntry>>& candidates);

// The first `limit` hits among the tools of the plugins in scope, after
// connecting each such plugin that has no catalogued tool.
Task<Result<std::vector<codemode::ToolEntry>>> search_tools(std::shared_ptr<const ScriptToolHost> host,
                                                            std::string query, std::optional<std::string> namespace_name,
                                                            std::uint64_t limit, CancellationToken cancel);

// A built-in tool by its exact name, else a catalogued one; a name
// "{plugin}__…" of an installed plugin that is not catalogued connects
// that plugin and looks once more. Never an error.
Task<std::optional<codemode::ToolEntry>> describe_tool(std::shared_ptr<const ScriptToolHost> host, std::string name,
                                                       CancellationToken cancel);

}  // namespace zelto::mcp_tools
