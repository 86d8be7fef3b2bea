/*
 * Answers word searches and exact-id lookups by scanning a list from front to back. A search
 * splits its query into words once, then joins six texts of an entry into one string and keeps the
 * entry when that string holds every word, so the words may be spread over several fields. Results
 * are pointers into the caller's own list, in its order and without ranking, so they last only as
 * long as that list stays alive and unchanged.
 */
#include "runner/src/plugins/marketplace/marketplace_search.hpp"

#include <algorithm>

#include "base/src/text/lower_case.hpp"
#include "base/src/text/word_match.hpp"

namespace zelto::marketplace {
namespace {

std::string joined_tags(const std::vector<std::string>& tags) {
  std::string joined;
  for (const std::string& tag : tags) {
    if (!joined.empty()) joined += ' ';
    joined += tag;
  }
  return joined;
}

template <class Entry>
const Entry* find_by_id(const std::vector<Entry>& entries, std::string_view id) {
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; });
  return found == entries.end() ? nullptr : &*found;
}

}  // namespace

bool manifest_matches_words(const std::array<std::string_view, 6>& texts, std::span<const std::string> words) {
  // No words means nothing to look for, so a blank query skips the joining and lowercasing for
  // each entry.
  if (words.empty()) return true;
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The space keeps neighbouring texts apart: "git" followed by "hub" becomes "git hub", which
    // does not hold "github".
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  return text::holds_all_words(text::lower_full(joined), words);
}

std::vector<const plugins::Manifest*> search_marketplace_plugins(const std::vector<plugins::Manifest>& plugins,
                                                                 std::string_view query) {
  const std::vector<std::string> words = text::lowered_query_words(query);
  std::vector<const plugins::Manifest*> found;
  for (const plugins::Manifest& plugin : plugins) {
    // Kept in a local because the array below takes only a view of it, which must stay valid
    // during the call.
    const std::string tags = joined_tags(plugin.tags);
    if (manifest_matches_words({plugin.id, plugin.name, plugin.description, plugin.category, plugin.author, tags},
                               words)) {
      found.push_back(&plugin);
    }
  }
  return found;
}

std::vector<const BotTemplate*> search_bot_templates(const MarketplaceIndex& index, std::string_view query) {
  const std::vector<std::string> words = text::lowered_query_words(query);
  std::vector<const BotTemplate*> found;
  for (const BotTemplate& bot : index.bots) {
    if (manifest_matches_words({bot.id, bot.name, bot.summary, bot.description, bot.category, bot.author}, words)) {
      found.push_back(&bot);
    }
  }
  return found;
}

const BotTemplate* find_bot_template(const MarketplaceIndex& index, std::string_view id) {
  return find_by_id(index.bots, id);
}

const plugins::Manifest* find_plugin_manifest(const MarketplaceIndex& index, std::string_view id) {
  return find_by_id(index.plugins, id);
}

}  // namespace zelto::marketplace
