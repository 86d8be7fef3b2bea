/*
 * Runs EditTool on real files in temporary folders and checks both the message it returns and the
 * bytes left on disk, so that a refused edit is also shown to have changed nothing. The table
 * covers matching, line breaks, byte order marks and the accepted forms of the arguments; a second
 * test covers bad paths, special files and cancellation. The last test needs a child process,
 * because it lowers the file size limit of the whole process to make the write fail. The parent
 * then inspects the folder the child worked in.
 */
#include "agent/src/tools/edit_tool.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "agent/tests/tools/file_tool_runner.hpp"

namespace zelto::tools {
namespace {

using testing::call_tool;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Case {
  const char* name;
  std::string before;
  std::string arguments;  // JSON, without "path": the file is f.txt
  std::string after;      // the file's bytes afterwards
  std::string outcome;    // the success text and details, or the failure
};

// Joins the message and the compact details with one space, exactly as the table loop joins them
// for a successful call. `first_line` counts from 1.
std::string success(int blocks, int first_line) {
  return "Successfully replaced " + std::to_string(blocks) + " block(s) in f.txt. {\"blocks\":" +
         std::to_string(blocks) + ",\"first_changed_line\":" + std::to_string(first_line) +
         ",\"summary\":\"Edited f.txt\"}";
}

// Takes any JSON value, not just an array, so that rows can also send an object, a string or an
// empty list.
std::string edits(std::string_view list) { return std::string(R"("edits":)") + std::string(list); }

TEST(EditTool, Table) {
  // Three CRLF and three plain LF are a tie, which comes out as LF. One more CRLF in front makes
  // it four to three, and then every break in the file becomes CRLF, including those on lines the
  // edit does not touch.
  const std::string crlf_then_lf = "1\r\n2\r\n3\r\n4\n5\n6\n";
  // Old texts match whatever the file's line breaks are, and new texts are written with the file's
  // break: "two\nthree" finds "two\r\nthree", and the three new lines all end in CRLF. Edits are
  // matched against the original text, not against each other's results: in "alpha beta", turning
  // alpha into "beta beta" does not make the second edit's "beta" ambiguous, and the result is
  // "beta beta gamma". Occurrences are counted without overlap, so "aa" is unique in "aaa". If one
  // edit fails, none is applied, so a failing row repeats its input as the expected bytes.
  const std::vector<Case> cases = {
      {"CRLF file, LF old text", "one\r\ntwo\r\nthree\r\n", edits(R"([{"oldText":"two\nthree","newText":"2\n3\n3b"}])"),
       "one\r\n2\r\n3\r\n3b\r\n", success(1, 2)},
      {"CRLF file, CRLF old text", "one\r\ntwo\r\n", edits(R"([{"oldText":"one\r\n","newText":"uno\r\n"}])"),
       "uno\r\ntwo\r\n", success(1, 1)},
      {"3 CRLF and 3 LF become LF", crlf_then_lf, edits(R"([{"oldText":"3","newText":"three"}])"),
       "1\n2\nthree\n4\n5\n6\n", success(1, 3)},
      {"4 CRLF and 3 LF become CRLF", "0\r\n" + crlf_then_lf, edits(R"([{"oldText":"5","newText":"five"}])"),
       "0\r\n1\r\n2\r\n3\r\n4\r\nfive\r\n6\r\n", success(1, 6)},
      {"a lone CR becomes the chosen break", "a\rb\r\nc\r\n", edits(R"([{"oldText":"c","newText":"C"}])"),
       "a\r\nb\r\nC\r\n", success(1, 3)},
      {"the BOM is kept and not matched", std::string(kBom) + "first\nsecond\n",
       edits(R"([{"oldText":"first","newText":"1st"}])"), std::string(kBom) + "1st\nsecond\n", success(1, 1)},
      {"line numbers start after the BOM", std::string(kBom) + "a\nb\nc\n", edits(R"([{"oldText":"c","newText":"z"}])"),
       std::string(kBom) + "a\nb\nz\n", success(1, 3)},
      {"adjacent edits both apply", "abcdef",
       edits(R"([{"oldText":"abc","newText":"ABC"},{"oldText":"def","newText":"DEF"}])"), "ABCDEF", success(2, 1)},
      {"edits listed out of order", "one\ntwo\nthree\n",
       edits(R"([{"oldText":"three","newText":"3"},{"oldText":"one","newText":"1"}])"), "1\ntwo\n3\n", success(2, 1)},
      {"the same old text twice", "abc", edits(R"([{"oldText":"b","newText":"x"},{"oldText":"b","newText":"y"}])"),
       "abc", "Overlapping edits in f.txt. Merge edits that touch the same region into one."},
      {"overlapping old texts", "abcd", edits(R"([{"oldText":"abc","newText":"x"},{"oldText":"cd","newText":"y"}])"),
       "abcd", "Overlapping edits in f.txt. Merge edits that touch the same region into one."},
      {"aa occurs once in aaa", "aaa", edits(R"([{"oldText":"aa","newText":"b"}])"), "ba", success(1, 1)},
      {"top-level old_text and new_text", "x = 1\n", R"("old_text":"1","new_text":"2")", "x = 2\n", success(1, 1)},
      {"top-level oldText and newText", "x = 1\n", R"("oldText":"x","newText":"y")", "y = 1\n", success(1, 1)},
      {"an element without new text is dropped", "keep\nchange\n",
       edits(R"([{"oldText":"keep"},{"oldText":"change","newText":"changed"}])"), "keep\nchanged\n", success(1, 2)},
      {"oldText that is no string is not replaced by old_text", "abc",
       edits(R"([{"oldText":5,"old_text":"a","newText":"z"}])"), "abc",
       "Edit tool input is invalid. edits must contain at least one replacement."},
      {"newText that is no string is not replaced by new_text", "abc",
       edits(R"([{"oldText":"a","newText":null,"new_text":"z"}])"), "abc",
       "Edit tool input is invalid. edits must contain at least one replacement."},
      {"aliases in an element", "abc", edits(R"([{"old_text":"a","new_text":"z"}])"), "zbc", success(1, 1)},
      {"edits as the JSON text of an array", "abc", edits(R"("[{\"oldText\":\"b\",\"newText\":\"B\"}]")"), "aBc",
       success(1, 1)},
      {"edits as the JSON text of an object", "abc", edits(R"("{\"oldText\":\"c\",\"newText\":\"C\"}")"), "abC",
       success(1, 1)},
      {"edits as an object", "abc", edits(R"({"oldText":"a","newText":"A"})"), "Abc", success(1, 1)},
      {"edits as text that is no JSON", "abc", edits(R"("not json")"), "abc",
       "Edit tool input is invalid. edits must contain at least one replacement."},
      {"an empty list", "abc", edits("[]"), "abc",
       "Edit tool input is invalid. edits must contain at least one replacement."},
      {"a new text equal to its old text", "same\n", edits(R"([{"oldText":"same","newText":"same"}])"), "same\n",
       success(1, 1)},
      {"first changed line 3", "a\nb\nc\nd\n", edits(R"([{"oldText":"c\nd","newText":"x"}])"), "a\nb\nx\n",
       success(1, 3)},
      {"a new text holding another edit's old text", "alpha beta",
       edits(R"([{"oldText":"alpha","newText":"beta beta"},{"oldText":"beta","newText":"gamma"}])"), "beta beta gamma",
       success(2, 1)},
      {"several occurrences", "beta alpha beta", edits(R"([{"oldText":"beta","newText":"gamma"}])"), "beta alpha beta",
       "Found 2 occurrences of oldText in f.txt. It must be unique; include more surrounding context.\nSearched "
       "for:\nbeta"},
      {"an empty old text", "abc", edits(R"([{"oldText":"","newText":"x"}])"), "abc",
       "Could not edit file: f.txt. oldText must not be empty."},
      {"an old text of only a CR normalises to a line feed", "a\r\nb", edits(R"([{"oldText":"\r","newText":"-"}])"),
       "a-b", success(1, 1)},
      {"not found quotes the old text as sent", "one\ntwo\n", edits(R"([{"oldText":"three\r\n","newText":"3"}])"),
       "one\ntwo\n",
       "Could not find oldText in f.txt. The text must match exactly, including whitespace and indentation.\nSearched "
       "for:\nthree\r\n"},
      {"the first failing edit decides", "aa bb",
       edits(R"([{"oldText":"zz","newText":"1"},{"oldText":"","newText":"2"}])"), "aa bb",
       "Could not find oldText in f.txt. The text must match exactly, including whitespace and indentation.\nSearched "
       "for:\nzz"},
      {"invalid UTF-8 outside the edit stays", "\xFF\xFE head \xC3 middle \x80 tail\n",
       edits(R"([{"oldText":"middle","newText":"centre"}])"), "\xFF\xFE head \xC3 centre \x80 tail\n", success(1, 1)},
  };
  for (const Case& c : cases) {
    // A fresh folder for each row keeps one edit from affecting the next. The tool gets the folder
    // as its base, so the relative path f.txt resolves there.
    zelto::testing::TempFolder folder;
    const auto file = folder.write("f.txt", c.before);
    const auto outcome = call_tool(EditTool(folder.str()), "{\"path\":\"f.txt\"," + c.arguments + "}");
    // A failure is compared by its message alone, a success by its first text part and its
    // details.
    const std::string got = outcome.failed ? outcome.failure : outcome.text() + " " + outcome.details;
    EXPECT_EQ(got, c.outcome) << c.name;
    EXPECT_EQ(zelto::testing::read_binary(file), c.after) << c.name;
  }
}

TEST(EditTool, Failures) {
  zelto::testing::TempFolder folder;
  folder.write("f.txt", "abc");
  std::filesystem::create_directory(folder.path() / "folder");
  // Nothing ever writes to this fifo, so an ordinary blocking open for reading would hang the
  // test. /dev/zero in the table is similar: it has no end, so reading it whole would not finish.
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  const EditTool tool(folder.str());
  // Cancelled before the call starts. The rows with an empty token run uncancelled.
  CancellationToken aborted;
  aborted.cancel();
  // A valid edit for f.txt, so the rows that use it fail because of their path or their token and
  // not because of the edit.
  const std::string edit = R"("edits":[{"oldText":"a","newText":"b"}])";
  struct Failure {
    std::string arguments;
    std::string failure;
    CancellationToken cancel;
  };
  const Failure cases[] = {
      {"{}", "path is required", {}},
      {R"({"path":1,)" + edit + "}", "path is required", {}},
      {R"({"path":"f.txt"})", "Edit tool input is invalid. edits must contain at least one replacement.", {}},
      {R"({"path":"missing.txt",)" + edit + "}", "Could not edit file: missing.txt. No such file or directory.", {}},
      {R"({"path":"folder",)" + edit + "}", "Could not edit file: folder. Is a directory.", {}},
      {R"({"path":"fifo",)" + edit + "}", "Could not edit file: fifo. not a regular file.", {}},
      {R"({"path":"/dev/zero",)" + edit + "}", "Could not edit file: /dev/zero. not a regular file.", {}},
      {R"({"path":"f.txt",)" + edit + "}", "Operation aborted", aborted},
  };
  for (const Failure& c : cases) {
    const auto outcome = call_tool(tool, c.arguments, c.cancel);
    ASSERT_TRUE(outcome.failed) << c.arguments;
    EXPECT_EQ(outcome.failure, c.failure) << c.arguments;
  }
  // The cancelled row names this file with an edit that would have given "bbc", so the old bytes
  // show that it stopped before writing.
  EXPECT_EQ(zelto::testing::read_binary(folder.path() / "f.txt"), "abc");
}

// Carries the folder from the parent to the child, which takes no other input.
constexpr const char* kFolderVariable = "ZELTO_EDIT_FOLDER";

// In the child: the edit makes the file larger than the process may write.
ZELTO_CHILD_BODY(EditingPastItsFileSizeLimit) {
  const char* folder = std::getenv(kFolderVariable);
  ASSERT_NE(folder, nullptr);
  ::signal(SIGXFSZ, SIG_IGN);
  // Ignoring SIGXFSZ above matters: its default action would kill the child, whereas now a write
  // past the limit fails with EFBIG, which reads as "File too large". Both changes hold for the
  // whole process, so they must stay out of the parent.
  const rlimit limit{65536, 65536};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Replacing the b in "abc" gives 100,002 bytes, well past the 65,536 allowed, so the write
  // starts within the limit and fails on the way.
  const std::string arguments =
      R"({"path":"f.txt","edits":[{"oldText":"b","newText":")" + std::string(100000, 'n') + R"("}]})";
  const auto outcome = call_tool(EditTool(folder), arguments);
  ASSERT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.failure, "Could not write f.txt: File too large");
}

TEST(EditTool, AWriteThatFailsLeavesTheFileAsItWas) {
  zelto::testing::TempFolder folder;
  const auto file = folder.write("f.txt", "abc");
  const int status =
      zelto::testing::run_child_body("EditingPastItsFileSizeLimit", {std::string(kFolderVariable) + "=" + folder.str()})
          .status;
  // The child must end normally with status 0; death by a signal would mean that the write did not
  // come back as an error.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(zelto::testing::read_binary(file), "abc");
  // f.txt is the sole entry left, so the failed write did not leave a temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

}  // namespace
}  // namespace zelto::tools
