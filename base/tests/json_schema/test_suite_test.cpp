// The draft 4, 6 and 7 cases of the JSON Schema Test Suite, from the Debian
// package json-schema-test-suite (installed by tools/setup.sh). The
// optional/ folders are not part of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json_schema/validator.hpp"

namespace zelto::json_schema {
namespace {

namespace fs = std::filesystem;

// The groups that reference schemas outside their document. The validator
// never fetches, so each must be refused as not compilable.
const std::set<std::string> kRemoteGroups = {
    "draft4/definitions.json: valid definition",
    "draft4/definitions.json: invalid definition",
    "draft4/ref.json: remote ref, containing refs itself",
    "draft4/refRemote.json: remote ref",
    "draft4/refRemote.json: fragment within remote ref",
    "draft4/refRemote.json: ref within remote ref",
    "draft4/refRemote.json: base URI change",
    "draft4/refRemote.json: base URI change - change folder",
    "draft4/refRemote.json: base URI change - change folder in subschema",
    "draft4/refRemote.json: root ref in remote ref",
    "draft6/definitions.json: valid definition",
    "draft6/definitions.json: invalid definition",
    "draft6/ref.json: remote ref, containing refs itself",
    "draft6/refRemote.json: remote ref",
    "draft6/refRemote.json: fragment within remote ref",
    "draft6/refRemote.json: ref within remote ref",
    "draft6/refRemote.json: base URI change",
    "draft6/refRemote.json: base URI change - change folder",
    "draft6/refRemote.json: base URI change - change folder in subschema",
    "draft6/refRemote.json: root ref in remote ref",
    "draft7/definitions.json: valid definition",
    "draft7/definitions.json: invalid definition",
    "draft7/ref.json: remote ref, containing refs itself",
    "draft7/refRemote.json: remote ref",
    "draft7/refRemote.json: fragment within remote ref",
    "draft7/refRemote.json: ref within remote ref",
    "draft7/refRemote.json: base URI change",
    "draft7/refRemote.json: base URI change - change folder",
    "draft7/refRemote.json: base URI change - change folder in subschema",
    "draft7/refRemote.json: root ref in remote ref",
};

// The environment variable wins whenever it is set, even to an empty string. The draft folder is
// then looked up relative to the current directory.
fs::path suite_folder() {
  if (const char* overridden = std::getenv("ZELTO_JSON_SCHEMA_SUITE")) return overridden;
  return "/usr/share/json-schema-test-suite/tests";
}

// Opens in binary mode so that the bytes reach the parser unchanged. A file that cannot be opened
// gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each draft's files name no $schema; the suite's folder decides the draft.
json::Value with_draft(const json::Value& schema, std::string_view draft) {
  // A schema that already names its draft is left alone, so the folder decides only where the
  // schema is silent.
  if (!schema.is_object() || schema.find("$schema") != nullptr) return schema;
  json::Value copy = schema;
  // Dropping the first 5 characters turns "draft4" into "4", which gives draft-04 in the URI. The
  // caller must pass "draft" followed by a single digit, since the 0 is fixed.
  std::string uri = "http://json-schema.org/draft-0" + std::string(draft.substr(5)) + "/schema#";
  copy.as_object().set("$schema", json::Value(uri));
  return copy;
}

// The parameter is the name of a draft's folder, and also the prefix of its entries in
// kRemoteGroups.
class TestSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(TestSuite, PassesEveryCase) {
  const std::string draft = GetParam();
  fs::path folder = suite_folder() / draft;
  // A missing suite fails the test instead of skipping it, so a machine without the package cannot
  // pass unnoticed.
  ASSERT_TRUE(fs::is_directory(folder)) << folder << " is missing: run tools/setup.sh (json-schema-test-suite)";
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The iterator does not descend into subfolders, which is what keeps optional/ out.
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes failures appear in the same order on each run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int cases = 0;
  std::set<std::string> remote_seen;
  for (const fs::path& file : files) {
    auto groups = json::parse(read_file(file));
    ASSERT_TRUE(groups.ok()) << file << ": " << groups.error().message();
    for (const json::Value& group : groups->as_array()) {
      // This must match the spelling in kRemoteGroups exactly: draft folder, slash, file name,
      // colon, space and the group's description. A difference would send a remote group down the
      // normal path, where the failed compile stops the test.
      std::string name = draft + "/" + file.filename().string() + ": " + group.find("description")->as_string();
      // Boolean schemas cannot carry $schema; they mean the same in drafts 6 and 7.
      json::Value schema = with_draft(*group.find("schema"), draft);
      auto validator = Validator::compile(schema);
      if (kRemoteGroups.contains(name)) {
        remote_seen.insert(name);
        EXPECT_FALSE(validator.ok()) << name << " needs a remote schema and must not compile";
        // There is no validator to run here, so the group's cases are skipped and not counted.
        continue;
      }
      ASSERT_TRUE(validator.ok()) << name << ": " << validator.error().message();
      for (const json::Value& test : group.find("tests")->as_array()) {
        const json::Value& data = *test.find("data");
        bool expected = test.find("valid")->as_bool();
        std::string label = name + " / " + test.find("description")->as_string();
        // The yes-or-no answer and the error list are checked apart: a valid value must give true
        // and no errors, an invalid one false and at least one.
        EXPECT_EQ(validator->is_valid(data), expected) << label;
        auto errors = validator->validate(data);
        EXPECT_EQ(errors.empty(), expected) << label;
        ++cases;
      }
    }
  }
  // Catches stale entries: a listed group that no file contains fails. The prefix test is needed
  // because the list covers three drafts, while one run of the test reads a single folder.
  for (const std::string& group : kRemoteGroups) {
    if (group.starts_with(draft + "/")) {
      EXPECT_TRUE(remote_seen.contains(group)) << group << " was not found";
    }
  }
  // A floor against a run that passes because it read almost nothing.
  EXPECT_GT(cases, 250);
}

INSTANTIATE_TEST_SUITE_P(Drafts, TestSuite, ::testing::Values("draft4", "draft6", "draft7"));

}  // namespace
}  // namespace zelto::json_schema
