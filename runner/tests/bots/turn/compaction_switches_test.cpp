/*
 * Checks how the model's window and two environment variables become compaction settings, with
 * variables set on the app fixture.
 */
#include "runner/src/bots/turn/compaction_switches.hpp"

#include <gtest/gtest.h>

#include "runner/tests/support/app_fixture.hpp"

namespace zelto::turn {
namespace {

TEST(CompactionSettingsForModel, SummaryInputFollowsTheWindow) {
  testing::AppFixture f;
  // The input is the window less 32768, but at least 16384: 200000 gives 167232, and 48000 would
  // give 15232 and is raised. A window of 0 stays 0.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0}, {1, 16384}, {32768, 16384}, {48000, 16384}, {49153, 16385}, {200000, 167232}};
  for (const auto& [window, input] : cases) {
    const agent::CompactionSettings settings = compaction_settings_for_model(f.app(), window);
    EXPECT_EQ(settings.chunk_tokens, input) << window;
    EXPECT_EQ(settings.reserve_tokens, 16384u);
    EXPECT_EQ(settings.keep_recent_tokens, 20000u);
    EXPECT_TRUE(settings.enabled);
  }
}

TEST(CompactionSwitches, OnlyExactlyZeroSwitchesOff) {
  testing::AppFixture f;
  // The value is compared as it stands, without trimming or reading it as a number, so "00", "0 "
  // and "false" leave both switches on.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true},      {"0", false},     {"00", true},
      {"0 ", true},         {" 0", true},    {"false", true},  {std::string("\xff\xfe"), true},
  };
  for (const auto& [value, on] : cases) {
    f.set_variable("ZELTO_COMPACTION", value);
    f.set_variable("ZELTO_MEMORY_FLUSH", value);
    EXPECT_EQ(compaction_settings_for_model(f.app(), 1000).enabled, on) << value.value_or("unset");
    EXPECT_EQ(check_memory_flush_enabled(f.app()), on) << value.value_or("unset");
  }
}

}  // namespace
}  // namespace zelto::turn
