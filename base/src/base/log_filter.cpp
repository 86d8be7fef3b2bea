/*
 * Turns filter text into a list of directives and answers which events pass. Parsing splits at
 * commas, gives up on the whole text at the first bad piece, and sorts the directives by target
 * length, so that a lookup can stop at the first one that covers the event's target. The most
 * verbose level is worked out from the same list on request, for a cheap test ahead of the lookup.
 */
#include "base/src/base/log_filter.hpp"

#include "base/src/text/ascii_case.hpp"

#include <algorithm>

namespace zelto::log {
namespace {

constexpr std::string_view white_space = " \t\r\n";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(white_space);
  return text.substr(first, last - first + 1);
}

// A level name, or "off"; nothing when the text is neither.
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  struct Name {
    std::string_view text;
    std::optional<Level> level;
  };
  static constexpr Name names[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"error", Level::error}, {"off", std::nullopt},
  };
  // The outer optional says whether the text was recognised and the inner one holds the level:
  // "off" gives a filled outer with an empty inner, an unknown word an empty outer.
  for (const auto& name : names)
    if (text::equal_ignoring_ascii_case(text, name.text)) return name.level;
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::none_of(target.begin(), target.end(), [](char c) {
    return c == '=' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' ||
           white_space.find(c) != std::string_view::npos;
  });
}

// `directive` covers `target` when they are equal or `target` continues
// with "::" right after it; the bare level covers every target.
bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
  // "zelto::sy" does not cover "zelto::sync": the rest is "nc", which does not start with "::".
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (true) {
    const auto comma = text.find(',');
    const auto piece = trim(text.substr(0, comma));
    // Empty pieces are skipped, so "info," parses like "info".
    if (!piece.empty()) {
      Directive directive;
      // Splits at the first '=', so "a=b=info" has the level text "b=info" and fails.
      const auto equals = piece.find('=');
      const auto level_text = equals == std::string_view::npos ? piece : trim(piece.substr(equals + 1));
      if (equals != std::string_view::npos) {
        const auto target = trim(piece.substr(0, equals));
        if (!valid_target(target)) return std::nullopt;
        directive.target = std::string(target);
      }
      const auto level = parse_level(level_text);
      if (!level) return std::nullopt;
      directive.level = *level;
      // A later directive for the same target replaces the earlier one.
      std::erase_if(filter.directives_, [&](const Directive& d) { return d.target == directive.target; });
      filter.directives_.push_back(std::move(directive));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (filter.directives_.empty()) return std::nullopt;
  // "info,zelto::sync=off" becomes zelto::sync, then the bare level, whose empty target sorts last
  // and is tried only when nothing longer covers.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

bool LogFilter::enabled(Level level, std::string_view target) const {
  for (const auto& directive : directives_) {
    if (!covers(directive.target, target)) continue;
    // The first covering directive decides even when it says off; a bare level after it is not
    // consulted.
    return directive.level && level >= *directive.level;
  }
  return false;
}

std::optional<Level> LogFilter::most_verbose() const {
  std::optional<Level> most;
  for (const auto& directive : directives_)
    if (directive.level && (!most || *directive.level < *most)) most = directive.level;
  return most;
}

}  // namespace zelto::log
