// A model as the catalog describes it: limits, prices, and how it takes a
// thinking request. Providers keep the record they were built with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::models {

// US dollars per million tokens.
struct Rates {
  double input = 0.0;        // uncached prompt tokens
  double output = 0.0;       // generated tokens
  double cache_read = 0.0;   // prompt tokens read from the provider's cache
  double cache_write = 0.0;  // prompt tokens written to it

  friend bool operator==(const Rates&, const Rates&) = default;
};

// Prices that replace the base rates once a prompt is larger than
// `input_tokens_above` tokens.
struct CostTier {
  std::uint64_t input_tokens_above = 0;
  Rates rates;

  friend bool operator==(const CostTier&, const CostTier&) = default;
};

// The shape in which a request asks the model to think.
enum class ThinkingMode : std::uint8_t { adaptive, adaptive_between_tools, budget, effort };

// The API through which a provider that speaks several reaches the model.
enum class WireProtocol : std::uint8_t { chat_completions, messages, responses };

}  // namespace zelto::models

template <>
inline constexpr auto zelto::json::fields<zelto::models::Rates> = zelto::json::record(
    "Rates", zelto::json::field("input", &zelto::models::Rates::input),
    zelto::json::field("output", &zelto::models::Rates::output),
    zelto::json::field("cache_read", &zelto::models::Rates::cache_read),
    zelto::json::field("cache_write", &zelto::models::Rates::cache_write));

template <>
inline constexpr auto zelto::json::fields<zelto::models::CostTier> = zelto::json::record(
    "CostTier", zelto::json::field("input_tokens_above", &zelto::models::CostTier::input_tokens_above),
    zelto::json::field("rates", &zelto::models::CostTier::rates));

template <>
inline constexpr auto zelto::json::fields<zelto::models::ThinkingMode> = zelto::json::enumeration(
    "ThinkingMode", zelto::json::choice(zelto::models::ThinkingMode::adaptive, "adaptive"),
    zelto::json::choice(zelto::models::ThinkingMode::adaptive_between_tools, "adaptive-between-tools"),
    zelto::json::choice(zelto::models::ThinkingMode::budget, "budget"),
    zelto::json::choice(zelto::models::ThinkingMode::effort, "effort"));

template <>
inline constexpr auto zelto::json::fields<zelto::models::WireProtocol> = zelto::json::enumeration(
    "WireProtocol", zelto::json::choice(zelto::models::WireProtocol::chat_completions, "chat-completions"),
    zelto::json::choice(zelto::models::WireProtocol::messages, "messages"),
    zelto::json::choice(zelto::models::WireProtocol::responses, "responses"));

namespace zelto::models {

// A validated catalog entry. Never changed once it is in a catalog.
struct RawModel {
  std::string provider;  // "anthropic", "opencode-go", …; never empty
  std::string id;        // as the provider's API knows it; never empty
  std::string name;      // display name
  std::uint64_t context_window = 0;
  std::uint64_t max_output = 0;
  bool reasoning = false;
  bool images = false;  // accepts image input
  Rates rates;
  std::vector<CostTier> tiers;  // document order
  ThinkingMode thinking = ThinkingMode::adaptive;
  std::vector<ThinkingLevel> levels;  // ascending, no repeats
  // Absent: the provider builder chooses the API.
  std::optional<WireProtocol> wire;

  friend bool operator==(const RawModel&, const RawModel&) = default;
};

// Exact, case-sensitive names: "adaptive", "adaptive-between-tools",
// "budget", "effort"; else "Unknown thinking mode: {text}".
Result<ThinkingMode> parse_thinking_mode(std::string_view text);
std::string_view thinking_mode_name(ThinkingMode mode);

// Exact, case-sensitive names: "chat-completions", "messages", "responses";
// else "Unknown wire protocol: {text}".
Result<WireProtocol> parse_wire_protocol(std::string_view text);
std::string_view wire_protocol_name(WireProtocol wire);

// The level to send for a requested one: the request itself when the model
// lists it, else the lowest listed level above it, else the highest listed
// level; none when the model lists no levels.
std::optional<ThinkingLevel> supported_thinking_level(const RawModel& model, ThinkingLevel requested);

}  // namespace zelto::models
