/*
 * Checks that saved output goes into a new, private file and stops growing at a cap. The fixture
 * makes its own folder the temporary folder, so files from OutputFile::create land where the tests
 * can inspect them. CappedWriter takes over such a file by move.
 */
#include "agent/src/tools/output_file.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/tests/support/tool_test_support.hpp"

namespace zelto::tools {
namespace {

using testing::TempFolder;

class OutputFileTest : public ::testing::Test {
 protected:
  std::string read(const std::string& path) { return testing::read_file(path); }

  testing::ScopedTmpdir tmpdir;
  // Refers into tmpdir, which must therefore be declared first.
  const TempFolder& temp = tmpdir.folder();
};

TEST_F(OutputFileTest, NeverOpensAnExistingName) {
  temp.write("taken.log", "keep me");
  std::filesystem::create_symlink(temp.path() / "victim", temp.path() / "linked.log");
  temp.write("victim", "untouched");

  struct Case {
    const char* stem;
    std::string path;
  } const cases[] = {
      {"fresh", temp.str() + "/fresh.log"},
      {"fresh", temp.str() + "/fresh-1.log"},
      {"fresh", temp.str() + "/fresh-2.log"},
      {"taken", temp.str() + "/taken-1.log"},
      {"linked", temp.str() + "/linked-1.log"},
  };
  // Files stay behind between rounds, so "fresh" moves on to -1 and -2. A link counts as taken
  // too; opening it would write into victim.
  for (const auto& c : cases) {
    auto file = OutputFile::create(c.stem);
    ASSERT_TRUE(file) << c.stem;
    EXPECT_EQ(file->path(), c.path);
    EXPECT_TRUE(file->write_all("data"));
    struct stat info {};
    ASSERT_EQ(::stat(c.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.path;
  }
  EXPECT_EQ(read(temp.str() + "/taken.log"), "keep me");
  EXPECT_EQ(read(temp.str() + "/victim"), "untouched");
}

TEST_F(OutputFileTest, TempFolderFallsBackToTmp) {
  EXPECT_EQ(temp_folder(), temp.str());
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_folder(), "/tmp");
}

TEST_F(OutputFileTest, CappedWriterStopsAt64MiBWithANotice) {
  auto file = OutputFile::create("capped");
  ASSERT_TRUE(file);
  // Copied before the file is moved into the writer.
  const std::string path = file->path();
  CappedWriter writer(std::move(*file));
  const std::string chunk(1 << 20, 'x');
  writer.write("head\n");
  // After the 5 bytes of "head\n", 64 chunks of 1 MiB pass the cap by 5 bytes, so the last chunk
  // is kept only in part.
  for (int i = 0; i < 64; ++i) writer.write(chunk);
  writer.write("after the cap");
  EXPECT_EQ(writer.written(), CappedWriter::kCap);
  const std::string notice = "\n[Zelto stopped saving this output at 64.0MB.]\n";
  EXPECT_EQ(std::filesystem::file_size(path), CappedWriter::kCap + notice.size());
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(CappedWriter::kCap) - 1);
  std::string end(notice.size() + 1, '\0');
  in.read(end.data(), static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(end, "x" + notice);
}

}  // namespace
}  // namespace zelto::tools
