// Validation of a catalog document into a Catalog.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/src/json/document.hpp"
#include "base/src/json/record.hpp"
#include "models/src/catalog.hpp"

namespace zelto::models {
namespace {

// The elements of `models`, kept as parsed so that each one is decoded on its
// own and one bad entry cannot spoil the document.
using RawEntries = std::vector<json::Node>;

struct RawEntriesCodec {
  static bool read(json::Reader& r, const json::Input& in, RawEntries& out) {
    if (!in.is_array()) return r.invalid_type(in, json::record_text::a_sequence);
    // Catalogs are always read from text, where every value is a node.
    if (in.node() == nullptr) return r.fail("model entries are read from JSON text only", std::nullopt);
    for (json::Node element : in.node()->elements()) out.push_back(element);
    return true;
  }
  static void write(json::Writer& w, const RawEntries& entries) { w.write_value(to_value(entries)); }
  static json::Value to_value(const RawEntries& entries) {
    json::Array array;
    for (const json::Node& entry : entries) array.push_back(entry.to_value());
    return json::Value(std::move(array));
  }
};

struct RawCatalog {
  std::uint64_t version = 0;
  std::string updated;
  RawEntries models;
  std::map<std::string, std::string> review;
};

// A model entry as written, before its names are checked.
struct RawModelEntry {
  std::string provider;
  std::string id;
  std::string name;
  std::uint64_t context_window = 0;
  std::uint64_t max_output = 0;
  bool reasoning = false;
  bool images = false;
  Rates rates;
  std::vector<CostTier> tiers;
  std::string thinking;
  std::vector<std::string> levels;
  std::optional<std::string> wire;
};

}  // namespace
}  // namespace zelto::models

template <>
inline constexpr auto zelto::json::fields<zelto::models::RawCatalog> = zelto::json::record(
    "RawCatalog", zelto::json::field("version", &zelto::models::RawCatalog::version),
    zelto::json::field("updated", &zelto::models::RawCatalog::updated),
    zelto::json::field("models", &zelto::models::RawCatalog::models,
                       zelto::json::with_codec<zelto::models::RawEntriesCodec>),
    zelto::json::field("review", &zelto::models::RawCatalog::review, zelto::json::defaulted));

template <>
inline constexpr auto zelto::json::fields<zelto::models::RawModelEntry> = zelto::json::record(
    "RawModel", zelto::json::field("provider", &zelto::models::RawModelEntry::provider),
    zelto::json::field("id", &zelto::models::RawModelEntry::id),
    zelto::json::field("name", &zelto::models::RawModelEntry::name),
    zelto::json::field("context_window", &zelto::models::RawModelEntry::context_window),
    zelto::json::field("max_output", &zelto::models::RawModelEntry::max_output),
    zelto::json::field("reasoning", &zelto::models::RawModelEntry::reasoning, zelto::json::defaulted),
    zelto::json::field("images", &zelto::models::RawModelEntry::images, zelto::json::defaulted),
    zelto::json::field("rates", &zelto::models::RawModelEntry::rates),
    zelto::json::field("tiers", &zelto::models::RawModelEntry::tiers, zelto::json::defaulted),
    zelto::json::field("thinking", &zelto::models::RawModelEntry::thinking),
    zelto::json::field("levels", &zelto::models::RawModelEntry::levels, zelto::json::defaulted),
    zelto::json::field("wire", &zelto::models::RawModelEntry::wire));

namespace zelto::models {
namespace {

constexpr std::uint64_t supported_version = 1;

// The record reader refuses a repeated known key but skips repeated unknown
// ones and keeps the last of a map's repeated keys; the catalog refuses every
// repeated key. Gives the second occurrence of the first repeated key.
//
// The catalog's objects hold a few members each: comparing a name with
// those before it costs less than hashing them into a set (which was a
// third of validating the built-in catalog, at every start). Past
// kComparedNames the rest go into a set, so a large object stays linear.
std::optional<json::Node::Member> repeated_key(const json::Node& object) {
  if (!object.is_object()) return std::nullopt;
  constexpr std::size_t kComparedNames = 32;
  std::array<std::string_view, kComparedNames> first_names;
  std::size_t compared = 0;
  std::unordered_set<std::string_view> later_names;
  for (json::Node::Member member : object.members()) {
    const std::string_view name = member.name();
    if (std::find(first_names.begin(), first_names.begin() + compared, name) != first_names.begin() + compared)
      return member;
    if (compared < kComparedNames) {
      first_names[compared++] = name;
    } else if (!later_names.insert(name).second) {
      return member;
    }
  }
  return std::nullopt;
}

std::optional<json::Node> member_named(const json::Node& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  for (json::Node::Member member : object.members()) {
    if (member.name() == name) return member.value;
  }
  return std::nullopt;
}

// A repeated key in the entry, its rates, or one of its tiers or their rates.
bool entry_repeats_a_key(const json::Node& entry) {
  const auto repeats_in_rates_of = [](const json::Node& object) {
    const auto rates = member_named(object, "rates");
    return rates && repeated_key(*rates);
  };
  if (repeated_key(entry) || repeats_in_rates_of(entry)) return true;
  const auto tiers = member_named(entry, "tiers");
  if (!tiers || !tiers->is_array()) return false;
  const auto elements = tiers->elements();
  return std::any_of(elements.begin(), elements.end(),
                     [&](const json::Node& tier) { return repeated_key(tier) || repeats_in_rates_of(tier); });
}

Error read_failure(const Error& error) { return Error("The model catalog does not read: " + error.message()); }

Result<RawCatalog> read_document(const json::Document& document) {
  const json::Node root = document.root();
  auto head = json::from_node<RawCatalog>(root);
  if (!head.ok()) return read_failure(head.error());
  std::optional<json::Node::Member> repeated = repeated_key(root);
  if (!repeated) {
    if (const auto review = member_named(root, "review")) repeated = repeated_key(*review);
  }
  if (repeated) {
    const Error error = document.error_at(json::record_text::duplicate_field(repeated->name()),
                                          repeated->key.span().last());
    return read_failure(error);
  }
  return head;
}

// "YYYY-MM-DDTHH:MM:SSZ" by shape only: "2026-99-02T99:29:47Z" passes.
bool has_timestamp_shape(std::string_view text) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool fits = shape[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

int digits_at(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// A price is a number of dollars no one could be charged wrongly by.
bool is_sane_rate(double rate) { return std::isfinite(rate) && rate >= 0 && rate <= max_catalog_rate; }

bool has_sane_rates(const RawModel& model) {
  const auto sane = [](const Rates& r) {
    return is_sane_rate(r.input) && is_sane_rate(r.output) && is_sane_rate(r.cache_read) && is_sane_rate(r.cache_write);
  };
  return sane(model.rates) &&
         std::all_of(model.tiers.begin(), model.tiers.end(), [&](const CostTier& tier) { return sane(tier.rates); });
}

// Level names in any letter case; unknown words are dropped, the rest sorted
// and made unique.
std::vector<ThinkingLevel> read_levels(const std::vector<std::string>& texts) {
  std::vector<ThinkingLevel> levels;
  for (const std::string& text : texts) {
    if (auto level = parse_thinking_level(text); level.ok()) levels.push_back(*level);
  }
  std::sort(levels.begin(), levels.end());
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  return levels;
}

using SeenPairs = std::set<std::pair<std::string, std::string>>;

// One model entry, or none when it cannot be used. The (provider, id) pair
// counts as seen once the entry decodes with both set, so a later entry with
// that pair is left out even when this one fails on its names.
std::optional<RawModel> validate_entry(const json::Node& element, SeenPairs& seen) {
  if (entry_repeats_a_key(element)) return std::nullopt;
  auto decoded = json::from_node<RawModelEntry>(element);
  if (!decoded.ok()) return std::nullopt;
  RawModelEntry& entry = *decoded;
  if (entry.provider.empty() || entry.id.empty()) return std::nullopt;
  if (!seen.emplace(entry.provider, entry.id).second) return std::nullopt;
  const auto thinking = parse_thinking_mode(entry.thinking);
  if (!thinking.ok()) return std::nullopt;
  std::optional<WireProtocol> wire;
  if (entry.wire) {
    const auto parsed = parse_wire_protocol(*entry.wire);
    if (!parsed.ok()) return std::nullopt;
    wire = *parsed;
  }
  return RawModel{
      .provider = std::move(entry.provider),
      .id = std::move(entry.id),
      .name = std::move(entry.name),
      .context_window = entry.context_window,
      .max_output = entry.max_output,
      .reasoning = entry.reasoning,
      .images = entry.images,
      .rates = entry.rates,
      .tiers = std::move(entry.tiers),
      .thinking = *thinking,
      .levels = read_levels(entry.levels),
      .wire = wire,
  };
}

bool lists_model(const std::vector<RawModel>& models, std::string_view provider, std::string_view id) {
  return std::any_of(models.begin(), models.end(),
                     [&](const RawModel& model) { return model.provider == provider && model.id == id; });
}

}  // namespace

std::optional<std::int64_t> catalog_time_seconds(std::string_view text) {
  if (!has_timestamp_shape(text)) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year(digits_at(text, 0, 4)), month(static_cast<unsigned>(digits_at(text, 5, 2))),
                            day(static_cast<unsigned>(digits_at(text, 8, 2)))};
  const int hours = digits_at(text, 11, 2);
  const int minutes = digits_at(text, 14, 2);
  const int seconds_of_minute = digits_at(text, 17, 2);
  if (!date.ok() || hours > 23 || minutes > 59 || seconds_of_minute > 59) return std::nullopt;
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  return days * 86400 + hours * 3600 + minutes * 60 + seconds_of_minute;
}

Result<Catalog> parse_catalog(std::string_view text, const std::set<std::string>& required_providers) {
  auto document = json::parse_document(text);
  if (!document.ok()) return read_failure(document.error());
  auto raw = read_document(*document);
  if (!raw.ok()) return std::move(raw).error();

  if (raw->version != supported_version) {
    return fail("The model catalog is version " + std::to_string(raw->version) + "; this Zelto reads version " +
                std::to_string(supported_version));
  }
  if (!catalog_time_seconds(raw->updated)) {
    return fail("The model catalog's updated time " + raw->updated + " is not YYYY-MM-DDTHH:MM:SSZ");
  }

  Catalog catalog;
  SeenPairs seen;
  for (const json::Node& element : raw->models) {
    auto model = validate_entry(element, seen);
    if (!model) continue;
    if (!has_sane_rates(*model)) {
      return fail("The model catalog's rates for " + model->provider + "/" + model->id + " are not between 0 and " +
                  std::to_string(static_cast<std::int64_t>(max_catalog_rate)));
    }
    catalog.models.push_back(std::move(*model));
  }

  for (const std::string& provider : required_providers) {
    if (!raw->review.contains(provider)) return fail("The model catalog has no review model for " + provider);
  }
  for (const auto& [provider, model] : raw->review) {
    if (!lists_model(catalog.models, provider, model)) {
      return fail("The model catalog's review model " + provider + "/" + model + " is not among its models");
    }
  }

  catalog.updated = std::move(raw->updated);
  catalog.review = std::move(raw->review);
  return catalog;
}

}  // namespace zelto::models
