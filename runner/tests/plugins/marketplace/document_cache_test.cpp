/*
 * Checks the on-disk form of a downloaded document: an optional tag, the time of the last check,
 * and the document itself, written under `index` for the marketplace and `catalog` for the model
 * catalog. One test fixes the exact text, the next feeds hand-written files to the loader, and a
 * third saves and loads through a real file. The last test covers a separate helper that filters
 * saved entries out of a JSON array.
 */
#include "runner/src/state/records/roster/document_cache.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/src/json/parse.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/records/roster/saved_entries.hpp"

namespace zelto::roster {
namespace {

// Dereferences the parse result unchecked, so pass it valid JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

TEST(DocumentCache, WritesTagFirstOnlyWhenKnownAndTheDocumentSorted) {
  // The quotes are part of the tag's value, so they appear escaped in the written text.
  const DocumentCache tagged{"\"v1\"", 1700000000, parsed(R"({"b":{"z":1,"a":[{"y":1,"x":2}]},"a":null})")};
  EXPECT_EQ(marketplace_cache_text(tagged),
            "{\n  \"etag\": \"\\\"v1\\\"\",\n  \"checked_at\": 1700000000,\n  \"index\": {\n    \"a\": null,\n"
            "    \"b\": {\n      \"a\": [\n        {\n          \"x\": 2,\n          \"y\": 1\n        }\n      ],\n"
            "      \"z\": 1\n    }\n  }\n}");
  // With no tag the member is left out, while a missing document is still written as null.
  const DocumentCache offline{std::nullopt, 1700000000, json::Value()};
  EXPECT_EQ(marketplace_cache_text(offline), "{\n  \"checked_at\": 1700000000,\n  \"index\": null\n}");
  EXPECT_EQ(catalog_cache_text(offline), "{\n  \"checked_at\": 1700000000,\n  \"catalog\": null\n}");
}

TEST(DocumentCache, LoadsWhatReadsAndNothingElse) {
  testing::TempFolder folder;
  struct Case {
    std::string_view text;
    std::optional<DocumentCache> expected;
  };
  // An absent member takes its default, and a plain array is read by position: tag, time,
  // document. The time must be written as an integer, so 5.0 and 5e0 are refused although they
  // equal 5. A repeated member, a tag of the wrong type or invalid UTF-8 refuses the whole file.
  const Case cases[] = {
      {"{}", DocumentCache{}},
      {R"({"etag":null,"checked_at":5,"index":[1],"other":2})", DocumentCache{std::nullopt, 5, parsed("[1]")}},
      {R"(["t",6,{"a":1}])", DocumentCache{"t", 6, parsed(R"({"a":1})")}},
      {R"({"checked_at":5.0})", std::nullopt},
      {R"({"checked_at":5e0})", std::nullopt},
      {R"({"checked_at":1,"checked_at":2})", std::nullopt},
      {R"({"etag":3})", std::nullopt},
      {"{\"etag\":\"\xff\"}", std::nullopt},
      {"not json", std::nullopt},
  };
  const auto path = folder.path() / "marketplace.json";
  for (const Case& c : cases) {
    folder.write("marketplace.json", std::string(c.text));
    EXPECT_EQ(load_marketplace_cache(path), c.expected) << c.text;
  }
  EXPECT_EQ(load_marketplace_cache(folder.path() / "missing.json"), std::nullopt);
  // The catalog's file names its document `catalog`; `index` is skipped.
  folder.write("catalog.json", R"({"checked_at":1,"index":{"a":1},"catalog":[2]})");
  EXPECT_EQ(load_catalog_cache(folder.path() / "catalog.json"), (DocumentCache{std::nullopt, 1, parsed("[2]")}));
}

TEST(DocumentCache, SavesPrivatelyAndLoadsBackSorted) {
  testing::TempFolder folder;
  const auto path = folder.path() / "sub" / "catalog.json";
  // An empty tag differs from no tag and must survive the round trip, as must a negative time. The
  // `sub` folder does not exist yet, so saving has to create it.
  const DocumentCache cache{"", -3, parsed(R"({"z":1,"a":2})")};
  ASSERT_TRUE(save_catalog_cache(path, cache).ok());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Owner read and write, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_catalog_cache(path), cache);
  EXPECT_EQ(*data_folder::read_file_bytes(path), "{\n  \"etag\": \"\",\n  \"checked_at\": -3,\n  \"catalog\": {\n"
                                              "    \"a\": 2,\n    \"z\": 1\n  }\n}");
}

TEST(SavedEntries, DropsOnlySavedObjectsNamedById) {
  // An entry goes when it is an object, its `saved` is the boolean true and its id is listed. So
  // the first `a` and `c` go, while `b` is not listed and the string "true" does not count. The
  // rest keep their order.
  const json::Value entries = parsed(R"([{"id":"a","saved":true},{"id":"b","saved":true},{"id":"a","saved":false},
      {"id":"a"},{"id":"a","saved":"true"},{"saved":true},"a",{"id":"c","saved":true}])");
  const std::vector<std::string> ids = {"a", "c"};
  EXPECT_EQ(json::Value(drop_saved_entries(entries.as_array(), ids)),
            parsed(R"([{"id":"b","saved":true},{"id":"a","saved":false},{"id":"a"},{"id":"a","saved":"true"},
                {"saved":true},"a"])"));
}

}  // namespace
}  // namespace zelto::roster
