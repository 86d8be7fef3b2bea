// The data folder's JSON files: the generic loader and saver, and
// settings.json.
#include "runner/src/state/data_folder/json_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/data_folder/settings_file.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::data_folder {

// The defaulted comparison lets the tests check a whole loaded record in one EXPECT_EQ, also
// against the optional that load_json_file returns.
struct Sample {
  std::string name;
  double weight = 0;
  std::optional<std::string> note;
  friend bool operator==(const Sample&, const Sample&) = default;
};

}  // namespace zelto::data_folder

namespace zelto::json {
// This specialization has to come before the first load or save of a Sample, which would otherwise
// use the general template. A file without name or weight is refused, while one without note loads
// with note unset.
template <>
inline constexpr auto fields<data_folder::Sample> = record("Sample",
    field("name", &data_folder::Sample::name),
    field("weight", &data_folder::Sample::weight),
    field("note", &data_folder::Sample::note, omit_when_absent));
}  // namespace zelto::json

namespace zelto::data_folder {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(JsonFile, AnyFailureLoadsAsNone) {
  TempFolder folder;
  // A folder under a JSON file's name exists but has no text to read, so this covers a path where
  // an existence check alone would pass.
  fs::create_directories(folder.path() / "a-folder.json");
  struct Case {
    std::string_view name;
    std::optional<std::string> content;  // none: no file
  };
  // The byte \xFF cannot occur in UTF-8, and it needs an ordinary literal because a raw string
  // would keep the escape as four characters. The trailing text case starts with a complete
  // record, so a reader that stopped after the first value would wrongly accept it.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"empty", std::string("")},
      {"a lone brace", std::string("{")},
      {"invalid UTF-8", std::string("{\"name\":\"\xFF\",\"weight\":1}")},
      {"a missing field", std::string(R"({"name":"x"})")},
      {"trailing text", std::string(R"({"name":"x","weight":1} x)")},
      {"another type", std::string(R"([1,2])")},
  };
  for (const Case& c : cases) {
    const fs::path path = folder.path() / (std::string(c.name) + ".json");
    // No content leaves the file out, while an empty string creates a file of zero bytes.
    if (c.content) folder.write(path.filename().string(), *c.content);
    EXPECT_EQ(load_json_file<Sample>(path), std::nullopt) << c.name;
  }
  EXPECT_EQ(load_json_file<Sample>(folder.path() / "a-folder.json"), std::nullopt) << "a folder";
  // The counterpart to the failures: a loader that returned none for everything would fail here.
  // The unknown key extra is skipped, and the absent note stays unset.
  folder.write("good.json", "{\"name\":\"x\",\"weight\":1.5,\"extra\":[1]}");
  EXPECT_EQ(load_json_file<Sample>(folder.path() / "good.json"), (Sample{"x", 1.5, std::nullopt}));
}

TEST(JsonFile, SavesPrettyTextWithoutAFinalLineBreak) {
  TempFolder folder;
  const fs::path path = folder.path() / "nested" / "sample.json";
  // The folder nested does not exist yet, so the save has to create it.
  ASSERT_TRUE(save_json_file(path, Sample{"x", 2.5, "n"}).ok());
  EXPECT_EQ(testing::read_file(path), "{\n  \"name\": \"x\",\n  \"weight\": 2.5,\n  \"note\": \"n\"\n}");
  EXPECT_EQ(load_json_file<Sample>(path), (Sample{"x", 2.5, "n"}));
}

TEST(JsonFile, RefusesATextItsReaderWouldNotRead) {
  TempFolder folder;
  const fs::path path = folder.path() / "sample.json";
  ASSERT_TRUE(save_json_file(path, Sample{"old", 1, std::nullopt}).ok());
  // JSON has no form for NaN, so the save has to fail before it touches the file already there.
  const Status saved = save_json_file(path, Sample{"new", std::numeric_limits<double>::quiet_NaN(), std::nullopt});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "a number is not finite");
  EXPECT_EQ(load_json_file<Sample>(path), (Sample{"old", 1, std::nullopt})) << "the old file stays";
}

TEST(SettingsFile, LoadsWhatReadsAndNothingElse) {
  struct Case {
    std::string_view name;
    std::optional<std::string> content;
    std::optional<std::string> relay_url;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"malformed", std::string("{\"relay_url\":"), std::nullopt},
      {"a number", std::string(R"({"relay_url":5})"), std::nullopt},
      {"null", std::string("{\n  \"relay_url\": null\n}"), std::nullopt},
      {"a text", std::string(R"({"relay_url":"https://r.example"})"), std::string("https://r.example")},
      {"extra keys", std::string(R"({"theme":"dark","relay_url":"https://r"})"), std::string("https://r")},
  };
  for (const Case& c : cases) {
    // The settings file has a fixed name, so a shared folder would carry one case's file into the
    // next, and "no file" would depend on the order of the cases.
    TempFolder home;
    if (c.content) home.write("settings.json", *c.content);
    // The loader returns plain settings and no error: a missing, malformed or wrongly typed file
    // looks the same to the caller as an explicit null.
    EXPECT_EQ(load_settings_file(home.path()).relay_url, c.relay_url) << c.name;
  }
}

TEST(SettingsFile, SavesTheRecordsBytesAndDropsExtraKeys) {
  TempFolder home;
  home.write("settings.json", R"({"theme":"dark","relay_url":"https://old"})");
  ASSERT_TRUE(save_settings_file(home.path(), roster::Settings{"https://r.example"}).ok());
  EXPECT_EQ(testing::read_file(settings_json_path(home.path())), "{\n  \"relay_url\": \"https://r.example\"\n}");
  // An unset address is written as null, so the key stays in the file.
  ASSERT_TRUE(save_settings_file(home.path(), roster::Settings{}).ok());
  EXPECT_EQ(testing::read_file(settings_json_path(home.path())), "{\n  \"relay_url\": null\n}");
  EXPECT_EQ(load_settings_file(home.path()).relay_url, std::nullopt);

  // A data folder that does not exist yet is created.
  const fs::path fresh = home.path() / "fresh";
  // The value "x" is no URL, yet it is saved and read back as given: neither step checks its form.
  ASSERT_TRUE(save_settings_file(fresh, roster::Settings{"x"}).ok());
  EXPECT_EQ(load_settings_file(fresh).relay_url, "x");
  // A failed write is returned.
  fs::create_directories(home.path() / "blocked" / "settings.json");
  // A folder stands where settings.json should go, and a file can neither be written into it nor
  // renamed over it.
  EXPECT_FALSE(save_settings_file(home.path() / "blocked", roster::Settings{"x"}).ok());
}

}  // namespace
}  // namespace zelto::data_folder
