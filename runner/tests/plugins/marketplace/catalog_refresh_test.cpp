/*
 * Checks how a newer model catalog is fetched, installed, announced and saved, and how the saved
 * copy is loaded again. A fixture points the app at a fake server, sends models.reload through the
 * method registry and reads the answer, the events and catalog.json. load_cached_catalog is tested
 * on its own with hand-written files. The active catalog belongs to the whole process and outlives
 * each test, so tests date their catalogs relative to the one in force, not to a fixed day.
 */
#include "runner/src/plugins/marketplace/catalog_refresh.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/fake_provider_server.hpp"
#include "base/tests/support/log_capture.hpp"
#include "models/src/active_catalog.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::marketplace {
namespace {

using testing::FakeProviderServer;
using testing::FakeReply;

// The built-in catalog under another updated time: the same models, so the
// rest of the process sees no difference once it is installed.
std::string catalog_dated(std::string_view updated) {
  // Works on a copy of the built-in text and replaces the first place where its updated time
  // stands. If the time were not in the text, replace would throw.
  std::string text(models::builtin_catalog_text());
  const std::string builtin = models::builtin_catalog()->updated;
  text.replace(text.find(builtin), builtin.size(), updated);
  return text;
}

// A year after the active catalog's time: the tests of one process share
// the active catalog, so each dates its own newer one from it.
std::string a_year_later() {
  // Raises just the four digits of the year: 2031-05-01T00:00:00Z becomes 2032-05-01T00:00:00Z.
  const std::string now = models::catalog_updated_time();
  return std::to_string(std::stoi(now.substr(0, 4)) + 1) + now.substr(4);
}

using testing::has_line;

// 2100-01-01: past every catalog these tests date, a year at a time.
constexpr std::int64_t fixture_now = 4102444800;

// The app starts unopened because the variables, the clock and the catalog service have to be in
// place before open. Without a URL, fetching is switched off. configure comes last, since it reads
// the environment of the opened app.
struct CatalogFixture {
  explicit CatalogFixture(std::optional<std::string> url, std::optional<std::string> cache = std::nullopt)
      : fixture(testing::AppFixture::Unopened{}) {
    if (url) fixture.set_variable("ZELTO_MODELS_URL", *url);
    if (!url) fixture.set_variable("ZELTO_MODELS_FETCH", "0");
    if (cache) fixture.folder().write("catalog.json", *cache);
    fixture.clock().set_since_epoch(std::chrono::seconds(fixture_now));
    fixture.customize_services([](app::AppServices& services) { services.catalog = std::make_unique<CatalogRefreshSource>(); });
    fixture.open();
    plugin_host::catalog_source(fixture.app()).configure(fixture.app().environment);
  }
  // Takes the same way as an API request and blocks until it is done. Success gives compact JSON
  // and failure the bare message, so tests compare one string either way.
  std::string call(std::string method) {
    local_api::MethodCall request{fixture.shared_app(), json::Value(json::Object{}), std::move(method)};
    auto outcome = runtime.block_on(local_api::dispatch_api_request(local_api::standard_methods(), std::move(request)));
    return outcome.ok() ? json::write_compact(*outcome) : outcome.error().message();
  }

  // Declared before the fixture, so it is destroyed after it and outlives the app.
  Runtime runtime;
  testing::AppFixture fixture;
};

TEST(CatalogRefresh, ANewerCatalogIsAnnouncedOnceAndAnEqualOneOnlySaved) {
  const std::string active = models::catalog_updated_time();
  const std::string newer = a_year_later();
  // The server gives these replies in order, one for each reload below: the same time, a newer
  // time, then not modified.
  FakeProviderServer server({FakeReply::with_body(200, catalog_dated(active), {{"ETag", "\"same\""}}),
                             FakeReply::with_body(200, catalog_dated(newer), {{"ETag", "\"new\""}}),
                             FakeReply::with_body(304, "")});
  CatalogFixture f(server.url() + "/models/v1.json");
  (void)f.fixture.take_event_names();
  // An equal time counts as no change and raises no event, yet the file is written with the new
  // tag and check time.
  EXPECT_EQ(f.call("models.reload"), R"({"changed":false,"updated":")" + active + R"("})");
  EXPECT_TRUE(f.fixture.take_event_names().empty());
  auto saved = data_folder::read_file_bytes(data_folder::catalog_json_path(f.fixture.home()));
  ASSERT_TRUE(saved.ok());
  // The tag is stored with its own quotes, which is why they appear escaped. checked_at is the
  // fixture's fixed clock.
  EXPECT_TRUE(saved->starts_with("{\n  \"etag\": \"\\\"same\\\"\",\n  \"checked_at\": 4102444800,\n  \"catalog\": {\n"))
      << *saved;

  EXPECT_EQ(f.call("models.reload"), R"({"changed":true,"updated":")" + newer + R"("})");
  EXPECT_EQ(f.fixture.take_event_names(), std::vector<std::string>{"roster.changed"});
  // A forced reload fetches even a second after the last check; 304 keeps
  // the catalog in force.
  EXPECT_EQ(f.call("models.reload"), R"({"changed":false,"updated":")" + newer + R"("})");
  // The third request carries the tag of the second reply, so saving the newer catalog replaced
  // the first tag as well.
  EXPECT_EQ(server.requests().at(2).headers.end() !=
                std::find_if(server.requests().at(2).headers.begin(), server.requests().at(2).headers.end(),
                             [](const auto& line) { return line.name == "If-None-Match" && line.value == "\"new\""; }),
            true);
}

TEST(CatalogRefresh, OffFailsAtOnceAndAFailureStillRecordsTheCheck) {
  CatalogFixture off(std::nullopt);
  EXPECT_EQ(off.call("models.reload"), "Model catalog updates are off");
  // With updates off the call fails before anything is recorded, so no file appears.
  EXPECT_FALSE(std::filesystem::exists(data_folder::catalog_json_path(off.fixture.home())));

  FakeProviderServer server({FakeReply::with_body(500, "")});
  CatalogFixture failing(server.url() + "/models/v1.json");
  EXPECT_EQ(failing.call("models.reload"), server.url() + "/models/v1.json answered 500 Internal Server Error");
  // The time of the failed check is kept. The catalog is null because this home had none saved
  // before.
  EXPECT_EQ(*data_folder::read_file_bytes(data_folder::catalog_json_path(failing.fixture.home())),
            "{\n  \"checked_at\": 4102444800,\n  \"catalog\": null\n}");
}

TEST(LoadCachedCatalog, InstallsOnlyAValidNewerCatalogAndNeverFails) {
  testing::TempFolder home;
  testing::LogCapture capture("warn");
  load_cached_catalog(home.path(), fixture_now);  // no file
  home.write("catalog.json", R"({"checked_at":1,"catalog":null})");
  load_cached_catalog(home.path(), fixture_now);
  home.write("catalog.json", R"({"catalog":{"version":1}})");
  load_cached_catalog(home.path(), fixture_now);
  // Three loads, one warning: a missing file and a null catalog are normal states, and just the
  // incomplete catalog is reported.
  EXPECT_EQ(capture.lines().size(), 1u);
  EXPECT_TRUE(has_line(capture.lines(), "WARN reading the cached model catalog error="));

  const std::string newer = a_year_later();
  // A file without a tag or check time is enough for the catalog in it to be installed.
  home.write("catalog.json", "{\"catalog\":" + catalog_dated(newer) + "}");
  load_cached_catalog(home.path(), fixture_now);
  EXPECT_EQ(models::catalog_updated_time(), newer);
  // This catalog is valid but older than the one in force, so it is passed over.
  home.write("catalog.json", "{\"catalog\":" + catalog_dated("2001-01-01T00:00:00Z") + "}");
  load_cached_catalog(home.path(), fixture_now);
  EXPECT_EQ(models::catalog_updated_time(), newer);
}

// A catalog stamped far past this Device's clock would keep every later
// one out for as long as the process runs: it is refused, fetched or
// cached, and the one in force stays.
TEST(CatalogRefresh, RefusesACatalogFromTheFuture) {
  const std::string active = models::catalog_updated_time();
  // The fixture's clock stands at 2100-01-01, so this catalog is three days ahead of it.
  FakeProviderServer server({FakeReply::with_body(200, catalog_dated("2100-01-04T00:00:00Z"))});
  CatalogFixture f(server.url() + "/models/v1.json");
  EXPECT_EQ(f.call("models.reload"), "The model catalog's updated time 2100-01-04T00:00:00Z is in the future");
  EXPECT_EQ(models::catalog_updated_time(), active);

  testing::TempFolder home;
  testing::LogCapture capture("warn");
  home.write("catalog.json", "{\"catalog\":" + catalog_dated("2100-01-04T00:00:00Z") + "}");
  // The loader returns no error to its caller, so the same refusal shows up as a warning in the
  // log.
  load_cached_catalog(home.path(), fixture_now);
  EXPECT_EQ(models::catalog_updated_time(), active);
  EXPECT_TRUE(has_line(capture.lines(), "WARN reading the cached model catalog error=The model catalog's updated time 2100-01-04T00:00:00Z is in the future"))
      << capture.lines().size();
}

}  // namespace
}  // namespace zelto::marketplace
