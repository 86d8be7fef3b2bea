// Finding plugins and bot templates of an index: by exact id, and by the
// words of a query, each of which must occur in an entry's search text.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/plugins/marketplace/marketplace_index.hpp"

namespace zelto::marketplace {

// The six texts joined by single spaces and lowercased hold every word
// (already lowercased); true for no words.
bool manifest_matches_words(const std::array<std::string_view, 6>& texts, std::span<const std::string> words);

// Matches of the query's words (split at white space, lowercased) in index
// order; a blank query matches everything. Plugins by id, name,
// description, category, author and tags; templates by id, name, summary,
// description, category and author.
std::vector<const plugins::Manifest*> search_marketplace_plugins(const std::vector<plugins::Manifest>& plugins,
                                                                 std::string_view query);
std::vector<const BotTemplate*> search_bot_templates(const MarketplaceIndex& index, std::string_view query);

// The first entry whose id equals `id` byte for byte; null when none.
const BotTemplate* find_bot_template(const MarketplaceIndex& index, std::string_view id);
const plugins::Manifest* find_plugin_manifest(const MarketplaceIndex& index, std::string_view id);

}  // namespace zelto::marketplace
