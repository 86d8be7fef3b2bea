/*
 * Checks which entries of a workspace's memory folders are listed as notes and as log dates, and
 * which strings have the shape of a date. The listing tests fill a temporary folder with accepted
 * names beside near misses, then compare the whole returned vector, so a change of order fails
 * them as surely as a wrong entry.
 */
#include "runner/src/bots/memory/memory_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/tests/support/temp_folder.hpp"

namespace zelto::memory {
namespace {

using testing::TempFolder;

TEST(ListMemoryNotes, KeepsRegularFilesWithNoteNames) {
  TempFolder workspace;
  for (const char* name : {"zeta.md", "Alpha notes.md", "9_v-1.2.md", "_notes.md", "notes.txt", ".md", "a.MD",
                           "caf\xC3\xA9.md"}) {
    workspace.write(std::string("memory/") + name, "x");
  }
  // The length limit counts the extension: 81 letters plus ".md" make 84 characters and are
  // listed, while 82 make 85 and are not.
  workspace.write("memory/" + std::string(81, 'n') + ".md", "x");
  workspace.write("memory/" + std::string(82, 'n') + ".md", "x");
  // The folder, the link and the pipe have acceptable names, so only their entry type can keep
  // them out.
  std::filesystem::create_directories(workspace.path() / "memory" / "old.md");
  std::filesystem::create_symlink(workspace.path() / "memory" / "zeta.md", workspace.path() / "memory" / "link.md");
  ASSERT_EQ(::mkfifo((workspace.path() / "memory" / "pipe.md").c_str(), 0600), 0);
  // The order is by byte value: '9' before 'A', capitals before small letters.
  EXPECT_EQ(list_memory_notes(workspace.path()),
            (std::vector<std::string>{"9_v-1.2.md", "Alpha notes.md", std::string(81, 'n') + ".md", "zeta.md"}));

  TempFolder none;
  EXPECT_TRUE(list_memory_notes(none.path()).empty());
}

TEST(ListMemoryLogDates, DateNamesOfAnyEntryType) {
  TempFolder workspace;
  for (const char* name : {"2024-05-07.md", "2024-05-06.md", "2024-5-06.md", "2024-05-06.txt", "2024-05-06",
                           "x2024-05-06.md", "2024-05-066.md", "notes.md"}) {
    workspace.write(std::string("memory/log/") + name, "x");
  }
  // Unlike the notes listing, a folder counts here, and its name comes back without ".md".
  std::filesystem::create_directories(workspace.path() / "memory" / "log" / "2023-01-01.md");
  EXPECT_EQ(list_memory_log_dates(workspace.path()),
            (std::vector<std::string>{"2023-01-01", "2024-05-06", "2024-05-07"}));
}

TEST(IsDateName, FourTwoTwoAsciiDigits) {
  struct Case {
    const char* text;
    // Only the shape is checked, so month 99 passes, while a trailing newline makes an eleventh
    // character and fails.
    bool expected;
  } const cases[] = {{"2024-05-06", true}, {"0000-99-99", true}, {"2024-05-06\n", false}, {"2024/05/06", false},
                     {"224-05-06", false}, {"2024-05-0x", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(is_date_name(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace zelto::memory
