// The user's protection key and the protection of values with it.
#include "runner/src/state/secrets/data_protector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/secrets/key_file.hpp"
#include "runner/src/state/secrets/protected_values.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::secrets {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(KeyFilePath, FollowsXdgWhenAbsolute) {
  // An unset variable is nullopt, which is distinct from one set to the empty text.
  struct Case {
    std::optional<std::string_view> xdg;
    std::optional<fs::path> profile;
    std::optional<fs::path> expected;
  };
  // The variable's folder is used only when absolute. A relative, empty or unset value falls back
  // to .config under the profile folder, and with neither there is no path at all.
  const Case cases[] = {
      {"/x/config", fs::path("/home/u"), fs::path("/x/config/zelto/data-protection.key")},
      {"relative/config", fs::path("/home/u"), fs::path("/home/u/.config/zelto/data-protection.key")},
      {"", fs::path("/home/u"), fs::path("/home/u/.config/zelto/data-protection.key")},
      {std::nullopt, fs::path("/home/u"), fs::path("/home/u/.config/zelto/data-protection.key")},
      {"/x", std::nullopt, fs::path("/x/zelto/data-protection.key")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(key_file_path(c.xdg, c.profile), c.expected) << c.xdg.value_or("(unset)");
}

// Gives each test its own temporary folder and a key path inside it. Neither the config nor the
// zelto folder exists at the start, so protecting a value has to create them. The folder must stay
// declared before the path, because the path's initializer reads it.
struct ProtectorTest : ::testing::Test {
  TempFolder folder;
  fs::path key_file = folder.path() / "config" / "zelto" / "data-protection.key";
};

TEST_F(ProtectorTest, TheFirstProtectMakesAPrivateKey) {
  DataProtector protector(key_file);
  // Building a protector touches nothing on disk; the key appears at the first protect.
  EXPECT_FALSE(fs::exists(key_file));
  const auto token = protector.protect(std::string_view("hunter2"), "ctx");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_TRUE(token->starts_with("dp1:"));
  EXPECT_EQ(token->find("hunter2"), std::string::npos);
  EXPECT_EQ(fs::file_size(key_file), 32u);
  EXPECT_EQ(testing::file_mode(key_file), 0600u);
  EXPECT_EQ(testing::file_mode(key_file.parent_path()), 0700u);
  EXPECT_EQ(text_of(protector.unprotect(*token, "ctx").value()), "hunter2");
  // Another protector of the same user, as in another process, opens it.
  DataProtector again(key_file);
  EXPECT_EQ(text_of(again.unprotect(*token, "ctx").value()), "hunter2");
  // The context is bound to the token, so the right key with another context is refused.
  EXPECT_EQ(again.unprotect(*token, "other").error().message(), "protected value does not open");
  // Each protect draws its own nonce.
  EXPECT_NE(protector.protect(std::string_view("hunter2"), "ctx").value(), *token);
  // Nothing else is left beside the key.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(key_file.parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"data-protection.key"});
}

TEST_F(ProtectorTest, UnprotectingWithoutAKeyNeverMakesOne) {
  // The token is made with a key stored elsewhere, so it is well formed and the failure below
  // comes from the absent key. Making a new key here would be pointless, since it could never open
  // an existing token.
  DataProtector maker(folder.path() / "elsewhere.key");
  const std::string token = maker.protect(std::string_view("v"), "c").value();
  DataProtector protector(key_file);
  const auto opened = protector.unprotect(token, "c");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "data protection key missing");
  EXPECT_FALSE(fs::exists(key_file));
  // With no path there is nowhere to keep a key, so protecting fails too instead of using one that
  // would be lost.
  EXPECT_EQ(DataProtector(std::nullopt).protect(std::string_view("v"), "c").error().message(),
            "data protection key missing");
}

TEST_F(ProtectorTest, ABrokenKeyIsAnErrorAndIsNeverReplaced) {
  // One way of spoiling the key file, with the end of the message it must give.
  struct Case {
    std::string_view name;
    std::function<void()> make;
    std::string_view fault;
  };
  const Case cases[] = {
      {"too short", [&] { std::ofstream(key_file) << std::string(31, 'k'); }, "is not 32 bytes long"},
      {"too long", [&] { std::ofstream(key_file) << std::string(33, 'k'); }, "is not 32 bytes long"},
      {"empty", [&] { std::ofstream(key_file) << ""; }, "is not 32 bytes long"},
      {"a folder", [&] { fs::create_directories(key_file); }, "is not a regular file"},
      {"a link",
       [&] {
         // The target holds exactly 32 bytes, a usable key by length, so the refusal is due to the
         // link itself.
         std::ofstream(folder.path() / "target") << std::string(32, 'k');
         fs::create_symlink(folder.path() / "target", key_file);
       },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    // Clears what the previous case left, which may be a folder. On a link this removes the link
    // and not its target, so the target can still be checked after the loop.
    fs::remove_all(key_file, ignored);
    // Opening an ofstream does not create folders, so the parent must exist before the case writes
    // its file.
    fs::create_directories(key_file.parent_path());
    c.make();
    // symlink_status does not follow links; a plain status call would report the target's type and
    // miss a link being replaced by a file.
    const auto before = fs::symlink_status(key_file).type();
    DataProtector protector(key_file);
    const auto token = protector.protect(std::string_view("v"), "c");
    ASSERT_FALSE(token.ok()) << c.name;
    EXPECT_EQ(token.error().message(), "data protection key " + key_file.string() + " " + std::string(c.fault))
        << c.name;
    EXPECT_FALSE(protector.unprotect("dp1:AAAA", "c").ok()) << c.name;
    EXPECT_EQ(fs::symlink_status(key_file).type(), before) << c.name << ": left as it was";
  }
  EXPECT_EQ(testing::read_file(folder.path() / "target"), std::string(32, 'k'));
}

TEST_F(ProtectorTest, AKeyOthersCanReadIsMadePrivateWithAWarning) {
  const std::string token = DataProtector(key_file).protect(std::string_view("v"), "c").value();
  ::chmod(key_file.c_str(), 0644);
  // Capture starts after the key is made and loosened, so the single expected line is the warning
  // from the new protector.
  testing::LogCapture log;
  DataProtector protector(key_file);
  // The old token still opens, which shows that the file's mode was changed and its key kept.
  EXPECT_EQ(text_of(protector.unprotect(token, "c").value()), "v");
  EXPECT_EQ(testing::file_mode(key_file), 0600u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN"), std::string::npos);
  EXPECT_NE(log.lines()[0].find("data protection key was readable by others; making it private"), std::string::npos);
}

TEST_F(ProtectorTest, TwoFirstProtectsAtOnceEndWithOneKey) {
  constexpr int makers = 8;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates; no lock is needed.
  std::vector<std::string> tokens(makers);
  std::vector<std::thread> threads;
  for (int i = 0; i < makers; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      DataProtector own(key_file);  // each as a separate process would
      // A failure becomes an empty text, which the loop after the join reports on the test's own
      // thread.
      tokens[i] = own.protect(std::string_view("value"), "c").value_or("");
    });
  }
  for (auto& thread : threads) thread.join();
  // A fresh protector reads the key left on disk. If two makers had each kept a key of their own,
  // the tokens of the loser would fail to open here.
  DataProtector reader(key_file);
  for (const std::string& token : tokens) {
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(text_of(reader.unprotect(token, "c").value()), "value") << "sealed with the winner's key";
  }
}

TEST_F(ProtectorTest, TwoProcessesMakingTheKeyAgree) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::vector<pid_t> children;
  // Real processes share no memory or in-process locks, so only the file system can settle which
  // key wins.
  for (int i = 0; i < 4; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DataProtector own(key_file);
      // The newline ends each token, so the parent can split the joined output again. A short
      // write to a pipe is atomic, so lines of different children do not mix.
      const std::string token = own.protect(std::string_view("v"), "c").value_or("") + "\n";
      // The child leaves through _exit, which skips the exit handlers and buffered output
      // inherited from the test process; the exit code reports whether the whole line was written.
      const bool written = ::write(pipe_fds[1], token.data(), token.size()) == static_cast<ssize_t>(token.size());
      ::_exit(written ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(pipe_fds[1]);
  // Waiting before reading works because four short tokens fit in the pipe's buffer; output larger
  // than the buffer would block the children and this loop with them.
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all;
  char buffer[4096];
  // Reading ends when the last write end is closed, which is why the parent closed its own copy
  // before this; otherwise read would wait forever.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  ::close(pipe_fds[0]);
  DataProtector reader(key_file);
  int opened = 0;
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_TRUE(reader.unprotect(all.substr(start, end - start), "c").ok());
    ++opened;
  }
  // Guards against a child whose line never arrived, which the loop alone would not notice.
  EXPECT_EQ(opened, 4);
}

TEST_F(ProtectorTest, ProtectsTextsAndJsonValuesAndPassesPlainOnesThrough) {
  DataProtector protector(key_file);
  const std::string context = protection_context("plugins/secrets.json", {"plugin", "token"});
  // The parts are joined by zero bytes: 20 + 1 + 6 + 1 + 5 = 33. The length is given explicitly
  // because a string built from the literal alone would stop at the first zero.
  EXPECT_EQ(context, std::string("plugins/secrets.json\0plugin\0token", 33));

  const std::string token = protect_text(protector, "sk-123", context).value();
  EXPECT_EQ(unprotect_text(protector, token, context).value(), "sk-123");
  // Text without the dp1: prefix comes back unchanged, even though no key could have sealed it.
  EXPECT_EQ(unprotect_text(protector, "plain from before", context).value(), "plain from before");
  EXPECT_EQ(unprotect_text(protector, token, "other").error().message(), "protected value does not open");

  const json::Value value(json::Object{{"access_token", "at-1"}, {"expires_in", 3600}, {"scopes", json::Array{"a"}}});
  // The whole object becomes one string token, so member names and numbers are hidden along with
  // the secret.
  const json::Value sealed = protect_json_value(protector, value, context).value();
  ASSERT_TRUE(sealed.is_string());
  EXPECT_EQ(sealed.as_string().find("at-1"), std::string::npos);
  EXPECT_EQ(unprotect_json_value(protector, sealed, context).value(), value);
  // The prefix decides: a text that starts with dp1: but is no token is an error, not a plain
  // value.
  EXPECT_EQ(unprotect_json_value(protector, json::Value("dp1:garbage"), context).error().message(),
            "protected value does not open");
  // Plain values from before protection, of any type, as they stand.
  for (const json::Value& plain : {json::Value("x"), json::Value(5), json::Value(), value}) {
    EXPECT_EQ(unprotect_json_value(protector, plain, context).value(), plain);
  }
  // The infinity sits inside an array, so the check has to reach nested values; JSON cannot write
  // it.
  const json::Value not_finite(json::Array{json::Value(std::numeric_limits<double>::infinity())});
  EXPECT_EQ(protect_json_value(protector, not_finite, context).error().message(), "a number is not finite");
}

}  // namespace
}  // namespace zelto::secrets
