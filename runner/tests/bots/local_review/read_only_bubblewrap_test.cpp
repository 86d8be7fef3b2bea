// Outside check of the read-only rows: every row the check passes runs
// under bubblewrap (Debian bubblewrap) with the whole file system mounted
// read-only, in the fixture the rows name, and writes nothing: no
// "Read-only file system" error and the fixture unchanged. The writer rows
// run once in a writable copy and create their file, so they are real
// writers, and under bubblewrap they do hit the read-only mount.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/local_review/read_only_command.hpp"
#include "runner/tests/bots/local_review/read_only_rows.hpp"

namespace zelto::local_review {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;
using testing::TempFolder;

constexpr std::string_view bwrap_mounts = "bwrap --ro-bind / / --dev /dev --proc /proc";

// Why the check cannot run here, or empty when it can.
std::string bubblewrap_missing() {
  if (!testing::run_shell_command("command -v bwrap").ok()) {
    return "bwrap is not installed (Debian bubblewrap, installed by tools/setup.sh)";
  }
  const auto probe = testing::run_shell_command(std::string(bwrap_mounts) + " true");
  if (!probe.ok()) return "bwrap cannot make a mount namespace here: " + probe.error().message();
  return {};
}

// Every entry below `folder` (links not followed) with its kind, size and
// time of last change.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::file_status status = entry.symlink_status();
    std::ostringstream facts;
    facts << static_cast<int>(status.type());
    if (fs::is_regular_file(status)) {
      facts << ' ' << entry.file_size() << ' ' << entry.last_write_time().time_since_epoch().count();
    }
    entries[entry.path().string()] = facts.str();
  }
  return entries;
}

// The folder of this build's program (build/cli, beside build/runner/tests),
// put first on PATH as command sessions do, so that the rows naming zelto
// run it.
std::string program_folder() {
  const fs::path folder = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path() / "cli";
  return fs::exists(folder / "zelto") ? folder.string() : std::string();
}

// Runs the row with bash in `folder`, HOME set to `home` and ZELTO_HOME
// unset; gives stdout and stderr together, then its exit status.
std::string run_row(const std::string& command, const fs::path& folder, const fs::path& home, bool read_only_mount) {
  std::string line = "cd " + shell_quote(folder.string()) + " && HOME=" + shell_quote(home.string());
  if (const std::string program = program_folder(); !program.empty()) {
    line += " PATH=" + shell_quote(program) + ":\"$PATH\"";
  }
  line += " timeout 30 env -u ZELTO_HOME ";
  if (read_only_mount) line += std::string(bwrap_mounts) + " --chdir " + shell_quote(folder.string()) + " ";
  line += "bash -c " + shell_quote(command) + " </dev/null 2>&1; echo \"[exit $?]\"";
  const auto output = testing::run_shell_command(line);
  return output.ok() ? *output : output.error().message();
}

std::vector<rows::ReadOnlyRow> all_rows() {
  std::vector<rows::ReadOnlyRow> all;
  for (auto&& part : {rows::part_rows(), rows::decision_rows(), rows::further_rows(), rows::secret_rows()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

TEST(ReadOnlyUnderBubblewrap, PassingRowsWriteNothing) {
  const std::string missing = bubblewrap_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempFolder home;
  rows::make_fixture(home);
  const fs::path project = home.path() / "proj";
  const ReadOnlyPlaces places{.home = home.path(), .data_folder = home.path() / ".zelto", .working_folder = project};
  const auto before = snapshot(home.path());
  int run = 0;
  for (const rows::ReadOnlyRow& row : all_rows()) {
    if (!row.read_only) continue;
    ASSERT_TRUE(is_read_only_command(row.command, places)) << row.command;
    const std::string output = run_row(row.command, project, home.path(), true);
    EXPECT_EQ(output.find("Read-only file system"), std::string::npos) << row.command << "\n" << output;
    ++run;
  }
  EXPECT_GT(run, 50);
  if (program_folder().empty()) std::printf("build/cli/zelto is not built: the rows naming zelto did not run it\n");
  EXPECT_EQ(snapshot(home.path()), before);
}

TEST(ReadOnlyUnderBubblewrap, WriterRowsAreRealWriters) {
  const std::string missing = bubblewrap_missing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempFolder home;
  rows::make_fixture(home);
  const fs::path project = home.path() / "proj";
  const ReadOnlyPlaces places{.home = home.path(), .data_folder = home.path() / ".zelto", .working_folder = project};
  for (const rows::WriterRow& row : rows::writer_rows()) {
    EXPECT_FALSE(is_read_only_command(row.command, places)) << row.command;
    const std::string refused = run_row(row.command, project, home.path(), true);
    EXPECT_NE(refused.find("Read-only file system"), std::string::npos) << row.command << "\n" << refused;
    // The copy of the fixture a writer may change.
    TempFolder scratch;
    rows::make_fixture(scratch);
    const fs::path created = scratch.path() / "proj" / row.creates;
    fs::remove(created);
    const std::string output = run_row(row.command, scratch.path() / "proj", scratch.path(), false);
    EXPECT_TRUE(fs::exists(created)) << row.command << " made no " << row.creates << "\n" << output;
  }
}

}  // namespace
}  // namespace zelto::local_review
