// The program as a user runs it: exit codes, what goes to which stream, the
// log line format and the prelude's failures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "agent/tests/support/temp_folder.hpp"

namespace zelto::cli {
namespace {

using testing::TempFolder;

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs the program with `environment` (shell assignments) and its words.
ProgramRun run(const TempFolder& folder, const std::string& environment, const std::vector<std::string>& words) {
  std::string command = "env -u ZELTO_HOME -u ZELTO_PORT -u ZELTO_LOG HOME=" + quoted(folder.path().string()) + " " +
                        environment + " " + ZELTO_PROGRAM;
  for (const std::string& word : words) command += " " + quoted(word);
  const std::filesystem::path out = folder.path() / "stdout";
  const std::filesystem::path err = folder.path() / "stderr";
  command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
  int status = std::system(command.c_str());
  ProgramRun result;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

TEST(ProgramEntry, NoWordsPrintsHelpAndTouchesNothing) {
  TempFolder folder;
  ProgramRun result = run(folder, "", {});
  EXPECT_EQ(result.code, 0);
  EXPECT_NE(result.out.find("Usage: zelto"), std::string::npos);
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / ".zelto"));
}

TEST(ProgramEntry, ExitCodesAndStreams) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> words;
    int code;
    bool out_empty;
    bool err_empty;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, false, true},
      {{"-V"}, 0, false, true},
      {{"--bogus"}, 2, true, false},
      {{"mcp"}, 2, true, false},
  };
  for (const Case& c : cases) {
    ProgramRun result = run(folder, "", c.words);
    EXPECT_EQ(result.code, c.code) << c.words.front();
    EXPECT_EQ(result.out.empty(), c.out_empty) << c.words.front();
    EXPECT_EQ(result.err.empty(), c.err_empty) << c.words.front();
  }
}

TEST(ProgramEntry, HomeThatIsAFileFailsWithOneError) {
  TempFolder folder;
  std::ofstream(folder.path() / "file") << "x";
  ProgramRun result = run(folder, "", {"--home", (folder.path() / "file").string(), "status"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
}

TEST(ProgramEntry, LaterBodiesSayTheyAreNotBuiltYet) {
  TempFolder folder;
  ProgramRun result = run(folder, "", {"--home", (folder.path() / "home").string(), "mcp", "list"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("Error: zelto mcp is not available in this build yet.\n"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace zelto::cli
