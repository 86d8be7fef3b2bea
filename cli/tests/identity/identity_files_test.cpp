/*
 * Fixes the text form of the identity and machine files and what their readers accept. Records are
 * turned into JSON and compared byte for byte, then read back, so writer and reader are held to
 * each other. Further tests feed the readers altered text through real files in a temporary
 * folder, and check which problem is reported and which permissions a written file has.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "agent/tests/support/temp_folder.hpp"
#include "cli/src/data_folder/atomic_file.hpp"
#include "cli/src/identity/identity_file.hpp"
#include "cli/src/identity/machine_file.hpp"
#include "cli/src/keys/key_set.hpp"
#include "cli/src/keys/key_text.hpp"

namespace zelto::identity {
namespace {

// The fields are filled by position, so a field added or moved in MachineFile changes what these
// values mean. The name holds quotation marks to exercise the escaping.
MachineFile sample_machine() {
  return MachineFile{"c2VjcmV0", "aWRlbnRpdHk", "Y29udGVudA", "YWNjb3VudA", "Ada's \"laptop\"", "linux",
                     "Debian GNU/Linux 12 (bookworm)", "ThinkPad X1", false, std::nullopt, 1700000000};
}

// The key order, the two-space indent and the missing line break at the end are all part of the
// expected text. An absent relay_url is written as null and not left out.
TEST(IdentityFiles, MachineFileGolden) {
  EXPECT_EQ(machine_file_json(sample_machine()),
            "{\n"
            "  \"machine_secret\": \"c2VjcmV0\",\n"
            "  \"identity_pubkey\": \"aWRlbnRpdHk\",\n"
            "  \"content_pubkey\": \"Y29udGVudA\",\n"
            "  \"account_dek\": \"YWNjb3VudA\",\n"
            "  \"name\": \"Ada's \\\"laptop\\\"\",\n"
            "  \"os\": \"linux\",\n"
            "  \"os_version\": \"Debian GNU/Linux 12 (bookworm)\",\n"
            "  \"model\": \"ThinkPad X1\",\n"
            "  \"registered\": false,\n"
            "  \"relay_url\": null,\n"
            "  \"created_at\": 1700000000\n"
            "}");
  MachineFile registered = sample_machine();
  registered.registered = true;
  registered.relay_url = "https://relay.example";
  const std::string text = machine_file_json(registered);
  EXPECT_NE(text.find("  \"registered\": true,\n  \"relay_url\": \"https://relay.example\",\n"), std::string::npos);
  // Reading the written text gives an equal record, so no field is lost on the way.
  EXPECT_EQ(*read_machine_file_json(text), registered);
}

TEST(IdentityFiles, IdentityFileGolden) {
  const IdentityFile file{"bWFzdGVy", 1700000001};
  EXPECT_EQ(identity_file_json(file),
            "{\n"
            "  \"master_secret\": \"bWFzdGVy\",\n"
            "  \"created_at\": 1700000001\n"
            "}");
  EXPECT_EQ(*read_identity_file_json(identity_file_json(file)), file);
}

TEST(IdentityFiles, MachineFileWithoutTheOptionalKeysIsWrittenBackWithBoth) {
  // This text has neither registered nor relay_url, and has a key the reader does not know. The
  // missing two read as false and no value. The unknown one is accepted but not kept, so reading
  // and writing back drops it.
  const std::string old_form =
      R"({"machine_secret":"s","identity_pubkey":"i","content_pubkey":"c","account_dek":"a","name":"n",)"
      R"("os":"linux","os_version":"12","model":"m","created_at":5,"later":{"x":[1]}})";
  auto read = read_machine_file_json(old_form);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_FALSE(read->registered);
  EXPECT_FALSE(read->relay_url.has_value());
  const std::string written = machine_file_json(*read);
  EXPECT_NE(written.find("\"registered\": false,\n  \"relay_url\": null,"), std::string::npos) << written;
  EXPECT_EQ(written.find("later"), std::string::npos);
}

TEST(IdentityFiles, ReaderTable) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const std::string secret = R"("master_secret":"bWFzdGVy")";
  // created_at must be written as a whole number that fits a signed 64-bit integer. -1 reads; 1e3
  // does not, although its value is whole; 9223372036854775808 is 2^63, one more than fits. A
  // repeated key is refused even when both values agree, while an unknown key is let through.
  const Case cases[] = {
      {"plain", "{" + secret + R"(,"created_at":1})", true},
      {"white space around", " \t\r\n{" + secret + R"(,"created_at":1})" + "\n\t ", true},
      {"unknown key", "{" + secret + R"(,"created_at":1,"note":"x"})", true},
      {"negative time", "{" + secret + R"(,"created_at":-1})", true},
      {"fraction", "{" + secret + R"(,"created_at":1.5})", false},
      {"string time", "{" + secret + R"(,"created_at":"0"})", false},
      {"exponent", "{" + secret + R"(,"created_at":1e3})", false},
      {"out of range", "{" + secret + R"(,"created_at":9223372036854775808})", false},
      {"key twice", "{" + secret + "," + secret + R"(,"created_at":1})", false},
      {"byte-order mark", "\xEF\xBB\xBF{" + secret + R"(,"created_at":1})", false},
      {"missing created_at", "{" + secret + "}", false},
      {"missing master_secret", R"({"created_at":1})", false},
      {"secret not a string", R"({"master_secret":5,"created_at":1})", false},
      {"text after", "{" + secret + R"(,"created_at":1} x)", false},
      {"array form", R"(["bWFzdGVy",1])", false},
      {"not JSON", "identity", false},
  };
  testing::TempFolder folder;
  // Every case overwrites the same identity.json, so a case must not rely on what an earlier one
  // left.
  for (const Case& c : cases) {
    const auto path = folder.path() / "identity.json";
    ASSERT_TRUE(data_folder::write_file_atomically(path, c.text).ok());
    const auto checked = read_identity_file(path);
    // A file that does not read has no record and names a problem; each refusal in this table is
    // reported as invalid.
    EXPECT_EQ(checked.record.has_value(), c.reads) << c.name;
    if (!c.reads) EXPECT_EQ(checked.problem, data_folder::FileProblem::invalid) << c.name;
    // Reading never touches the file.
    EXPECT_EQ(*data_folder::read_file_bytes(path), c.text) << c.name;
  }
  const MachineFile machine = sample_machine();
  // substr(1) drops the opening brace of the machine text so that two more names fit in front of
  // it. With the one already inside, the key occurs three times.
  const std::string name_twice = R"({"name":"a","name":"a",)" + machine_file_json(machine).substr(1);
  ASSERT_TRUE(data_folder::write_file_atomically(folder.path() / "machine.json", name_twice).ok());
  EXPECT_EQ(read_machine_file(folder.path() / "machine.json").problem, data_folder::FileProblem::invalid);
  // An absent file is told apart from one that is there but cannot be read as a file, for which
  // the next line passes the folder itself.
  EXPECT_EQ(read_machine_file(folder.path() / "none.json").problem, data_folder::FileProblem::missing);
  EXPECT_EQ(read_machine_file(folder.path()).problem, data_folder::FileProblem::unreadable);
}

TEST(IdentityFiles, KeyTextsAreCheckedOnlyWhereUsed) {
  // The file readers check the form of the JSON, not the length of the keys in it. A key that is
  // not 32 bytes long therefore reads without error and fails later, when it is turned into a key.
  const IdentityFile short_secret{"c2hvcnQ", 1};
  const auto read = read_identity_file_json(identity_file_json(short_secret));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(keys::identity_keys_from_text(read->master_secret).error().message(), "expected 32 bytes");
  MachineFile no_account = sample_machine();
  no_account.account_dek = "";
  const auto machine = read_machine_file_json(machine_file_json(no_account));
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(keys::decode_key32(machine->account_dek).error().message(), "expected 32 bytes");
}

TEST(IdentityFiles, WrittenPrivateToTheUser) {
  testing::TempFolder folder;
  const auto path = folder.path() / "machine.json";
  ASSERT_TRUE(write_machine_file(path, sample_machine()).ok());
  // The mask keeps the permission bits for owner, group and others. What remains must be exactly
  // read and write for the owner, 0600, because the file holds secrets.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace zelto::identity
