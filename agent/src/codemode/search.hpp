// Ranked full-text search over a list of tools: Okapi BM25 (k1 1.2, b 0.75)
// over documents made of each tool's name, description, schema words and
// namespace, after camel-case splitting, lower-casing, stop-word removal
// and plural stemming.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/codemode/host.hpp"
#include "base/src/json/value.hpp"

namespace zelto::codemode {

struct NamespaceText {
  std::string_view name;
  std::string_view description;
};

// The best-matching entries, best first, at most `limit`.
std::vector<ToolEntry> rank_tools(std::string_view query, std::vector<ToolEntry> tools,
                                  const std::vector<NamespaceInfo>& namespaces, std::uint64_t limit);

// The search document of one tool.
std::string tool_search_text(std::string_view name, std::string_view description, const json::Value& parameters,
                             std::optional<NamespaceText> namespace_text);

// The BM25 score of every document (0 for a document no query term is in).
std::vector<double> bm25_scores(std::string_view query, const std::vector<std::string>& documents);

// Document positions, best first; ties keep document order.
std::vector<std::size_t> score_tool_matches(std::string_view query, const std::vector<std::string>& documents,
                                            std::uint64_t limit);

// The terms of a text, in order, duplicates kept.
std::vector<std::string> tokenize_search_text(std::string_view text);
std::string stem_search_token(std::string_view token);

}  // namespace zelto::codemode
