/*
 * Checks the registry that holds the active catalog, replaces it only by one with a later updated
 * time, and hands out models by provider and id. The first tests run in one thread and cover the
 * comparison of times and how long a replaced catalog stays alive. The last one lets installers
 * and readers race, using catalogs whose single model is named after the catalog's time, so a
 * reader can tell whether time or model ever went backwards.
 */
#include "models/src/catalog_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "models/src/active_catalog.hpp"

namespace zelto::models {
namespace {

// A copy of the built-in catalog at another time, with Luna's input price
// changed so that old and new records differ.
Catalog builtin_at(const std::string& updated, double luna_input) {
  // This works on its own copy, so the shared built-in catalog stays as it is for other tests.
  Catalog catalog = *builtin_catalog();
  catalog.updated = updated;
  for (RawModel& model : catalog.models) {
    if (model.provider == "chatgpt" && model.id == "gpt-6-luna") model.rates.input = luna_input;
  }
  return catalog;
}

TEST(CatalogRegistry, InstallsOnlyStrictlyNewerCatalogs) {
  CatalogRegistry registry(std::make_shared<const Catalog>(builtin_at("2026-10-02T07:29:47Z", 0.1)));
  // Held across the installs below, to show later that a replaced catalog does not change under
  // its holder.
  const SharedModel before = registry.find_model("chatgpt", "gpt-6-luna");
  ASSERT_TRUE(before);

  // An equal time is not newer. The price of 7 would show up in the next line if the catalog had
  // been swapped anyway.
  EXPECT_FALSE(registry.install_if_newer(builtin_at("2026-10-02T07:29:47Z", 7)));
  EXPECT_EQ(registry.find_model("chatgpt", "gpt-6-luna")->rates.input, 0.1);
  EXPECT_TRUE(registry.install_if_newer(builtin_at("2026-10-02T07:29:48Z", 0.3)));
  EXPECT_EQ(registry.updated_time(), "2026-10-02T07:29:48Z");
  // This time equals the first catalog's, but the comparison is with the active one, now a second
  // later, so it is refused.
  EXPECT_FALSE(registry.install_if_newer(builtin_at("2026-10-02T07:29:47Z", 7)));
  EXPECT_EQ(registry.updated_time(), "2026-10-02T07:29:48Z");

  EXPECT_EQ(registry.find_model("chatgpt", "gpt-6-luna")->rates.input, 0.3);
  // The old record keeps its price and its tiers although the registry now answers with 0.3.
  EXPECT_EQ(before->rates.input, 0.1);
  EXPECT_EQ(before->tiers.size(), 1u);
}

// The registry compares the times as plain text and does not check their form. In the last case
// the first byte 0xC3 is 195 and beats 'a', which is 97; as a signed char it would be -61 and
// lose.
TEST(CatalogRegistry, ComparesUpdatedTimesByteWiseAShorterPrefixBeingSmaller) {
  struct Case {
    std::string active;
    std::string offered;
    bool installed;
  } cases[] = {
      {"2026-10-02T07:29:47Z", "2026-10-02T07:29:47Z", false},
      {"2026-10-02T07:29:47Z", "2026-10-02T07:29:48Z", true},
      {"2026-10-02T07:29:47Z", "2027-01-01T00:00:00Z", true},
      {"2026-10-02T07:29:47Z", "2026-10-01T23:59:59Z", false},
      {"2026", "2026-", true},
      {"2026-", "2026", false},
      {"a", "\xC3\xA9", true},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    CatalogRegistry registry(std::make_shared<const Catalog>(Catalog{.updated = c.active}));
    EXPECT_EQ(registry.install_if_newer(Catalog{.updated = c.offered}), c.installed) << c.active << " <- " << c.offered;
    EXPECT_EQ(registry.updated_time(), c.installed ? c.offered : c.active);
  }
}

TEST(CatalogRegistry, HandedOutModelsKeepTheirCatalogAndNothingElse) {
  CatalogRegistry registry(std::make_shared<const Catalog>(builtin_at("2026-10-02T07:29:47Z", 0.1)));
  // A weak pointer watches the first catalog without keeping it alive, so only the registry and
  // `kept` can do that.
  std::weak_ptr<const Catalog> first = registry.current();
  SharedModel kept = registry.find_model("anthropic", "claude-opus-5");
  ASSERT_TRUE(registry.install_if_newer(builtin_at("2026-10-02T07:29:48Z", 0.1)));
  // The registry has let go of the first catalog, yet one handed-out model keeps the whole of it
  // alive.
  EXPECT_FALSE(first.expired());
  EXPECT_EQ(kept->name, "Claude Opus 5");
  kept.reset();
  // With the model gone nothing may hold the old catalog any more; a reference left in the
  // registry would fail here.
  EXPECT_TRUE(first.expired());
}

// "2026-10-DDTHH:MM:SSZ" for a number of seconds below twelve days, so that
// the text order is the order of the numbers.
std::string time_at(std::uint32_t seconds) {
  char text[32];
  // Zero-padded fields give each text the same width. For 90061 seconds the day is 1 + 1, the hour
  // 25 % 24 = 1, the minute 1501 % 60 = 1 and the second 1: 2026-10-02T01:01:01Z.
  std::snprintf(text, sizeof text, "2026-10-%02uT%02u:%02u:%02uZ", 1 + seconds / 86400, seconds / 3600 % 24,
                seconds / 60 % 60, seconds % 60);
  return text;
}

// One model whose name is its catalog's time, so that a reader can tell which
// catalog a model came from.
Catalog single_model_catalog(const std::string& updated) {
  Catalog catalog{.updated = updated};
  catalog.models.push_back(RawModel{.provider = "p", .id = "m", .name = updated});
  return catalog;
}

TEST(CatalogRegistry, ConcurrentInstallsNeverMoveTheActiveTimeBack) {
  constexpr int installers = 8;
  constexpr int readers = 8;
  constexpr int installs_each = 2000;
  CatalogRegistry registry(std::make_shared<const Catalog>(single_model_catalog(time_at(0))));

  // Each installer writes only its own slot, and the slots are read after the joins, so they need
  // no lock.
  std::vector<std::string> most_recent_offered(installers);
  std::atomic<int> installers_running{installers};
  std::atomic<int> regressions{0};
  std::atomic<int> mismatches{0};
  std::atomic<long> reads{0};
  // The count must match the number of threads started, since each arrives once; with a larger
  // count they would all wait forever.
  std::latch start(installers + readers);

  std::vector<std::thread> threads;
  for (int i = 0; i < installers; ++i) {
    // The index is copied because the loop changes it while the thread runs; the rest is shared by
    // reference and outlives the joins.
    threads.emplace_back([&, i] {
      std::mt19937 random(static_cast<std::uint32_t>(i + 1));
      // Starting at 1 makes every offer newer than the initial time_at(0), and the upper end is
      // the last second of October 12.
      std::uniform_int_distribution<std::uint32_t> seconds(1, 12 * 86400 - 1);
      std::string highest;
      start.arrive_and_wait();
      for (int n = 0; n < installs_each; ++n) {
        const std::string updated = time_at(seconds(random));
        highest = std::max(highest, updated);
        registry.install_if_newer(single_model_catalog(updated));
      }
      most_recent_offered[i] = highest;
      installers_running.fetch_sub(1);
    });
  }
  for (int i = 0; i < readers; ++i) {
    threads.emplace_back([&] {
      std::string last_time;
      std::string last_model;
      start.arrive_and_wait();
      // The body runs before the test, so each reader reads at least once even if the installers
      // are already done; the last check relies on that.
      do {
        // The time has to be read before the model. An install between the two calls can then only
        // make the model newer; in the other order it would count as a false mismatch.
        const std::string time = registry.updated_time();
        const SharedModel model = registry.find_model("p", "m");
        if (time < last_time || model->name < last_model) regressions.fetch_add(1);
        if (model->name < time) mismatches.fetch_add(1);  // a model is read after its catalog's time
        last_time = time;
        last_model = model->name;
        reads.fetch_add(1);
      } while (installers_running.load() > 0);
    });
  }
  for (std::thread& thread : threads) thread.join();

  // Whatever the interleaving, the latest time offered by any thread must have won.
  EXPECT_EQ(registry.updated_time(), *std::max_element(most_recent_offered.begin(), most_recent_offered.end()));
  EXPECT_EQ(registry.find_model("p", "m")->name, registry.updated_time());
  EXPECT_EQ(regressions.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GE(reads.load(), readers);
}

}  // namespace
}  // namespace zelto::models
