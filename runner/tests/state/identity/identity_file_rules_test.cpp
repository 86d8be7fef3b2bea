// The identity and machine file rules beyond the basic goldens: the integer
// range of `created_at`, repeated keys, the optional members written out,
// and key texts that are checked only where they are used.
#include <gtest/gtest.h>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/identity/identity_file.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"

namespace zelto::identity {
namespace {

// The key texts are far shorter than the 43 characters a 32-byte key takes in base64url, which is
// enough here because reading does not check them. The quotes in the name force the writer to
// escape.
MachineFile sample_machine() {
  return MachineFile{"c2VjcmV0", "aWRlbnRpdHk", "Y29udGVudA", "YWNjb3VudA", "Ada's \"laptop\"", "linux",
                     "Debian GNU/Linux 12 (bookworm)", "ThinkPad X1", false, std::nullopt, 1700000000};
}

TEST(IdentityFileRules, RegisteredWithARelayIsWrittenInPlace) {
  MachineFile registered = sample_machine();
  registered.registered = true;
  registered.relay_url = "https://relay.example";
  const std::string text = machine_file_json(registered);
  EXPECT_NE(text.find("  \"name\": \"Ada's \\\"laptop\\\"\",\n"), std::string::npos) << text;
  // Pins the place of the optional relay_url, between registered and created_at, and not just its
  // presence.
  EXPECT_NE(text.find("  \"registered\": true,\n  \"relay_url\": \"https://relay.example\",\n  \"created_at\": "),
            std::string::npos)
      << text;
  // The time comes last, and no newline follows the closing brace.
  EXPECT_TRUE(text.ends_with("1700000000\n}"));
  EXPECT_EQ(*read_machine_file_json(text), registered);
}

TEST(IdentityFileRules, CreatedAtIsASigned64BitInteger) {
  struct Case {
    const char* time;
    bool reads;
  };
  // 9223372036854775807 is the largest signed 64-bit value; one more is refused and not wrapped
  // round. 1e3 and 1.0 are whole in value but are refused for the way they are written.
  const Case cases[] = {{"-1", true},    {"9223372036854775807", true}, {"1e3", false},
                        {"1.0", false},  {"9223372036854775808", false}, {"-9223372036854775809", false},
                        {"null", false}, {"true", false}};
  testing::TempFolder folder;
  const auto path = folder.path() / "identity.json";
  for (const Case& c : cases) {
    const std::string text = std::string(R"({"master_secret":"bWFzdGVy","created_at":)") + c.time + "}";
    ASSERT_TRUE(data_folder::write_file_atomically(path, text).ok());
    EXPECT_EQ(read_identity_file(path).record.has_value(), c.reads) << c.time;
    // Reading never touches the file.
    EXPECT_EQ(*data_folder::read_file_bytes(path), text) << c.time;
  }
}

TEST(IdentityFileRules, AMachineKeyGivenTwiceIsRefusedEvenWithEqualValues) {
  // Cuts the opening brace off the written text, since the new beginning brings its own.
  const std::string name_twice = R"({"name":"a","name":"a",)" + machine_file_json(sample_machine()).substr(1);
  EXPECT_FALSE(read_machine_file_json(name_twice).ok());
  std::string without_name = machine_file_json(sample_machine());
  // Erases from the name's line up to the os line, which relies on the writer putting os right
  // after name. The rest is still valid JSON, so the missing member alone causes the refusal.
  without_name.erase(without_name.find("  \"name\""), without_name.find("  \"os\"") - without_name.find("  \"name\""));
  EXPECT_FALSE(read_machine_file_json(without_name).ok());
  std::string registered_text = machine_file_json(sample_machine());
  // In the sample only `registered` is false, so the first match is the right one, and 5 is the
  // length of the word. The result parses as JSON but has a string where a boolean belongs.
  registered_text.replace(registered_text.find("false"), 5, "\"no\"");
  EXPECT_FALSE(read_machine_file_json(registered_text).ok());
}

TEST(IdentityFileRules, KeyTextsAreCheckedOnlyWhereUsed) {
  // Seven characters cannot hold 32 bytes, yet the file reads well. The error appears only when
  // keys are made from the text, so a successful read says nothing about whether the keys can be
  // used.
  const IdentityFile short_secret{"c2hvcnQ", 1};
  const auto read = read_identity_file_json(identity_file_json(short_secret));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(keys::identity_keys_from_text(read->master_secret).error().message(), "expected 32 bytes");
  MachineFile no_account = sample_machine();
  // The machine file follows the same rule: reading accepts the text, and decode_key32 is what
  // refuses it.
  no_account.account_dek = "";
  const auto machine = read_machine_file_json(machine_file_json(no_account));
  ASSERT_TRUE(machine.ok());
  EXPECT_EQ(keys::decode_key32(machine->account_dek).error().message(), "expected 32 bytes");
}

}  // namespace
}  // namespace zelto::identity
