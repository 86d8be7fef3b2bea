// A bot's memory files read as a file tool opens a file and never past a
// bound: a link, a hard link, a file reached through a linked folder or a
// file in /proc reads as unreadable, and a huge sparse file costs no more
// than the bound, cut at a character, which writers then refuse to replace.
#include "runner/src/bots/memory/memory_text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/memory/memory_paths.hpp"

namespace zelto::memory {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct MemoryTextTest : ::testing::Test {
  TempFolder data;
  fs::path home() const { return data.path() / "workspaces" / "b1"; }

  MemoryTextTest() {
    write_file(data.path() / "identity.json", R"({"master_secret": "c2VjcmV0LXZhbHVl"})");
    write_file(data.path() / "elsewhere" / "2025-01-02.md", "- 09:00 · secret from outside\n");
    fs::create_directories(home());
  }
};

TEST_F(MemoryTextTest, ALinkOrAFileOutsideTheMemoryHomeIsUnreadable) {
  const fs::path memory_md = memory_md_path(home());
  struct Case {
    const char* name;
    std::function<void()> make;
    fs::path file;
  } const cases[] = {
      {"a link to the identity", [&] { fs::create_symlink("../../identity.json", memory_md); }, memory_md},
      {"a link to serve's environment", [&] { fs::create_symlink("/proc/self/environ", memory_md); }, memory_md},
      {"a hard link to the identity", [&] { fs::create_hard_link(data.path() / "identity.json", memory_md); },
       memory_md},
      {"a log folder linked outside",
       [&] {
         fs::create_directories(memory_folder_path(home()));
         fs::create_directory_symlink(data.path() / "elsewhere", memory_log_folder_path(home()));
       },
       memory_log_folder_path(home()) / "2025-01-02.md"},
      {"a memory folder linked to /proc", [&] { fs::create_directory_symlink("/proc/self", memory_folder_path(home())); },
       memory_folder_path(home()) / "environ"},
  };
  for (const Case& c : cases) {
    fs::remove_all(home());
    fs::create_directories(home());
    c.make();
    EXPECT_FALSE(read_memory_file(c.file, home())) << c.name;
    EXPECT_EQ(read_memory_file_text(c.file, home()), "") << c.name;
    EXPECT_FALSE(read_existing_memory_file_text(c.file, home())) << c.name;
  }
  fs::remove_all(home());
  fs::create_directories(home());
  fs::create_symlink("../../identity.json", memory_md);
  EXPECT_EQ(read_bot_memory(home()).text, "");

  // The plain files still read, and a missing one is empty.
  fs::remove(memory_md);
  EXPECT_EQ(read_existing_memory_file_text(memory_md, home()), std::optional<std::string>(""));
  write_file(memory_md, "- 2025-01-02 fact\n");
  EXPECT_EQ(read_existing_memory_file_text(memory_md, home()), std::optional<std::string>("- 2025-01-02 fact\n"));
  EXPECT_EQ(read_bot_memory(home()).text, "- 2025-01-02 fact\n");
}

TEST_F(MemoryTextTest, AHugeSparseFileIsReadOnlyUpToTheBound) {
  const fs::path memory_md = memory_md_path(home());
  write_file(memory_md, "- fact \xC3\xA9\n");
  // A character across the bound is left out whole.
  {
    std::string text(memory_file_read_bytes - 1, 'a');
    text += "\xC3\xA9 and more";
    write_file(memory_md, text);
    const std::optional<MemoryFileRead> read = read_memory_file(memory_md, home());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->cut);
    EXPECT_EQ(read->text, std::string(memory_file_read_bytes - 1, 'a'));
  }
  // Exactly the bound is the whole file.
  write_file(memory_md, std::string(memory_file_read_bytes, 'b'));
  ASSERT_TRUE(read_existing_memory_file_text(memory_md, home()));

  // 64 GiB of holes: the read allocates no more than the bound.
  write_file(memory_md, "- 2025-01-02 fact\n");
  ASSERT_EQ(::truncate(memory_md.c_str(), std::int64_t{64} << 30), 0);
  const std::optional<MemoryFileRead> read = read_memory_file(memory_md, home());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->cut);
  EXPECT_EQ(read->file_bytes, std::uint64_t{64} << 30);
  EXPECT_EQ(read->text.size(), memory_file_read_bytes);
  EXPECT_LE(read->text.capacity(), memory_file_read_bytes + 16);
  EXPECT_TRUE(read->text.starts_with("- 2025-01-02 fact\n"));
  // A writer never replaces what it could not read whole.
  EXPECT_FALSE(read_existing_memory_file_text(memory_md, home()));
  const MemoryFile shown = read_bot_memory(home());
  EXPECT_TRUE(shown.truncated);
  EXPECT_EQ(shown.bytes, std::uint64_t{64} << 30);
  EXPECT_LE(shown.text.size(), memory_prompt_bytes);
}

}  // namespace
}  // namespace zelto::memory
