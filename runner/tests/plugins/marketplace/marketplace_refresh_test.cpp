/*
 * Runs marketplace refreshes in a whole App against a local HTTP server that gives prepared
 * replies. A refresh reads the cache file, decides by its check time and the `force` flag whether
 * to ask the server, writes the file again, and swaps the index in memory when a newer one
 * arrives. The tests compare the answer, the exact cache bytes, the requests sent and the index in
 * use. The clock is set by hand, so the hour and five-minute limits are tested to the second.
 */
#include "runner/src/plugins/marketplace/marketplace_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::marketplace {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

constexpr std::int64_t now_seconds = 1700000000;

// Served with its members out of order; the cache keeps them sorted.
constexpr std::string_view newer_document =
    R"({"version":1,"updated":"2027-01-01T00:00:00Z","plugins":[{"name":"P","id":"p","servers":{"s":{"url":"https://x","type":"http"}}}]})";
// How newer_document looks inside the cache file: members sorted and indented one level deeper,
// with the opening brace unindented because it follows `"index": ` on the same line.
constexpr std::string_view newer_cached = R"({
    "plugins": [
      {
        "id": "p",
        "name": "P",
        "servers": {
          "s": {
            "type": "http",
            "url": "https://x"
          }
        }
      }
    ],
    "updated": "2027-01-01T00:00:00Z",
    "version": 1
  })";
// Has the same time as the built-in index but another plugin, so it shows what happens to a
// document that is different yet not newer.
constexpr std::string_view equal_document =
    R"({"version":1,"updated":"2026-10-02T10:13:03Z","plugins":[{"id":"e","name":"E","servers":{"s":{"type":"http","url":"https://e"}}}]})";
// Older than the built-in index, so an App that loads this cache still uses the built-in one.
constexpr std::string_view old_cached = R"({
    "plugins": [],
    "updated": "2001-01-01T00:00:00Z",
    "version": 1
  })";

// Builds the exact bytes expected on disk. The tag is pasted in as it is, so quotes in it must
// already be escaped for JSON. No tag leaves the member out, while an empty one is written as "".
std::string cache_file(std::optional<std::string> etag, std::int64_t checked_at, std::string_view index) {
  std::string text = "{\n";
  if (etag) text += "  \"etag\": \"" + *etag + "\",\n";
  return text + "  \"checked_at\": " + std::to_string(checked_at) + ",\n  \"index\": " + std::string(index) + "\n}";
}

// Compares names exactly, including case, and returns the first match. An absent header gives
// nullopt, unlike one sent with an empty value.
std::optional<std::string> header_of(const testing::RecordedRequest& request, std::string_view name) {
  for (const auto& line : request.headers) {
    if (line.name == name) return line.value;
  }
  return std::nullopt;
}

using testing::has_line;

// An App whose marketplace fetches from `url`, its wall clock at now_seconds.
struct RefreshFixture {
  // Variables, cache file and clock are put in place before the App opens, so it starts with them.
  // The source takes its URL in configure, which therefore has to come after the variables are
  // set.
  explicit RefreshFixture(std::optional<std::string> url, std::optional<std::string> cache = std::nullopt)
      : fixture(testing::AppFixture::Unopened{}) {
    if (url) fixture.set_variable("ZELTO_MARKETPLACE_URL", *url);
    // No URL means fetching is switched off; the spaces show that the switch is trimmed on this
    // path too.
    if (!url) fixture.set_variable("ZELTO_MARKETPLACE_FETCH", " 0 ");
    if (cache) fixture.folder().write("marketplace.json", *cache);
    fixture.clock().set_since_epoch(std::chrono::seconds(now_seconds));
    fixture.open();
    plugin_host::marketplace_source(app()).configure(app().environment);
  }
  app::App& app() { return fixture.app(); }
  std::filesystem::path cache_path() const { return data_folder::marketplace_json_path(fixture.home()); }
  // A file that cannot be read gives nullopt, so a test can expect that no cache was written.
  std::optional<std::string> cache_bytes() const {
    auto bytes = data_folder::read_file_bytes(cache_path());
    return bytes.ok() ? std::optional<std::string>(*bytes) : std::nullopt;
  }
  // Blocks until the refresh is done and turns its three outcomes into one string: the error
  // message, "changed" or "unchanged".
  std::string refresh(bool force) {
    Result<bool> changed = runtime.block_on(plugin_host::marketplace_source(app()).refresh(force));
    if (!changed.ok()) return changed.error().message();
    return *changed ? "changed" : "unchanged";
  }

  // Declared before the fixture, so it is created first and destroyed last, and outlives the App
  // that runs on it.
  Runtime runtime;
  testing::AppFixture fixture;
};

TEST(MarketplaceRefresh, EachOutcomeLeavesItsCacheBytes) {
  // Already escaped for JSON, because cache_file pastes it in unchanged; the server sees the plain
  // value "v1" in quotes.
  const std::string v1 = "\\\"v1\\\"";
  struct Case {
    std::string name;
    std::optional<std::string> cache_before;
    bool force;
    // Also the number of requests expected, so an empty list means the server must not be asked.
    std::vector<FakeReply> replies;
    std::string answer;                 // "{url}" stands for the served URL
    std::optional<std::string> cache_after;  // none: left as it was
    // None means that the header must be absent; an empty string means that it is sent without a
    // value.
    std::optional<std::string> if_none_match;
    std::string updated_after;
  };
  const std::string builtin = "2026-10-02T10:13:03Z";
  // The limit is 3600 seconds: a check 3599 seconds old sends nothing, one 3600 old fetches, and
  // so does one 3600 in the future. A failed fetch or a refused document moves the check time but
  // keeps the old tag and index. An equal document is saved with its new tag although the answer
  // is "unchanged". A tag stored beside a null index is not offered, since a 304 would bring no
  // document. A reply tag with bytes outside ASCII is not kept.
  const Case cases[] = {
      {"fresh", cache_file(v1, now_seconds - 3599, old_cached), false, {}, "unchanged", std::nullopt, std::nullopt,
       builtin},
      {"an hour old", cache_file(std::nullopt, now_seconds - 3600, "null"), false,
       {FakeReply::with_body(200, std::string(newer_document), {{"ETag", "\"v1\""}})}, "changed",
       cache_file(v1, now_seconds, newer_cached), std::nullopt, "2027-01-01T00:00:00Z"},
      {"an hour ahead", cache_file(std::nullopt, now_seconds + 3600, old_cached), false,
       {FakeReply::with_body(200, std::string(newer_document))}, "changed",
       cache_file(std::nullopt, now_seconds, newer_cached), std::nullopt, "2027-01-01T00:00:00Z"},
      {"not modified", cache_file(v1, 5, old_cached), false, {FakeReply::with_body(304, "")}, "unchanged",
       cache_file(v1, now_seconds, old_cached), "\"v1\"", builtin},
      {"forced within the hour", cache_file(v1, now_seconds, old_cached), true, {FakeReply::with_body(304, "")},
       "unchanged", cache_file(v1, now_seconds, old_cached), "\"v1\"", builtin},
      {"server error", cache_file(v1, 5, old_cached), false, {FakeReply::with_body(500, "no")},
       "{url} answered 500 Internal Server Error", cache_file(v1, now_seconds, old_cached), "\"v1\"", builtin},
      {"invalid document", cache_file(v1, 5, old_cached), false,
       {FakeReply::with_body(200, R"({"version":2,"updated":"x"})", {{"ETag", "\"v2\""}})},
       "The marketplace index is version 2; this Zelto reads version 1", cache_file(v1, now_seconds, old_cached),
       "\"v1\"", builtin},
      {"equal document", cache_file(v1, 5, old_cached), false,
       {FakeReply::with_body(200, std::string(equal_document), {{"ETag", "\"v3\""}})}, "unchanged",
       cache_file("\\\"v3\\\"", now_seconds, R"({
    "plugins": [
      {
        "id": "e",
        "name": "E",
        "servers": {
          "s": {
            "type": "http",
            "url": "https://e"
          }
        }
      }
    ],
    "updated": "2026-10-02T10:13:03Z",
    "version": 1
  })"),
       "\"v1\"", builtin},
      {"a tag without a document is not offered", cache_file(v1, 5, "null"), false, {FakeReply::with_body(304, "")},
       "unchanged", cache_file(v1, now_seconds, "null"), std::nullopt, builtin},
      {"an empty tag is kept and offered", cache_file("", 5, old_cached), false,
       {FakeReply::with_body(200, std::string(newer_document), {{"ETag", "caf\xc3\xa9"}})}, "changed",
       cache_file(std::nullopt, now_seconds, newer_cached), "", "2027-01-01T00:00:00Z"},
      {"a broken cache file counts as none", std::string("{\"checked_at\": 1.5}"), false,
       {FakeReply::with_body(500, "")}, "{url} answered 500 Internal Server Error",
       cache_file(std::nullopt, now_seconds, "null"), std::nullopt, builtin},
  };
  for (const Case& c : cases) {
    FakeProviderServer server(c.replies);
    const std::string url = server.url() + "/marketplace/v1.json";
    RefreshFixture f(url, c.cache_before);
    std::string expected = c.answer;
    // Skips the five characters of "{url}" and puts the address in front; the server's port is not
    // known when the table is written.
    if (expected.starts_with("{url}")) expected = url + expected.substr(5);
    EXPECT_EQ(f.refresh(c.force), expected) << c.name;
    EXPECT_EQ(f.cache_bytes(), c.cache_after ? c.cache_after : c.cache_before) << c.name;
    const auto requests = server.requests();
    // Stops the test on a wrong count, before the first request is looked at.
    ASSERT_EQ(requests.size(), c.replies.size()) << c.name;
    if (!requests.empty()) {
      EXPECT_EQ(header_of(requests[0], "If-None-Match"), c.if_none_match) << c.name;
      EXPECT_EQ(header_of(requests[0], "User-Agent"), "zelto/0.1.9") << c.name;
    }
    EXPECT_EQ(current_marketplace_index(f.app())->updated, c.updated_after) << c.name;
  }
}

TEST(MarketplaceRefresh, OffReadsLocksAndWritesNothing) {
  RefreshFixture f(std::nullopt);
  EXPECT_FALSE(plugin_host::marketplace_source(f.app()).updates_enabled());
  // Even a forced refresh is refused while fetching is off, and it leaves no cache file behind.
  EXPECT_EQ(f.refresh(true), "Marketplace updates are off");
  EXPECT_EQ(f.cache_bytes(), std::nullopt);
  EXPECT_EQ(f.runtime.block_on(refresh_marketplace_if_stale(f.fixture.shared_app())), false);
  spawn_marketplace_refresh(f.runtime.executor(), f.fixture.shared_app());
  // Asking for a fresh index still works with fetching off and gives the built-in one.
  EXPECT_EQ(f.runtime.block_on(fresh_marketplace_index(f.app()))->updated, "2026-10-02T10:13:03Z");
  EXPECT_EQ(f.cache_bytes(), std::nullopt);
}

TEST(MarketplaceRefresh, OfflineFirstRunWaitsAnHourAndPlainHttpIsRefusedElsewhere) {
  RefreshFixture offline("http://127.0.0.1:1/marketplace/v1.json");
  // The text of the connection error is left open; it is enough that the failure is not reported
  // as "unchanged".
  EXPECT_NE(offline.refresh(false), "unchanged");
  EXPECT_EQ(offline.cache_bytes(), "{\n  \"checked_at\": 1700000000,\n  \"index\": null\n}");
  // The failed attempt was recorded with the current time, so this call counts as fresh and
  // answers without trying the network again.
  EXPECT_EQ(offline.refresh(false), "unchanged");

  RefreshFixture plain("HTTP://example.invalid/marketplace/v1.json");
  // The URL is quoted as configured, capitals included.
  EXPECT_EQ(plain.refresh(true), "The marketplace URL must use https: HTTP://example.invalid/marketplace/v1.json");
}

TEST(MarketplaceRefresh, AFailedSaveIsLoggedAndTheAnswerStands) {
  FakeProviderServer server({FakeReply::with_body(200, std::string(newer_document))});
  RefreshFixture f(server.url() + "/m.json");
  // Puts a folder with another folder inside where the cache file belongs, so the save cannot
  // replace it.
  std::filesystem::create_directories(f.cache_path() / "taken");
  testing::LogCapture capture("warn");
  // The new index counts as changed even though it could not be written to disk.
  EXPECT_EQ(f.refresh(false), "changed");
  EXPECT_TRUE(has_line(capture.lines(), "WARN saving the marketplace index error="));
}

TEST(MarketplaceRefresh, ConcurrentUnforcedRefreshesFetchOnce) {
  FakeProviderServer server({FakeReply::with_body(200, std::string(newer_document))});
  RefreshFixture f(server.url() + "/m.json");
  // The App is a parameter and not a capture, so the coroutine does not depend on the lambda
  // object. The outcome becomes 1 for changed, 0 for unchanged and -1 for an error.
  auto outcome = [](app::App& app) -> Task<int> {
    Result<bool> changed = co_await plugin_host::marketplace_source(app).refresh(false);
    co_return changed.ok() ? (*changed ? 1 : 0) : -1;
  };
  JoinHandle<int> first = spawn(f.runtime.executor(), outcome(f.app()));
  JoinHandle<int> second = spawn(f.runtime.executor(), outcome(f.app()));
  // One call fetches and gives 1; the other finds the check just made and gives 0. The sum does
  // not depend on which of them runs first.
  EXPECT_EQ(f.runtime.block_on(first.join()) + f.runtime.block_on(second.join()), 1);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(MarketplaceRefresh, BotToolsForceAtMostOneRefreshPerInterval) {
  FakeProviderServer server({FakeReply::with_body(500, ""), FakeReply::with_body(200, std::string(newer_document))});
  // The cache was checked this very second, so an unforced refresh would send nothing; the request
  // below shows that this call forces one.
  RefreshFixture f(server.url() + "/m.json", cache_file(std::nullopt, now_seconds, "null"));
  testing::LogCapture capture("warn");
  // A failed refresh is logged and reported as false instead of being passed on as an error.
  EXPECT_FALSE(f.runtime.block_on(refresh_marketplace_if_stale(f.fixture.shared_app())));
  EXPECT_TRUE(has_line(capture.lines(), "WARN checking for a newer marketplace index error="));
  // The failed attempt starts the interval as well. At 299 seconds no second request goes out, and
  // one second later, at 300, it does.
  f.fixture.clock().advance(std::chrono::seconds(299));
  EXPECT_FALSE(f.runtime.block_on(refresh_marketplace_if_stale(f.fixture.shared_app())));
  EXPECT_EQ(server.request_count(), 1u);
  f.fixture.clock().advance(std::chrono::seconds(1));
  EXPECT_TRUE(f.runtime.block_on(refresh_marketplace_if_stale(f.fixture.shared_app())));
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(MarketplaceRefresh, AFailingClockFetchesOnceThenWaitsForAWorkingOne) {
  FakeProviderServer server(
      {FakeReply::with_body(304, ""), FakeReply::with_body(304, "")});
  RefreshFixture f(server.url() + "/m.json", cache_file(std::nullopt, now_seconds, "null"));
  // Time zero stands for a clock that fails. The saved check time then lies 1700000000 seconds
  // ahead, well past the hour, so the first refresh fetches and saves 0.
  f.fixture.clock().set_since_epoch(std::chrono::nanoseconds(0));
  EXPECT_EQ(f.refresh(false), "unchanged");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(f.cache_bytes(), cache_file(std::nullopt, 0, "null"));
  // Now 0 is compared with 0, which counts as fresh, so a clock stuck at zero does not cause a
  // request on each call.
  EXPECT_EQ(f.refresh(false), "unchanged");
  EXPECT_EQ(server.request_count(), 1u);
  // With the clock working again, the saved 0 is 1700000000 seconds old and the next refresh
  // fetches.
  f.fixture.clock().set_since_epoch(std::chrono::seconds(now_seconds));
  EXPECT_EQ(f.refresh(false), "unchanged");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(MarketplaceRefresh, ANewerIndexIsSwappedWholeAndInstalledPluginsFollow) {
  FakeProviderServer server({FakeReply::with_body(200, std::string(newer_document))});
  RefreshFixture f(server.url() + "/m.json");
  // Held across the refresh to show that the swap replaces the shared pointer and leaves the old
  // index untouched for those still reading it.
  const SharedIndex before = current_marketplace_index(f.app());
  EXPECT_EQ(f.refresh(true), "changed");
  EXPECT_EQ(before->plugins.size(), 45u) << "a holder keeps its index";
  EXPECT_EQ(current_marketplace_index(f.app())->plugins.size(), 1u);
  // The plugin host is told once to refresh the manifests of installed plugins after the swap.
  EXPECT_EQ(f.fixture.plugins().manifest_refreshes.load(), 1);
}

}  // namespace
}  // namespace zelto::marketplace
