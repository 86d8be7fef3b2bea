// The identity commands as a user runs them: the built program in a child
// process with its own data folder, standard input from a pipe.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "base/src/base/base64.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "cli/src/commands/identity_commands.hpp"
#include "cli/tests/support/program_run.hpp"
#include "runner/src/state/data_folder/data_folder_lock.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/keys/backup_phrase.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::commands {
namespace {

using testing::ProgramRun;
using testing::TempFolder;
using testing::shell_quoted;
using testing::file_text;


// Each `run` starts a new process, but `folder` lasts as long as the struct, so whatever one run
// saves is there for the next. A test that needs a Device without an identity makes a new
// `Program`. `home` is initialized from `folder`, so `folder` has to stay declared before it.
struct Program {
  TempFolder folder;
  std::filesystem::path home = folder.path() / "home";
  std::string relay;

  ProgramRun run(const std::vector<std::string>& words, const std::string& input = "") {
    // The input is written to a file that becomes the child's standard input. With the default
    // empty `input` the child meets end of file at once instead of waiting on the terminal of
    // whoever runs the tests.
    const std::filesystem::path in = folder.path() / "stdin";
    std::ofstream(in) << input;
    // Variables inherited from the shell that runs the tests are removed first, so a relay or port
    // set there cannot change a result. HOME points into the temporary folder as well, which keeps
    // paths derived from it away from the real home folder.
    std::string command = "env -u ZELTO_PORT -u ZELTO_LOG -u ZELTO_RELAY_URL -u ZELTO_DEV -u ZELTO_DEFAULT_RELAY_URL HOME=" +
                          shell_quoted(folder.path().string()) + " ZELTO_HOME=" + shell_quoted(home.string());
    // An empty `relay` leaves the variable unset, which is how a test asks for a Device without a
    // relay.
    if (!relay.empty()) command += " ZELTO_RELAY_URL=" + shell_quoted(relay);
    command.append(" ").append(testing::test_program("zelto"));
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    for (const std::string& word : words) command += " " + shell_quoted(word);
#pragma GCC diagnostic pop
    const std::filesystem::path out = folder.path() / "stdout";
    const std::filesystem::path err = folder.path() / "stderr";
    // The output file names are fixed, so two runs of one `Program` must not overlap: the second
    // would truncate what the first wrote. They are plain files, so a test can also read them
    // while the child still runs, as `TwoFoldersPair` does.
    command += " >" + shell_quoted(out.string()) + " 2>" + shell_quoted(err.string()) + " <" + shell_quoted(in.string());
    const int status = std::system(command.c_str());
    ProgramRun result;
    // `std::system` returns a wait status, not an exit code. A shell that did not exit normally
    // gives -1, which no real exit code (0 to 255) equals, so such a run cannot pass a check for 0
    // or 1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = file_text(out);
    result.err = file_text(err);
    return result;
  }
};

// The separator goes in front of each group except the first, so the result has single spaces and
// none at either end. That matches the form `identity new` prints, in which the first test counts
// the spaces.
std::string phrase_of(const keys::IdentityKeys& identity) {
  std::string out;
  for (const auto& group : keys::format_backup_phrase(identity.secret())) out += (out.empty() ? "" : " ") + group;
  return out;
}

// The relay's `key` blob as the identity's own Devices publish it: a new
// account key, signed by the identity and sealed to its content key.
void put_signed_account_key(testing::FakeRelay& relay, const keys::IdentityKeys& identity) {
  const keys::SecretKey account = keys::random_secret();
  // The order is sign, seal, then encode: the signature ends up inside the sealed box, and the
  // relay is handed base64url text. The identity passed in must be the one being restored, since
  // the box is sealed to its content key.
  relay.put_blob("key", encode_base64url(*sealing::seal_to_key(identity.box_public_key_text(),
                                                                identity::signed_account_key(identity, account.bytes()))));
}

TEST(IdentityProgram, NewPrintsThePhraseAndShowPrintsItsKeys) {
  Program p;
  const ProgramRun created = p.run({"identity", "new", "--name", "Ada"});
  ASSERT_EQ(created.code, 0) << created.err;
  const std::string head = "Identity created on this Device.\n\nBackup phrase (write it down; it is the identity):\n\n  ";
  const std::string tail = "\n\nNo relay configured. Set ZELTO_RELAY_URL to sync with other Devices.\n";
  ASSERT_TRUE(created.out.starts_with(head)) << created.out;
  ASSERT_TRUE(created.out.ends_with(tail)) << created.out;
  // The phrase is whatever stands between the fixed head and tail. The two assertions before this
  // line have to hold first, because the length is found by subtracting both sizes from the whole
  // output.
  const std::string phrase = created.out.substr(head.size(), created.out.size() - head.size() - tail.size());
  // Twelve separators mean thirteen groups.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 12);
  // The keys are rebuilt from the printed phrase alone. When `identity show` then prints the same
  // public key, the phrase is proven to be enough to recover the identity.
  const keys::IdentityKeys identity(*keys::parse_backup_phrase(phrase));
  const std::string key = identity.signing_public_key_text();

  const ProgramRun shown = p.run({"identity", "show"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  // This copy is taken before the second `identity new`, and the comparison further down shows
  // that the refused command left the file byte for byte as it was.
  const std::string machine_file = file_text(data_folder::machine_json_path(p.home));
  EXPECT_TRUE(shown.out.starts_with("identity id:   " + identity::short_fingerprint(key) + "\nidentity key:  " + key +
                                    "\nmachine key:   "))
      << shown.out;
  EXPECT_NE(shown.out.find("\ndevice name:   Ada ("), std::string::npos) << shown.out;
  EXPECT_TRUE(shown.out.ends_with("\nholds master:  true\nregistered:    false\n")) << shown.out;

  const ProgramRun again = p.run({"identity", "new"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  // How to keep, start over or restore, and no advice to delete the folder.
  EXPECT_EQ(again.err, "Error: " + identity_new_again_text(p.home) + "\n");
  EXPECT_TRUE(again.err.starts_with("Error: This Device already has an identity. ")) << again.err;
  EXPECT_NE(again.err.find("--home ~/.zelto-new identity restore"), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("Remove " + p.home.string()), std::string::npos) << again.err;
  EXPECT_EQ(file_text(data_folder::machine_json_path(p.home)), machine_file);

  // A joined Device holds no identity.json.
  std::filesystem::remove(data_folder::identity_json_path(p.home));
  // With the file gone the Device still shows its identity, but reports that it does not hold the
  // master.
  EXPECT_NE(p.run({"identity", "show"}).out.find("holds master:  false\n"), std::string::npos);
}

TEST(IdentityProgram, NewSyncsBrieflyBeforeItExits) {
  testing::FakeRelay relay;
  Program p;
  p.relay = relay.url();
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun created = p.run({"identity", "new", "--name", "Ada"});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(created.code, 0) << created.err;
  std::set<std::string> kinds;
  // The set drops repeated kinds, so the check asks that each of the three kinds was published at
  // least once, whatever their order or number.
  for (const roster::BlobIn& blob : relay.blobs()) kinds.insert(blob.kind);
  EXPECT_TRUE(kinds.contains("key") && kinds.contains("machine") && kinds.contains("roster")) << kinds.size();
  EXPECT_EQ(relay.sync_sockets().opened(), 1U);
  // Eight seconds is how long the command waits on a relay that stays silent. Finishing sooner
  // shows that it stopped because a sync pass completed and not because the time ran out.
  EXPECT_LT(took, std::chrono::seconds(8)) << "it ends after its first completed pass";
}

// The relay's eight seconds plus the program's own start and key making:
// a sanitized program takes seconds more for those (12.6 s in all under
// AddressSanitizer on a loaded machine).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kSilentRelayRunLimit = std::chrono::seconds(20);
#else
constexpr auto kSilentRelayRunLimit = std::chrono::seconds(12);
#endif

TEST(IdentityProgram, NewAgainstARelayThatNeverAnswersEndsAfterEightSeconds) {
  testing::FakeProviderServer silent([](const testing::RecordedRequest&) {
    testing::FakeReply reply;
    // The connection is accepted but the reply stalls before its head, so the command meets
    // silence and not a refused connection, which could end the sync much earlier.
    reply.stall_before_head = true;
    return reply;
  });
  Program p;
  p.relay = silent.url();
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun created = p.run({"identity", "new"});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(created.code, 0) << created.err;
  // The lower bound sits one second under the eight-second limit and catches a command that gives
  // up early. The upper bound adds room for program start and key making. The exit code stays 0,
  // since the identity exists whether or not the sync finished.
  EXPECT_GE(took, std::chrono::seconds(7));
  EXPECT_LT(took, kSilentRelayRunLimit);
}

TEST(IdentityProgram, ShowOnAFreshFolderAndAFaultyMachineSecret) {
  Program p;
  // A Device without an identity is a normal state for `show`: it prints what to run next on
  // standard output and exits with 0.
  const ProgramRun fresh = p.run({"identity", "show"});
  EXPECT_EQ(fresh.code, 0);
  EXPECT_EQ(fresh.out, "No identity on this Device. Run `zelto identity new`.\n");
  ASSERT_EQ(p.run({"identity", "new"}).code, 0);
  const auto machine = data_folder::machine_json_path(p.home);
  std::string text = file_text(machine);
  const std::string member = "\"machine_secret\":";
  const auto at = text.find(member);
  ASSERT_NE(at, std::string::npos) << text;
  // The search starts after the colon, so the first quote found opens the value, and adding 1
  // gives the value's first character. The next quote closes it. Replacing only the text between
  // them keeps the file valid JSON, so the failure comes from the secret's length: four base64
  // characters hold at most 3 bytes, not 32.
  const auto start = text.find('"', at + member.size()) + 1;
  const auto end = text.find('"', start);
  text.replace(start, end - start, "AAAA");
  std::ofstream(machine, std::ios::trunc) << text;
  const ProgramRun shown = p.run({"identity", "show"});
  EXPECT_EQ(shown.code, 1);
  // Two lines are already out when the secret is found to be faulty, so the command prints part of
  // its report and then fails with exit code 1.
  EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 2) << shown.out;
  EXPECT_EQ(shown.err, "Error: expected 32 bytes\n");
}

TEST(IdentityProgram, RestoreReadsThePhraseFromAPipe) {
  testing::FakeRelay relay;
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  put_signed_account_key(relay, identity);
  std::string phrase = phrase_of(identity);
  // The first space at or after index 20 becomes a line break, so the phrase arrives on two lines.
  // Restoring it shows that a line break separates groups as well as a space does.
  phrase[phrase.find(' ', 20)] = '\n';

  Program p;
  p.relay = relay.url();
  const ProgramRun empty = p.run({"identity", "restore"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "Error: Backup phrase has the wrong length\n");
  // 5000 characters are far more than a phrase needs. Too much input gets the same message as none
  // at all.
  const ProgramRun too_long = p.run({"identity", "restore"}, std::string(5000, 'a'));
  EXPECT_EQ(too_long.err, "Error: Backup phrase has the wrong length\n");
  // Both malformed phrases were refused before anything went to the relay.
  EXPECT_EQ(relay.request_count(), 0u);

  const ProgramRun restored = p.run({"identity", "restore"}, phrase + "\n");
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(restored.out, "Identity restored. Run `zelto serve` to sync.\n");
  EXPECT_NE(file_text(data_folder::machine_json_path(p.home)).find(identity.signing_public_key_text()),
            std::string::npos);

  // The phrase is valid and belongs to this very identity, yet the command still refuses: an
  // existing identity is not restored over, even by itself.
  const ProgramRun again = p.run({"identity", "restore"}, phrase);
  EXPECT_EQ(again.err, "Error: This Device already has an identity.\n");
}

TEST(IdentityProgram, RestoreJoinsItsWords) {
  testing::FakeRelay relay;
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  put_signed_account_key(relay, identity);
  const std::string phrase = phrase_of(identity);
  std::vector<std::string> words = {"identity", "restore"};
  std::istringstream split(phrase);
  for (std::string word; split >> word;) words.push_back(word);
  // The phrase is given once as separate arguments and once as a single quoted argument. Each form
  // gets its own `Program`, because a second restore in the same folder would be refused. The
  // standard input holds text that is no phrase, so success shows that the words came from the
  // command line.
  for (const auto& command : {words, std::vector<std::string>{"identity", "restore", phrase}}) {
    Program p;
    p.relay = relay.url();
    const ProgramRun restored = p.run(command, "never read");
    ASSERT_EQ(restored.code, 0) << restored.err;
    EXPECT_EQ(restored.out, "Identity restored. Run `zelto serve` to sync.\n");
  }
}

TEST(IdentityProgram, NewAndRestoreRefuseBesideARunningServe) {
  Program p;
  std::filesystem::create_directories(p.home);
  // The test process itself holds the lock that a running serve would hold. `lock` has to live to
  // the end of the test, or the child processes would find the folder free.
  auto lock = data_folder::take_serve_lock(p.home);
  ASSERT_TRUE(lock.ok());
  const std::string refusal = "Error: A zelto serve is using " + p.home.string() +
                              ". Stop it first, or do this from the app.\n";
  for (const char* command : {"new", "restore"}) {
    SCOPED_TRACE(command);
    const ProgramRun refused = p.run({"identity", command});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, refusal);
  }
  // The relay is set only now, so that `pair` cannot fail for want of one. The refusal then has to
  // come from the lock, and the request count further down shows that it comes before any relay
  // call.
  testing::FakeRelay relay;
  p.relay = relay.url();
  for (const std::vector<std::string>& words : {std::vector<std::string>{"pair"}, {"pair", "zelto://pair?n=x"}}) {
    const ProgramRun refused = p.run(words);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, refusal);
  }
  EXPECT_EQ(relay.request_count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(data_folder::machine_json_path(p.home)));
  // `show` only reads, so it still works while the lock is held.
  EXPECT_EQ(p.run({"identity", "show"}).code, 0);
}

// Both forms rewrite what a running serve holds, and refuse before any
// relay call; without a relay the offering form fails before printing.
TEST(IdentityProgram, PairRefusesBesideServeAndWithoutRelay) {
  testing::FakeRelay relay;
  Program lone;
  const ProgramRun no_relay = lone.run({"pair"});
  EXPECT_EQ(no_relay.code, 1);
  EXPECT_EQ(no_relay.out, "");
  EXPECT_EQ(no_relay.err, "Error: Set a relay URL first. Pairing runs through the relay.\n");
  // This `Program` has a relay but no identity, which leaves the missing identity as the reason to
  // fail. `lone` has neither, and gets the relay message first.
  const ProgramRun no_identity = [&] {
    Program p;
    p.relay = relay.url();
    return p.run({"pair"});
  }();
  EXPECT_EQ(no_identity.err, "Error: No identity on this Device\n");
  // `lone` still has no relay, so the message shows that the string's form is checked before the
  // relay setting is.
  const ProgramRun not_a_string = lone.run({"pair", "zelto-pair-abc"});
  EXPECT_EQ(not_a_string.err, "Error: That is not a Zelto pairing string\n");
  EXPECT_EQ(relay.request_count(), 0u);
}

// Two data folders pair through the relay as a new user pairs a second
// Device: `pair` on the first shows the command to run on the second.
TEST(IdentityProgram, TwoFoldersPair) {
  testing::FakeRelay relay;
  Program first;
  Program second;
  first.relay = relay.url();
  second.relay = relay.url();
  ASSERT_EQ(first.run({"identity", "new"}).code, 0);
  // The label `identity id:   ` takes 15 of these 32 characters, which leaves 17 for the start of
  // the id. The second Device must print the same text after pairing.
  const std::string identity_line = first.run({"identity", "show"}).out.substr(0, 32);
  // `run` blocks until its child exits, and the offering child waits for the other Device, so it
  // needs a thread of its own. Until `offering.get()` returns, `first` must not run anything else,
  // because both runs would write the same output file.
  auto offering = std::async(std::launch::async, [&] { return first.run({"pair"}); });
  std::string shown;
  // The file is read up to 400 times at 50 ms intervals, about 20 seconds in all. "Waiting" is
  // printed after the pairing string, so once it shows up the string before it is complete.
  for (int i = 0; i < 400 && shown.find("Waiting") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shown = file_text(first.folder.path() / "stdout");
  }
  const std::string lead = "On the other Device run:\n\n  zelto pair '";
  ASSERT_TRUE(shown.starts_with(lead)) << shown;
  // `lead` ends with the opening quote, so the string runs from there to the next quote.
  const std::string string = shown.substr(lead.size(), shown.find('\'', lead.size()) - lead.size());
  const ProgramRun joined = second.run({"pair", string, "--name", "Lab"});
  EXPECT_EQ(joined.code, 0) << joined.err;
  EXPECT_EQ(joined.out, "Paired as Lab. Run `zelto serve` to sync.\n");
  const ProgramRun offered = offering.get();
  EXPECT_EQ(offered.code, 0) << offered.err;
  // The escaped bytes are the UTF-8 form of the ellipsis character.
  EXPECT_EQ(offered.out, lead + string + "'\n\nWaiting\xE2\x80\xA6\nPaired Lab.\n");
  const std::string show = second.run({"identity", "show"}).out;
  EXPECT_TRUE(show.starts_with(identity_line)) << show;
  EXPECT_NE(show.find("device name:   Lab (linux)\n"), std::string::npos) << show;
  // Pairing gives the second Device the same identity but not the master, unlike a restore from
  // the phrase, which starts from the secret itself.
  EXPECT_NE(show.find("holds master:  false\n"), std::string::npos) << show;
}

}  // namespace
}  // namespace zelto::commands
