// The model catalog: every model the built-in providers offer, with the
// review model of each provider, validated from one JSON document.
//
// The document:
//   {"version": 1, "updated": "2026-10-02T07:29:47Z",
//    "models": [{"provider", "id", "name", "context_window", "max_output",
//                "reasoning"?, "images"?, "rates", "tiers"?, "thinking",
//                "levels"?, "wire"?}, …],
//    "review"?: {"provider id": "model id", …}}
// Unknown keys are ignored everywhere; a key given twice makes its object
// unreadable. A model entry that cannot be used is left out without a word,
// so a document from a newer service that adds modes, wire kinds or levels
// stays readable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "models/src/raw_model.hpp"

namespace zelto::models {

// A validated catalog; never changed after validation. The lookups compare
// texts exactly (case-sensitive, byte for byte).
struct Catalog {
  std::string updated;                         // "YYYY-MM-DDTHH:MM:SSZ"; newer compares greater
  std::vector<RawModel> models;                // document order
  std::map<std::string, std::string> review;  // provider id -> review model id

  // The provider's models, in catalog order.
  std::vector<const RawModel*> models_of_provider(std::string_view provider) const;
  // The id of the provider's first model, its default; none for an unknown
  // provider.
  std::optional<std::string> first_model_of_provider(std::string_view provider) const;
  std::optional<std::string> review_model_for_provider(std::string_view provider) const;

  // The provider's model with exactly this id; else the one whose id,
  // followed by "-", begins the given id, the longest such id winning
  // ("claude-haiku-4-5-20251001" finds claude-haiku-4-5); else none.
  const RawModel* find_model(std::string_view provider, std::string_view id) const;
  // By the text after the id's last "/", of any provider: the first model
  // with exactly that id; else the first whose id followed by "-" and a run
  // of ASCII digits (a date) makes up the whole text; else none.
  const RawModel* find_model_by_id(std::string_view id) const;
};

// Validates one catalog document; every required provider must have a
// review model. The first failure is the one reported:
//   "The model catalog does not read: {JSON reader's message}"
//   "The model catalog is version {version}; this Zelto reads version 1"
//   "The model catalog's updated time {updated} is not YYYY-MM-DDTHH:MM:SSZ"
//     (a time that does not exist, such as month 13 or February 30, too)
//   "The model catalog's rates for {provider}/{id} are not between 0 and 100000"
//   "The model catalog has no review model for {provider}"
//   "The model catalog's review model {provider}/{model} is not among its models"
Result<Catalog> parse_catalog(std::string_view text, const std::set<std::string>& required_providers);

// A price the catalog may state per million tokens, in dollars, at most:
// far above any model's, far below where a cost sum stops being exact.
inline constexpr double max_catalog_rate = 100000;

// Seconds since the Unix epoch of a "YYYY-MM-DDTHH:MM:SSZ" time that
// exists; none for any other text.
std::optional<std::int64_t> catalog_time_seconds(std::string_view text);

}  // namespace zelto::models
