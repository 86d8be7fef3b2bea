/*
 * Ranks tools against a query by the words they share. rank_tools() builds one text per tool,
 * score_tool_matches() has bm25_scores() rate those texts and returns positions, and the positions
 * lead back to the tools, so both lists must keep the same order. Query and documents go through
 * the same tokenizer, and a change to its splitting or stemming therefore affects both sides
 * alike. Nothing is kept between searches.
 */
#include "agent/src/codemode/search.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/tool/tool_search_terms.hpp"

namespace zelto::codemode {
namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_term_char(char c) { return is_lower(c) || is_upper(c) || is_digit(c); }

// Bytes of a multi-byte character are never ASCII letters, so stepping by
// byte treats every non-ASCII character as the rules do.
std::string split_camel_case(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i > 0 && is_upper(c)) {
      char before = text[i - 1];
      bool after_lower = i + 1 < text.size() && is_lower(text[i + 1]);
      // A space goes in where a lower-case letter or digit meets a capital, and before the last
      // capital of a run when a lower-case letter follows. "getHTTPResponse2Go" becomes "get HTTP
      // Response2 Go".
      if (is_lower(before) || is_digit(before) || (is_upper(before) && after_lower)) out.push_back(' ');
    }
    out.push_back(c);
  }
  return out;
}

bool ends_with_any(std::string_view token, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return token.ends_with(s); });
}

// An unlisted namespace gives an empty description, which tool_search_text() skips; the
// namespace's name is still searchable.
std::string namespace_description(const std::vector<NamespaceInfo>& namespaces, std::string_view name) {
  for (const NamespaceInfo& info : namespaces) {
    if (info.name == name) return info.description;
  }
  return {};
}

}  // namespace

std::string stem_search_token(std::string_view token) {
  // The order of the rules matters, as the plain "s" rule would also match these endings:
  // "queries" gives "query", "boxes" gives "box", "files" gives "file", and "class" stays. The
  // length limits spare short words, so "dies" misses this rule and becomes "die".
  if (token.size() >= 5 && token.ends_with("ies")) return std::string(token.substr(0, token.size() - 3)) + "y";
  if (token.size() >= 5 && ends_with_any(token, {"ches", "shes", "sses", "xes", "zes"})) {
    return std::string(token.substr(0, token.size() - 2));
  }
  if (token.size() >= 4 && token.ends_with('s') && !token.ends_with("ss")) {
    return std::string(token.substr(0, token.size() - 1));
  }
  return std::string(token);
}

std::vector<std::string> tokenize_search_text(std::string_view text) {
  // Camel case must be split first, since lower-casing removes the capitals that mark the word
  // borders.
  std::string lowered = text::lower_full(split_camel_case(text));
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < lowered.size()) {
    if (!is_term_char(lowered[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < lowered.size() && is_term_char(lowered[i])) ++i;
    std::string_view token(lowered.data() + start, i - start);
    // The word filter sees the token as written, before its ending is cut.
    if (agent::is_search_word(token)) terms.push_back(stem_search_token(token));
  }
  return terms;
}

std::string tool_search_text(std::string_view name, std::string_view description, const json::Value& parameters,
                             std::optional<NamespaceText> namespace_text) {
  std::vector<std::string> pieces;
  pieces.emplace_back(name);
  std::string spaced(name);
  // The tokenizer splits at underscores anyway, so the words of the name enter the document twice.
  // A match in the name thus weighs more than a single one in the description.
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  pieces.push_back(std::move(spaced));
  pieces.emplace_back(description);
  agent::collect_schema_terms(parameters, pieces);
  if (namespace_text) {
    pieces.emplace_back(namespace_text->name);
    pieces.emplace_back(namespace_text->description);
  }
  std::string document;
  for (const std::string& piece : pieces) {
    if (text::trim_unicode(piece).empty()) continue;
    if (!document.empty()) document.push_back(' ');
    document += piece;
  }
  return document;
}

std::vector<double> bm25_scores(std::string_view query, const std::vector<std::string>& documents) {
  std::vector<double> scores(documents.size(), 0.0);
  if (documents.empty()) return scores;
  std::vector<std::string> query_terms;
  {
    std::unordered_set<std::string> seen;
    for (std::string& term : tokenize_search_text(query)) {
      // A repeated query word counts once, so "file file" scores the same as "file".
      if (seen.insert(term).second) query_terms.push_back(std::move(term));
    }
  }
  if (query_terms.empty()) return scores;

  struct Document {
    std::unordered_map<std::string, std::uint64_t> counts;
    double length = 0;
  };
  std::vector<Document> docs(documents.size());
  double total_length = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    std::vector<std::string> terms = tokenize_search_text(documents[i]);
    docs[i].length = static_cast<double>(terms.size());
    for (std::string& term : terms) ++docs[i].counts[std::move(term)];
    total_length += docs[i].length;
  }
  const double n = static_cast<double>(documents.size());
  // The floor of 1 keeps the division in the score valid when no document has any terms.
  const double average_length = std::max(total_length / n, 1.0);

  std::vector<double> idf;
  idf.reserve(query_terms.size());
  for (const std::string& term : query_terms) {
    double df = 0;
    for (const Document& doc : docs) df += doc.counts.contains(term) ? 1.0 : 0.0;
    // Rare terms weigh more. With 4 documents, a term in one of them gives ln(3.5 / 1.5 + 1),
    // about 1.20, and a term in all four ln(0.5 / 4.5 + 1), about 0.11. The added 1 keeps the
    // weight above zero even for a term found everywhere.
    idf.push_back(std::log((n - df + 0.5) / (df + 0.5) + 1.0));
  }

  for (std::size_t i = 0; i < docs.size(); ++i) {
    double& score = scores[i];
    for (std::size_t t = 0; t < query_terms.size(); ++t) {
      auto found = docs[i].counts.find(query_terms[t]);
      if (found == docs[i].counts.end()) continue;
      double tf = static_cast<double>(found->second);
      // The 2.2 is k1 + 1. In a document of average length one occurrence scores exactly idf, and
      // two score 4.4 / 3.2 = 1.375 times idf, so repeats add less and less. At twice the average
      // length a single occurrence drops to 2.2 / 3.1, about 0.71 times idf.
      score += tf * 2.2 * idf[t] / ((docs[i].length * 0.75 / average_length + 0.25) * 1.2 + tf);
    }
  }
  return scores;
}

std::vector<std::size_t> score_tool_matches(std::string_view query, const std::vector<std::string>& documents,
                                            std::uint64_t limit) {
  if (documents.empty() || limit == 0) return {};
  std::vector<double> scores = bm25_scores(query, documents);
  std::vector<std::pair<std::size_t, double>> matches;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    // Since weights are positive, a score of 0 means no shared term. Such documents are dropped,
    // so the result may be shorter than the limit or empty.
    if (scores[i] > 0) matches.emplace_back(i, scores[i]);
  }
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < matches.size() && i < limit; ++i) positions.push_back(matches[i].first);
  return positions;
}

std::vector<ToolEntry> rank_tools(std::string_view query, std::vector<ToolEntry> tools,
                                  const std::vector<NamespaceInfo>& namespaces, std::uint64_t limit) {
  std::vector<std::string> documents;
  documents.reserve(tools.size());
  for (const ToolEntry& entry : tools) {
    std::optional<NamespaceText> namespace_text;
    // Declared outside the branch because namespace_text holds only a view of it, which must stay
    // valid until tool_search_text() has run.
    std::string description;
    if (entry.namespace_name) {
      description = namespace_description(namespaces, *entry.namespace_name);
      namespace_text = NamespaceText{*entry.namespace_name, description};
    }
    documents.push_back(
        tool_search_text(entry.tool->name(), entry.tool->description(), entry.tool->parameters(), namespace_text));
  }
  std::vector<ToolEntry> ranked;
  for (std::size_t position : score_tool_matches(query, documents, limit)) ranked.push_back(tools[position]);
  return ranked;
}

}  // namespace zelto::codemode
