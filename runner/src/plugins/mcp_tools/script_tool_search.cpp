/*
 * Finds catalogued plugin tools by free text or by one exact name, connecting plugins where the
 * catalogue has no answer yet. A search cuts the query into words, copies the entries of the
 * plugins in scope out of the catalogue, and ranks them once the lock is released, which works
 * because entries do not change after they are made. Matches in names weigh more than matches in
 * descriptive text, and rare words more than common ones.
 */
#include "runner/src/plugins/mcp_tools/script_tool_search.hpp"

#include <algorithm>
#include <cmath>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/mcp_tools/script_server_connect.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"

namespace zelto::mcp_tools {
namespace {

constexpr bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Counting "-" and "_" as part of a name keeps a mention whole: "mail" is not mentioned by
// "e-mail". The word counts use the narrower test above, so there "mail" does match inside
// "e-mail".
constexpr bool is_identifier_byte(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

// Whether `name` stands at `at` of `text`, ASCII case ignored.
bool folded_match_at(std::string_view text, std::size_t at, std::string_view name) {
  // Nothing checks bounds here; the caller must make sure that at + name.size() is at most
  // text.size(), as both callers' loops do.
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (text::ascii_lower(text[at + k]) != text::ascii_lower(name[k])) return false;
  }
  return true;
}

// Strong and weak counts of one term in one entry.
struct TermCounts {
  std::size_t strong = 0;
  std::size_t weak = 0;
};

// One word can count several times as strong, because the script name repeats other fields. For
// plugin id "mail", plugin name "Mail", tool "send_note" and script name "mail__send_note", the
// term "mail" gives 3 and "note" gives 2.
TermCounts term_counts(const ScriptToolEntry& entry, std::string_view term) {
  return TermCounts{count_word_matches(entry.plugin_id, term) + count_word_matches(entry.plugin_name, term) +
                        count_word_matches(entry.tool_name, term) + count_word_matches(entry.script_name, term),
                    count_word_matches(entry.description, term) + count_word_matches(entry.schema_text, term) +
                        count_word_matches(entry.instructions, term)};
}

bool lowered_name_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // The unsigned conversion puts bytes above 0x7F after ASCII whether or not the platform's char
    // is signed.
    const auto x = static_cast<unsigned char>(text::ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(text::ascii_lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

std::string unknown_namespace_text(std::string_view namespace_name) {
  std::string text = "No plugin \"";
  text += namespace_name;
  text += "\" is installed on this Runner";
  return text;
}

std::size_t count_word_matches(std::string_view text, std::string_view term) {
  const std::size_t length = term.size();
  // An empty term has to leave here, since the loop reads term[0] and moves on by the term's
  // length.
  if (length == 0 || text.size() < length) return 0;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at + length <= text.size()) {
    // Only the text's side is lowered in this cheap first test, so a term with a leading capital
    // would match nothing; search_terms delivers lowercase terms. With "list", the text
    // "list-list" counts 2 and "listing" 0.
    if (text::ascii_lower(text[at]) == term[0] && folded_match_at(text, at, term) &&
        (at == 0 || !is_ascii_alnum(text[at - 1])) &&
        (at + length == text.size() || !is_ascii_alnum(text[at + length]))) {
      ++count;
      at += length;
    } else {
      ++at;
    }
  }
  return count;
}

std::vector<std::string> search_terms(std::string_view query) {
  // "Send e-mail, send!" becomes "send", "e", "mail". A query without ASCII letters or digits
  // gives no terms, and its tools can then be hits only through a mention.
  std::vector<std::string> terms;
  std::size_t at = 0;
  while (at < query.size()) {
    if (!is_ascii_alnum(query[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < query.size() && is_ascii_alnum(query[end])) ++end;
    std::string term = text::ascii_lowered(query.substr(at, end - at));
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(std::move(term));
    at = end;
  }
  return terms;
}

bool query_mentions(std::string_view query, std::string_view name) {
  if (name.empty() || query.size() < name.size()) return false;
  // A match with a name character beside it does not end the search: for "mail" in "e-mail mail",
  // position 2 is refused because of the "-" and position 7 is accepted.
  for (std::size_t at = 0; at + name.size() <= query.size(); ++at) {
    if (!folded_match_at(query, at, name)) continue;
    const bool clear_before = at == 0 || !is_identifier_byte(query[at - 1]);
    const bool clear_after = at + name.size() == query.size() || !is_identifier_byte(query[at + name.size()]);
    if (clear_before && clear_after) return true;
  }
  return false;
}

bool compare_search_hits(const SearchHit& a, const SearchHit& b) {
  if (a.mentioned != b.mentioned) return a.mentioned;
  // Scores are compared exactly, since a tolerance would break the strict weak ordering that the
  // sort requires.
  if (a.score != b.score) return a.score > b.score;
  if (a.strong_terms != b.strong_terms) return a.strong_terms > b.strong_terms;
  return lowered_name_before(a.entry->script_name, b.entry->script_name);
}

std::vector<SearchHit> rank_script_tools(std::string_view query, bool namespace_given,
                                         const std::vector<std::shared_ptr<const ScriptToolEntry>>& candidates) {
  const std::vector<std::string> terms = search_terms(query);
  const std::size_t n = candidates.size();
  // Each entry is scanned once per term; the counts serve both the
  // document frequencies and the scores.
  std::vector<TermCounts> counts(n * terms.size());
  std::vector<std::size_t> df(terms.size(), 0);
  for (std::size_t e = 0; e < n; ++e) {
    for (std::size_t t = 0; t < terms.size(); ++t) {
      // The table holds one row per entry: with 3 terms, term 1 of entry 2 is at 2 * 3 + 1 = 7.
      TermCounts& found = counts[e * terms.size() + t];
      found = term_counts(*candidates[e], terms[t]);
      if (found.strong > 0 || found.weak > 0) ++df[t];
    }
  }
  std::vector<double> weights(terms.size());
  for (std::size_t t = 0; t < terms.size(); ++t) {
    const double total = static_cast<double>(n);
    const double frequency = static_cast<double>(df[t]);
    // This is the inverse document frequency known from BM25. Among 10 candidates, a term found in
    // one weighs ln(9.5 / 1.5 + 1), about 1.99, and a term found in all ln(0.5 / 10.5 + 1), about
    // 0.05. Adding 1.0 keeps each weight above zero, so a match never lowers a score.
    weights[t] = std::log((total - frequency + 0.5) / (frequency + 0.5) + 1.0);
  }

  std::vector<SearchHit> hits;
  for (std::size_t e = 0; e < n; ++e) {
    const ScriptToolEntry& entry = *candidates[e];
    SearchHit hit{candidates[e], 0.0, false, 0};
    hit.mentioned = query_mentions(query, entry.tool_name) || query_mentions(query, entry.script_name) ||
                    query_mentions(query, entry.plugin_id);
    std::size_t weak_terms = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const TermCounts& found = counts[e * terms.size() + t];
      if (found.strong > 0) ++hit.strong_terms;
      // Without a namespace, a weak match helps an entry qualify only if the word has at least
      // four characters and is missing from some candidate. This limits admission alone; the score
      // below still includes the word.
      if (found.weak > 0 && (namespace_given || (terms[t].size() >= 4 && df[t] < n))) ++weak_terms;
      if (found.strong == 0 && found.weak == 0) continue;
      hit.score += (static_cast<double>(found.weak) + 3.0 * static_cast<double>(found.strong)) * weights[t];
    }
    const bool one_strong_term = terms.size() == 1 && hit.strong_terms > 0;
    // A single-word query needs a strong match or a mention, as a weak match alone reaches only 1.
    // One word can reach 2 by itself when it occurs in both the names and the descriptive text of
    // an entry.
    if (hit.mentioned || one_strong_term || hit.strong_terms + weak_terms >= 2) hits.push_back(std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(), compare_search_hits);
  return hits;
}

Task<Result<std::vector<codemode::ToolEntry>>> search_tools(std::shared_ptr<const ScriptToolHost> host,
                                                            std::string query, std::optional<std::string> namespace_name,
                                                            std::uint64_t limit, CancellationToken cancel) {
  if (text::trim_unicode(query).empty()) co_return fail(std::string(empty_query_text));
  std::vector<plugins::Installed> in_scope = installed_plugins_copy(*host->app());
  if (namespace_name) {
    std::erase_if(in_scope, [&](const plugins::Installed& plugin) {
      return !names_plugin(plugin.manifest.id, *namespace_name);
    });
    if (in_scope.empty()) co_return fail(unknown_namespace_text(*namespace_name));
  }
  for (const plugins::Installed& plugin : in_scope) {
    if (has_catalogued_tools(*host, plugin.manifest.id)) continue;
    // The connection consumes a copy because in_scope is read again below. Its result is dropped,
    // so a plugin that reports a failure adds no tools but does not fail the search.
    plugins::Installed copy = plugin;
    (void)co_await connect_server_for_script(host, std::move(copy), cancel);
  }

  std::vector<std::shared_ptr<const ScriptToolEntry>> candidates;
  // Reading the catalogue only after the connections lets the tools they added take part. Just
  // shared pointers are copied under the lock, and the ranking runs outside it.
  host->catalogue().with_lock([&](const ScriptCatalogue& catalogue) {
    for (const auto& [name, entry] : catalogue.entries) {
      const bool wanted = std::any_of(in_scope.begin(), in_scope.end(), [&](const plugins::Installed& plugin) {
        return plugin.manifest.id == entry->plugin_id;
      });
      if (wanted) candidates.push_back(entry);
    }
  });
  const std::vector<SearchHit> hits = rank_script_tools(query, namespace_name.has_value(), candidates);
  std::vector<codemode::ToolEntry> out;
  for (const SearchHit& hit : hits) {
    // Testing before the push makes a limit of 0 return an empty list.
    if (out.size() >= limit) break;
    out.push_back(to_script_tool(*hit.entry));
  }
  co_return out;
}

Task<std::optional<codemode::ToolEntry>> describe_tool(std::shared_ptr<const ScriptToolHost> host, std::string name,
                                                       CancellationToken cancel) {
  // Built-in tools come first, so one of them wins over a catalogued tool of the same name and
  // needs no connection.
  for (const auto& tool : host->built_in()) {
    if (tool->name() == name) co_return codemode::ToolEntry{std::nullopt, tool, codemode::ToolKind::own};
  }
  if (auto entry = find_script_tool(*host, name)) co_return to_script_tool(*entry);
  // The part before the first "__" is taken as the plugin: "my_plugin__send" asks for "my_plugin",
  // which also finds the id "my-plugin".
  const std::size_t separator = name.find("__");
  if (separator == std::string::npos) co_return std::nullopt;
  // Unlike the search, this connects the plugin even if it already has entries, because the wanted
  // tool was not among them.
  std::optional<plugins::Installed> plugin = find_plugin_by_name(*host->app(), name.substr(0, separator));
  if (!plugin) co_return std::nullopt;
  (void)co_await connect_server_for_script(host, std::move(*plugin), cancel);
  if (auto entry = find_script_tool(*host, name)) co_return to_script_tool(*entry);
  co_return std::nullopt;
}

}  // namespace zelto::mcp_tools
