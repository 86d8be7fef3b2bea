#include "runner/src/plugins/marketplace/marketplace_index.hpp"

#include <algorithm>
#include <cstdint>

#include "base/src/base/log.hpp"
#include "base/src/json/record.hpp"
#include "base/src/text/quote_text.hpp"
#include "resources/src/resources.hpp"
#include "runner/src/plugins/installed/manifest_check.hpp"
#include "runner/src/plugins/marketplace/bot_template_check.hpp"

namespace zelto::marketplace {
namespace {

// A plugin entry where it stands in the parsed document, read later on its
// own: a manifest read from the document costs no value tree.
struct PluginNode {
  std::optional<json::Node> node;
};

// The document as served; its entries stay unread so one bad entry is
// skipped instead of refusing the whole document.
struct RawIndex {
  std::uint64_t version = 0;
  std::string updated;
  std::vector<PluginNode> plugins;
  std::vector<json::Value> bots;
};

}  // namespace
}  // namespace zelto::marketplace

namespace zelto::json {
// Only read from a parsed document, whose nodes outlive the reading.
template <>
struct Codec<marketplace::PluginNode> {
  static bool read(Reader&, const Input& in, marketplace::PluginNode& out) {
    if (const Node* node = in.node()) out.node = *node;
    return true;
  }
  // The index is never written from this form.
  static void write(Writer& w, const marketplace::PluginNode&) { w.write_raw("null"); }
  static Value to_value(const marketplace::PluginNode&) { return Value(); }
};
template <>
inline constexpr auto fields<marketplace::RawIndex> = record("RawIndex",
    field("version", &marketplace::RawIndex::version),
    field("updated", &marketplace::RawIndex::updated),
    field("plugins", &marketplace::RawIndex::plugins, defaulted),
    field("bots", &marketplace::RawIndex::bots, defaulted));
}  // namespace zelto::json

namespace zelto::marketplace {
namespace {

constexpr std::string_view builtin_path = "marketplace_index.json";
constexpr std::string_view updated_pattern = "dddd-dd-ddTdd:dd:ddZ";

template <class Entry>
bool has_id(const std::vector<Entry>& entries, const std::string& id) {
  return std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return entry.id == id; });
}

// Appends each entry that reads and whose id is new; `what` names the
// entries in the warnings.
template <class Entry, class Raw, class ReadEntry>
std::vector<Entry> accepted_entries(const std::vector<Raw>& values, ReadEntry read, std::string_view what) {
  std::vector<Entry> accepted;
  accepted.reserve(values.size());
  for (const Raw& value : values) {
    Result<Entry> entry = read(value);
    if (!entry.ok()) {
      log::warn(log_target, "skipping a marketplace " + std::string(what), {{"error", entry.error().message()}});
    } else if (has_id(accepted, entry->id)) {
      log::warn(log_target, "skipping a marketplace " + std::string(what) + " listed twice", {{"id", entry->id}});
    } else {
      accepted.push_back(std::move(*entry));
    }
  }
  return accepted;
}

Result<plugins::Manifest> manifest_from_node(const PluginNode& entry) {
  if (!entry.node) return fail("Not a plugin manifest: not read from text");
  Result<plugins::Manifest> manifest = json::from_node<plugins::Manifest>(*entry.node);
  if (!manifest.ok()) return fail("Not a plugin manifest: " + manifest.error().message());
  ZELTO_TRY_STATUS(installed::validate_manifest(*manifest));
  return manifest;
}

}  // namespace

bool is_updated_time_text(std::string_view text) {
  if (text.size() != updated_pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char want = updated_pattern[i];
    const bool fits = want == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == want;
    if (!fits) return false;
  }
  return true;
}

bool is_newer_index(const MarketplaceIndex& candidate, const MarketplaceIndex& current) {
  return candidate.updated > current.updated;
}

Result<MarketplaceIndex> parse_marketplace_text(std::string_view text) {
  // The document stays parsed while its plugin entries are read.
  auto document = json::parse_document(text);
  if (!document.ok()) return fail("The marketplace index does not read: " + document.error().message());
  auto raw = json::from_node<RawIndex>(document->root());
  if (!raw.ok()) return fail("The marketplace index does not read: " + raw.error().message());
  if (raw->version != 1) {
    return fail("The marketplace index is version " + std::to_string(raw->version) + "; this Zelto reads version 1");
  }
  if (!is_updated_time_text(raw->updated)) {
    return fail("The marketplace index's updated time " + text::quote_text(raw->updated) +
                " is not YYYY-MM-DDTHH:MM:SSZ");
  }
  MarketplaceIndex index;
  index.updated = std::move(raw->updated);
  index.plugins = accepted_entries<plugins::Manifest>(raw->plugins, manifest_from_node, "plugin");
  index.bots = accepted_entries<BotTemplate>(raw->bots, bot_template_from_value, "bot");
  if (index.plugins.empty()) return fail("The marketplace index lists no plugin this Zelto reads");
  return index;
}

std::string_view builtin_marketplace_text() { return resources::find(builtin_path).value_or(std::string_view()); }

SharedIndex builtin_marketplace_index() {
  static const SharedIndex builtin = [] {
    auto parsed = parse_marketplace_text(builtin_marketplace_text());
    if (!parsed.ok()) {
      // A test keeps the resource valid; a broken build still starts.
      log::error(log_target, "the built-in marketplace index does not read", {{"error", parsed.error().message()}});
      return std::make_shared<const MarketplaceIndex>();
    }
    return std::make_shared<const MarketplaceIndex>(std::move(*parsed));
  }();
  return builtin;
}

}  // namespace zelto::marketplace
