/*
 * Pins the contents of the built-in catalog, its role as the first active catalog, and the process
 * exit when a bundled document does not validate. The expectations are literal values, so a change
 * to the bundled data has to be matched here. Entries are fetched through model(), which reports a
 * missing one without ending the test.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "models/src/active_catalog.hpp"
#include "models/src/catalog.hpp"

namespace zelto::models {
namespace {

// An entry whose own id differs from the one asked for counts as missing, so a looser match cannot
// pass unnoticed. The failure is non-fatal; the static empty model gives the caller a valid
// reference to go on with.
const RawModel& model(const std::string& provider, const std::string& id) {
  const RawModel* found = builtin_catalog()->find_model(provider, id);
  if (found == nullptr || found->id != id) {
    ADD_FAILURE() << "no built-in " << provider << "/" << id;
    static const RawModel none;
    return none;
  }
  return *found;
}

TEST(BuiltinCatalog, HoldsFortyModelsAndSixReviewModels) {
  const Catalog& catalog = *builtin_catalog();
  EXPECT_EQ(catalog.updated, "2026-10-02T07:29:47Z");
  // Fatal on a mismatch, so front() and back() below are not reached with an empty list.
  ASSERT_EQ(catalog.models.size(), 40u);
  std::map<std::string, int> per_provider;
  for (const RawModel& m : catalog.models) {
    ++per_provider[m.provider];
    EXPECT_TRUE(m.reasoning) << m.id;
    EXPECT_LE(m.tiers.size(), 1u) << m.id;
  }
  // The counts add up to the 40 above. Comparing whole maps also catches a provider that is not
  // listed here.
  EXPECT_EQ(per_provider, (std::map<std::string, int>{{"anthropic", 7},
                                                       {"chatgpt", 4},
                                                       {"deepseek", 2},
                                                       {"grok", 2},
                                                       {"opencode", 14},
                                                       {"opencode-go", 11}}));
  EXPECT_EQ(catalog.review, (std::map<std::string, std::string>{{"anthropic", "claude-haiku-4-5"},
                                                                 {"chatgpt", "gpt-6-luna"},
                                                                 {"deepseek", "deepseek-flash"},
                                                                 {"grok", "grok-4.7"},
                                                                 {"opencode", "deepseek-v4.1-flash"},
                                                                 {"opencode-go", "deepseek-v4.1-flash"}}));
  // parse_catalog appends entries as it reads them, so the first and last ids pin document order.
  EXPECT_EQ(catalog.models.front().id, "deepseek-flash");
  EXPECT_EQ(catalog.models.back().id, "mimo-v2.6-pro");
}

TEST(BuiltinCatalog, SpotValues) {
  const RawModel& luna = model("chatgpt", "gpt-6-luna");
  EXPECT_EQ(luna.rates, (Rates{0.1, 0.5, 0.01, 0.125}));
  // Rates list input, output, cache read, cache write. A prompt of exactly 272000 tokens still
  // pays the base rates; one of 300000 uncached tokens costs 0.3 × 0.2 = 0.06 dollars for input
  // instead of 0.03.
  EXPECT_EQ(luna.tiers, (std::vector<CostTier>{{272000, {0.2, 0.75, 0.02, 0.25}}}));
  EXPECT_EQ(luna.thinking, ThinkingMode::effort);
  EXPECT_EQ(luna.wire, std::nullopt);

  // The same id under two providers is two separate entries with their own limits, 500000 here and
  // 64000 for "grok".
  EXPECT_EQ(model("opencode", "grok-4.7").max_output, 500000u);
  EXPECT_EQ(model("opencode", "grok-4.7").wire, WireProtocol::responses);
  EXPECT_EQ(model("grok", "grok-4.7").max_output, 64000u);

  const RawModel& minimax = model("opencode-go", "minimax-m3");
  // Fatal on a mismatch, because tiers[0] is read next.
  ASSERT_EQ(minimax.tiers.size(), 1u);
  EXPECT_EQ(minimax.tiers[0].input_tokens_above, 512000u);
  EXPECT_EQ(minimax.wire, WireProtocol::messages);
  // With no levels listed, supported_thinking_level gives none for any request.
  EXPECT_TRUE(minimax.levels.empty());

  const RawModel& pickle = model("opencode", "big-pickle");
  // Zero is a valid price: the rate check accepts 0 up to the maximum.
  EXPECT_EQ(pickle.rates, (Rates{0, 0, 0, 0}));
  EXPECT_FALSE(pickle.images);
  EXPECT_EQ(pickle.context_window, 200000u);

  // With a single level, any request resolves to it: `low` moves up to `max`.
  EXPECT_EQ(model("opencode", "kimi-k3").levels, std::vector<ThinkingLevel>{ThinkingLevel::max});
  EXPECT_EQ(model("opencode", "deepseek-v4.1-flash").wire, WireProtocol::chat_completions);
  EXPECT_EQ(model("anthropic", "claude-haiku-4-5").thinking, ThinkingMode::budget);
  // The list ends at `high`, so a request for `xhigh` finds nothing at or above it and falls back
  // to `high`.
  EXPECT_EQ(model("anthropic", "claude-haiku-4-5").levels,
            (std::vector<ThinkingLevel>{ThinkingLevel::off, ThinkingLevel::minimal, ThinkingLevel::low,
                                        ThinkingLevel::medium, ThinkingLevel::high}));
  EXPECT_EQ(model("anthropic", "claude-sonnet-5-5").thinking, ThinkingMode::adaptive_between_tools);
  EXPECT_EQ(model("deepseek", "deepseek-v4-pro").rates, (Rates{0.435, 0.87, 0.003625, 0}));
  EXPECT_EQ(model("opencode-go", "mimo-v2.6-pro").name, "MiMo-V2.6-Pro");
  EXPECT_EQ(model("opencode-go", "mimo-v2.6-pro").context_window, 1048576u);
}

TEST(BuiltinCatalog, IsValidatedOnceAndIsTheFirstActiveCatalog) {
  // Equal addresses show that both calls return one object rather than two equal parses.
  EXPECT_EQ(builtin_catalog().get(), builtin_catalog().get());
  // Holds only while no newer catalog has been installed in this process.
  EXPECT_EQ(current_catalog(), builtin_catalog());
  EXPECT_EQ(catalog_updated_time(), "2026-10-02T07:29:47Z");
  EXPECT_EQ(catalog_models().size(), 40u);
}

TEST(BuiltinCatalogDeathTest, ABrokenBundledDocumentStopsTheProgram) {
  // Runs the death test's child by starting the test binary afresh, which stays reliable when
  // other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The version is checked before the time, the entries and the required review models, so it
  // alone is reported. The anchors require this message to be the whole of stderr.
  EXPECT_DEATH(validate_bundled_catalog(R"({"version": 2, "updated": "2026-10-02T07:29:47Z", "models": []})"),
               "^the bundled catalog reads: The model catalog is version 2; this Zelto reads version 1\n$");
}

}  // namespace
}  // namespace zelto::models
