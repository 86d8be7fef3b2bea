/*
 * Runs the write tool against real temporary folders and checks both what it reports and what is
 * on disk. Each table row passes JSON arguments through call_tool, then compares the reply or the
 * failure text. Success rows share one folder, so its final listing can show leftovers; failure
 * rows share another, whose existing file must come through unchanged. A small guard redirects
 * HOME for the test of paths that start with a tilde.
 */
#include "agent/src/tools/write_tool.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "agent/tests/tools/file_tool_runner.hpp"

namespace zelto::tools {
namespace {

using testing::call_tool;
using zelto::testing::read_binary;

// Sets HOME for the test's duration.
class HomeAt {
 public:
  explicit HomeAt(const std::string& home) {
    // Copied at once, because the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HomeAt() {
    // A HOME that was unset is removed again rather than left as an empty string.
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(WriteTool, WritesAndReports) {
  zelto::testing::TempFolder folder;
  // Longer than its replacement, so a write that did not shorten the file would leave old text
  // after "short".
  folder.write("long.txt", "a much longer old content\nwith two lines\n");
  const WriteTool tool(folder.str());
  struct Case {
    const char* arguments;
    // Kept apart from the path argument because they can differ: the padded path is trimmed to
    // name the file, while the reply repeats it with its spaces.
    const char* file;  // below the folder
    std::string content;
    std::string text;
    std::string details;
  };
  const Case cases[] = {
      {R"({"path":"notes/x.txt","content":"a\n"})", "notes/x.txt", "a\n", "Successfully wrote to notes/x.txt",
       R"({"bytes":2,"summary":"Wrote notes/x.txt"})"},
      {R"({"path":"e.txt","content":"\u00e9"})", "e.txt", "\xC3\xA9", "Successfully wrote to e.txt",
       R"({"bytes":2,"summary":"Wrote e.txt"})"},
      {R"({"path":"long.txt","content":"short"})", "long.txt", "short", "Successfully wrote to long.txt",
       R"({"bytes":5,"summary":"Wrote long.txt"})"},
      {R"({"path":"  padded.txt  ","content":""})", "padded.txt", "", "Successfully wrote to   padded.txt  ",
       R"({"bytes":0,"summary":"Wrote   padded.txt  "})"},
      {R"({"path":"crlf.txt","content":"x\r\ny"})", "crlf.txt", "x\r\ny", "Successfully wrote to crlf.txt",
       R"({"bytes":4,"summary":"Wrote crlf.txt"})"},
  };
  for (const Case& c : cases) {
    const auto outcome = call_tool(tool, c.arguments);
    ASSERT_FALSE(outcome.failed) << c.arguments << ": " << outcome.failure;
    EXPECT_EQ(outcome.texts, std::vector<std::string>{c.text}) << c.arguments;
    EXPECT_EQ(outcome.details, c.details) << c.arguments;
    EXPECT_EQ(read_binary(folder.path() / c.file), c.content) << c.arguments;
  }
  // Nothing but the files themselves is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename());
  // Directory iteration has no set order, so the names are sorted before comparing. The listing
  // does not descend, so notes appears only as a folder.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"crlf.txt", "e.txt", "long.txt", "notes", "padded.txt"}));
}

TEST(WriteTool, TildeWritesUnderHome) {
  zelto::testing::TempFolder home, work;
  // Declared after the folders, so HOME is put back before they are destroyed.
  HomeAt at(home.str());
  const auto outcome = call_tool(WriteTool(work.str()), R"({"path":"~/deep/er/file.txt","content":"hi"})");
  ASSERT_FALSE(outcome.failed) << outcome.failure;
  // The tool's own folder is work, so finding the file here shows that the tilde was expanded and
  // the missing folders deep/er were created.
  EXPECT_EQ(read_binary(home.path() / "deep/er/file.txt"), "hi");
}

TEST(WriteTool, Failures) {
  zelto::testing::TempFolder folder;
  folder.write("plain", "a file where a folder should be");
  std::filesystem::create_directory(folder.path() / "folder");
  const WriteTool tool(folder.str());
  CancellationToken aborted;
  // Cancelled before the table copies it, so that row starts with an aborted operation although
  // its arguments are valid.
  aborted.cancel();
  struct Case {
    const char* arguments;
    // Failing to create the parent names that folder by its full path, while failing to write the
    // target repeats the path as given.
    std::string failure;
    CancellationToken cancel;
  };
  const Case cases[] = {
      {R"({})", "path is required", {}},
      {R"({"content":"x"})", "path is required", {}},
      {R"({"path":"a.txt"})", "content is required", {}},
      {R"({"path":"a.txt","content":5})", "content is required", {}},
      {R"({"path":"a.txt","content":"x"})", "Operation aborted", aborted},
      {R"({"path":"plain/x.txt","content":"x"})", "Cannot create " + folder.str() + "/plain: Not a directory", {}},
      {R"({"path":"plain/deeper/x.txt","content":"x"})", "Cannot create " + folder.str() + "/plain/deeper: Not a directory", {}},
      {R"({"path":"folder","content":"x"})", "Cannot write folder: Is a directory", {}},
  };
  for (const Case& c : cases) {
    const auto outcome = call_tool(tool, c.arguments, c.cancel);
    ASSERT_TRUE(outcome.failed) << c.arguments;
    EXPECT_EQ(outcome.failure, c.failure) << c.arguments;
  }
  // Several rows name a.txt, the aborted one among them, and none may leave it behind.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "a.txt"));
  EXPECT_EQ(read_binary(folder.path() / "plain"), "a file where a folder should be");
}

}  // namespace
}  // namespace zelto::tools
