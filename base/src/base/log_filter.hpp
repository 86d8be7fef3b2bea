// Which log events are written: per-target levels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/log_level.hpp"

namespace zelto::log {

// A filter is a comma-separated list of directives, each `target=level` or a
// bare `level` (which applies to every target). A directive's target matches
// itself and its `::` sub-targets ("zelto" matches "zelto::sync" but not
// "zelto_agent"); the longest matching target decides, and a target that no
// directive matches writes nothing. Levels are trace, debug, info, warn,
// error and off, in any letter case.
class LogFilter {
 public:
  // A filter that writes nothing.
  LogFilter() = default;

  // The filter that `text` spells, or nothing when any directive of it does
  // not parse or it holds no directive at all.
  static std::optional<LogFilter> parse(std::string_view text);

  bool enabled(Level level, std::string_view target) const;

  // The most verbose level any directive lets through, or nothing when the
  // filter writes nothing; events below it are dropped without a lookup.
  std::optional<Level> most_verbose() const;

 private:
  struct Directive {
    std::string target;  // empty for a bare level
    std::optional<Level> level;  // nothing for "off"
  };
  // Longest target first, so the first match is the one that decides.
  std::vector<Directive> directives_;
};

}  // namespace zelto::log
