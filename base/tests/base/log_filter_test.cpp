#include "base/src/base/log_filter.hpp"

#include <gtest/gtest.h>

#include "base/src/base/logger.hpp"

namespace zelto::log {
namespace {

TEST(LogFilter, ParsesWholeValuesOnly) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {
      {"zelto=info,zelto_agent=info", true},
      {"warn", true},
      {"WARN", true},
      {" zelto::sync = debug , info ", true},
      {"zelto=off", true},
      {"zelto=info,", true},
      {"zelto=info,,error", true},
      {"", false},
      {" , ", false},
      {"zelto=loud", false},
      {"zelto=info,bogus", false},
      {"zelto", false},
      {"=info", false},
      {"zelto=", false},
      {"zel to=info", false},
      {"zelto[span]=info", false},
      {"zelto=info=debug", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LogFilter::parse(c.text).has_value(), c.parses) << '"' << c.text << '"';
}

TEST(LogFilter, LongestTargetOnColonBoundariesDecides) {
  const auto filter = LogFilter::parse("warn,zelto=info,zelto::sync=debug,zelto::sync::socket=off,zelto::app=error");
  ASSERT_TRUE(filter);
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {Level::info, "zelto", true},
      {Level::debug, "zelto", false},
      {Level::info, "zelto::plugins::mcp", true},
      {Level::debug, "zelto::sync", true},
      {Level::trace, "zelto::sync", false},
      {Level::debug, "zelto::sync::relay", true},
      {Level::error, "zelto::sync::socket", false},
      {Level::error, "zelto::sync::socket::frames", false},
      {Level::debug, "zelto::synced", false},  // not a sub-target of zelto::sync: zelto=info decides
      {Level::info, "zelto::synced", true},
      {Level::warn, "zelto::app", false},
      {Level::error, "zelto::app", true},
      {Level::info, "zelto_agent", false},  // "zelto" does not cover it: the bare warn decides
      {Level::warn, "zelto_agent::retry", true},
      {Level::info, "hyper", false},
      {Level::error, "hyper", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << level_name(c.level) << ' ' << c.target;
}

TEST(LogFilter, UnnamedTargetsLogNothingWithoutABareLevel) {
  const auto filter = LogFilter::parse("zelto=info,zelto_agent=info");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->enabled(Level::info, "zelto_agent::retry"));
  EXPECT_FALSE(filter->enabled(Level::error, "reqwest"));
  EXPECT_FALSE(LogFilter().enabled(Level::error, "zelto"));
}

TEST(LogFilter, LaterDirectiveForTheSameTargetWins) {
  const auto filter = LogFilter::parse("zelto=debug,zelto=warn");
  ASSERT_TRUE(filter);
  EXPECT_FALSE(filter->enabled(Level::info, "zelto"));
  EXPECT_TRUE(filter->enabled(Level::warn, "zelto"));
}

TEST(LogFilter, MostVerboseLevelBoundsTheFastPath) {
  EXPECT_EQ(LogFilter::parse("zelto=warn,zelto::sync=debug")->most_verbose(), Level::debug);
  EXPECT_EQ(LogFilter::parse("error")->most_verbose(), Level::error);
  EXPECT_EQ(LogFilter::parse("zelto=off")->most_verbose(), std::nullopt);
}

TEST(LogFilter, EnvironmentFilterReplacesTheDefaultOnlyWhenItParses) {
  const auto default_filter = *LogFilter::parse("zelto=info,zelto_agent=info");
  struct Case {
    const char* variable;
    bool debug_enabled;  // for zelto::sync
    bool info_enabled;
  } cases[] = {
      {nullptr, false, true},
      {"zelto::sync=debug", true, true},
      {"error", false, false},
      {"zelto=debug,nonsense", false, true},
      {"", false, true},
  };
  for (const auto& c : cases) {
    const auto filter = choose_filter(default_filter, c.variable);
    const std::string name = c.variable ? c.variable : "(unset)";
    EXPECT_EQ(filter.enabled(Level::debug, "zelto::sync"), c.debug_enabled) << name;
    EXPECT_EQ(filter.enabled(Level::info, "zelto::sync"), c.info_enabled) << name;
  }
}

TEST(LogFilter, ColoursOnlyOnATerminalWithoutNoColor) {
  struct Case {
    const char* no_color;
    bool on_terminal;
    bool colour;
  };
  const Case cases[] = {
      {nullptr, true, true}, {"", true, true},     {"1", true, false},  {"0", true, false},
      {nullptr, false, false}, {"", false, false}, {"1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour_wanted(c.no_color, c.on_terminal), c.colour)
        << (c.no_color ? c.no_color : "(unset)") << " terminal=" << c.on_terminal;
  }
}

TEST(LogFilter, OnlyABadFilterIsNamed) {
  EXPECT_FALSE(ignored_filter_text(nullptr).has_value());
  EXPECT_FALSE(ignored_filter_text("").has_value());
  EXPECT_FALSE(ignored_filter_text("zelto=debug").has_value());
  EXPECT_TRUE(ignored_filter_text("zelto=loud").has_value());
}

}  // namespace
}  // namespace zelto::log
