// The marketplace index: the plugins and bot templates users browse and
// install from. Every copy (built in, cached, fetched) is validated here into
// an immutable MarketplaceIndex that readers share by reference.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/marketplace/bot_template.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"

namespace zelto::marketplace {

inline constexpr std::string_view log_target = "zelto::marketplace";

struct MarketplaceIndex {
  // "YYYY-MM-DDTHH:MM:SSZ"; "" for the empty index. Newer compares greater.
  std::string updated;
  std::vector<plugins::Manifest> plugins;  // document order, ids unique
  std::vector<BotTemplate> bots;           // document order, ids unique
};

using SharedIndex = std::shared_ptr<const MarketplaceIndex>;

// Exactly "dddd-dd-ddTdd:dd:ddZ" with ASCII digits; the digits' values are
// not range-checked.
bool is_updated_time_text(std::string_view text);

// Whether `candidate` is strictly newer than `current` (byte order of the
// updated texts).
bool is_newer_index(const MarketplaceIndex& candidate, const MarketplaceIndex& current);

// The first failure of: the document's form ("The marketplace index does
// not read: …"), its version, its updated time, no usable plugin. A plugin
// or bot template that does not pass, or repeats an accepted id, is skipped
// with a warning.
Result<MarketplaceIndex> parse_marketplace_text(std::string_view text);

// The index the program carries; the empty index, with an error logged,
// when it does not validate.
SharedIndex builtin_marketplace_index();
// The embedded text itself.
std::string_view builtin_marketplace_text();

}  // namespace zelto::marketplace
