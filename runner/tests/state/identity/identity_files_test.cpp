/*
 * Checks how identity.json and machine.json are written, read back and judged unusable, plus the
 * short hash used to tell keys apart. A record goes through a writer into a fresh temporary folder
 * and is compared there as exact bytes, then read back into an equal record. Reads return either a
 * record or a problem saying why there is none, so a caller can tell an absent file from a damaged
 * one. The JSON text functions are also tried without a file, to show which defaults fill in for
 * absent keys.
 */
#include <gtest/gtest.h>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/identity/identity_file.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::identity {
namespace {

// The expected text pins two-space indentation, the key order and the lack of a final newline.
// Keys with no value set are still written: registered as false and relay_url as null.
TEST(IdentityFiles, WrittenPrettyWithEveryKeyInOrder) {
  testing::TempFolder folder;
  MachineFile machine;
  machine.machine_secret = "ms";
  machine.identity_pubkey = "ip";
  machine.content_pubkey = "cp";
  machine.account_dek = "";
  machine.name = "zulu";
  machine.os = "linux";
  machine.os_version = "12";
  machine.model = "x86_64";
  machine.created_at = 7;
  ASSERT_TRUE(write_machine_file(folder.path() / "machine.json", machine).ok());
  EXPECT_EQ(testing::read_file(folder.path() / "machine.json"),
            "{\n  \"machine_secret\": \"ms\",\n  \"identity_pubkey\": \"ip\",\n  \"content_pubkey\": \"cp\",\n"
            "  \"account_dek\": \"\",\n  \"name\": \"zulu\",\n  \"os\": \"linux\",\n  \"os_version\": \"12\",\n"
            "  \"model\": \"x86_64\",\n  \"registered\": false,\n  \"relay_url\": null,\n  \"created_at\": 7\n}");
  // Both keys and secrets sit in this file, so its mode has to be owner read and write, with
  // nothing for group or others.
  EXPECT_EQ(testing::file_mode(folder.path() / "machine.json"), 0600u);
  ASSERT_TRUE(write_identity_file(folder.path() / "identity.json", {"secret", 9}).ok());
  EXPECT_EQ(testing::read_file(folder.path() / "identity.json"),
            "{\n  \"master_secret\": \"secret\",\n  \"created_at\": 9\n}");
  EXPECT_EQ(read_machine_file(folder.path() / "machine.json").record, machine);
}

TEST(IdentityFiles, ReadingSaysWhyThereIsNoRecord) {
  using data_folder::FileProblem;
  // No text means no file is written at all, which differs from the empty text of the "empty"
  // case: the first reads as missing, the second as invalid. No problem means that a record is
  // expected.
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<FileProblem> problem;
  };
  const std::string valid = R"({"master_secret": "s", "created_at": 1})";
  const Case cases[] = {
      {"missing", std::nullopt, FileProblem::missing},
      {"valid", valid, std::nullopt},
      {"white space around", " \t\r\n" + valid + "\n ", std::nullopt},
      {"unknown key skipped", R"({"x": [1], "master_secret": "s", "created_at": 1})", std::nullopt},
      {"empty", "", FileProblem::invalid},
      {"fraction", R"({"master_secret": "s", "created_at": 1.5})", FileProblem::invalid},
      {"text time", R"({"master_secret": "s", "created_at": "0"})", FileProblem::invalid},
      {"twice", R"({"master_secret": "s", "master_secret": "s", "created_at": 1})", FileProblem::invalid},
      {"missing key", R"({"master_secret": "s"})", FileProblem::invalid},
      {"array form", R"(["s", 1])", FileProblem::invalid},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, FileProblem::invalid},
      {"trailing text", valid + " x", FileProblem::invalid},
  };
  for (const auto& c : cases) {
    testing::TempFolder folder;
    if (c.text) folder.write("identity.json", *c.text);
    const auto read = read_identity_file(folder.path() / "identity.json");
    EXPECT_EQ(read.problem, c.problem) << c.name;
    EXPECT_EQ(read.record.has_value(), !c.problem) << c.name;
  }
  testing::TempFolder folder;
  // A directory under the file's name exists but cannot be read as text, so the answer must be
  // unreadable and not missing.
  std::filesystem::create_directory(folder.path() / "identity.json");
  EXPECT_EQ(read_identity_file(folder.path() / "identity.json").problem, FileProblem::unreadable);
}

TEST(IdentityFiles, MachineFileDefaults) {
  // The input leaves out registered and relay_url and carries an unknown key. Reading fills in the
  // two defaults, and writing again spells them out while the unknown key is dropped.
  const auto read = read_machine_file_json(
      R"({"machine_secret":"m","identity_pubkey":"i","content_pubkey":"c","account_dek":"","name":"n","os":"o",)"
      R"("os_version":"v","model":"x","created_at":3,"extra":true})");
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->registered);
  EXPECT_EQ(read->relay_url, std::nullopt);
  EXPECT_TRUE(machine_file_json(*read).find("\"registered\": false,\n  \"relay_url\": null,") != std::string::npos);
  EXPECT_EQ(machine_file_json(*read).find("extra"), std::string::npos);
}

// Eight bytes give sixteen hex digits. The input is hashed as plain text and not decoded first, so
// "key" and "key=" differ although base64 padding might make them look alike.
TEST(ShortFingerprint, FirstEightBytesOfTheSha256InHex) {
  EXPECT_EQ(short_fingerprint("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(short_fingerprint(""), "e3b0c44298fc1c14");
  EXPECT_NE(short_fingerprint("key"), short_fingerprint("key="));
}

}  // namespace
}  // namespace zelto::identity
