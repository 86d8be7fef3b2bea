#include "models/src/raw_model.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace zelto::models {

namespace {

// The value whose table name equals `text` exactly.
template <class E>
std::optional<E> find_by_name(std::string_view text) {
  constexpr const auto& table = json::fields<E>;
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    if (table.names[i] == text) return table.values[i];
  }
  return std::nullopt;
}

template <class E>
std::string_view name_of(E value) {
  constexpr const auto& table = json::fields<E>;
  for (std::size_t i = 0; i < table.values.size(); ++i) {
    if (table.values[i] == value) return table.names[i];
  }
  return {};
}

}  // namespace

Result<ThinkingMode> parse_thinking_mode(std::string_view text) {
  if (auto mode = find_by_name<ThinkingMode>(text)) return *mode;
  return fail("Unknown thinking mode: " + std::string(text));
}

std::string_view thinking_mode_name(ThinkingMode mode) { return name_of(mode); }

Result<WireProtocol> parse_wire_protocol(std::string_view text) {
  if (auto wire = find_by_name<WireProtocol>(text)) return *wire;
  return fail("Unknown wire protocol: " + std::string(text));
}

std::string_view wire_protocol_name(WireProtocol wire) { return name_of(wire); }

std::optional<ThinkingLevel> supported_thinking_level(const RawModel& model, ThinkingLevel requested) {
  if (model.levels.empty()) return std::nullopt;
  // `levels` is sorted, so the first listed level at or above the request is
  // the request itself or the lowest one above it.
  const auto at_or_above = std::lower_bound(model.levels.begin(), model.levels.end(), requested);
  if (at_or_above != model.levels.end()) return *at_or_above;
  return model.levels.back();
}

}  // namespace zelto::models
