// The resource tools' own rules without a server: arguments, the trimmed
// listing, reading contents into parts, notes and saved files, the names
// of saved files and the folder they go to.
#include "runner/src/plugins/mcp_tools/resource_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "agent/tests/support/tool_test_support.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/text_patterns.hpp"
#include "runner/src/plugins/mcp_tools/resource_files.hpp"
#include "runner/tests/plugins/mcp_tools/mcp_test_samples.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::part_texts;

// Text that does not parse records a non-fatal failure and gives a default json::Value, so the
// calling test runs on without dereferencing a failed result.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : json::Value();
}

TEST(ResourceTools, CursorAndUriArguments) {
  // Only a string counts as a cursor: a number, null, a missing key and arguments that are an
  // array all give nullopt.
  EXPECT_EQ(resource_cursor(parse(R"({"cursor":5})")), std::nullopt);
  EXPECT_EQ(resource_cursor(parse(R"({"cursor":null})")), std::nullopt);
  EXPECT_EQ(resource_cursor(parse(R"({})")), std::nullopt);
  EXPECT_EQ(resource_cursor(parse(R"([])")), std::nullopt);
  // An empty string is still a cursor, distinct from nullopt, so code that treats "" as "no
  // cursor" would break this case.
  EXPECT_EQ(resource_cursor(parse(R"({"cursor":""})")), "");
  EXPECT_EQ(resource_cursor(parse(R"({"cursor":"p2"})")), "p2");
  // Whitespace alone counts as no uri, but a uri with something in it comes back untrimmed: " x "
  // keeps both its spaces.
  EXPECT_EQ(resource_uri(parse(R"({"uri":"   "})")), std::nullopt);
  EXPECT_EQ(resource_uri(parse(R"({"uri":5})")), std::nullopt);
  EXPECT_EQ(resource_uri(parse(R"({})")), std::nullopt);
  EXPECT_EQ(resource_uri(parse(R"({"uri":" x "})")), " x ");
}

TEST(ResourceTools, ListingKeepsPlainFieldsAndLeavesOutApps) {
  const json::Value result = parse(R"({
    "resources": [
      {"uri":"file:///a","name":"a","size":null,"annotations":{"x":1},"icons":[],"_meta":{},"extra":true},
      {"uri":"ui://widget/a","name":"w"},
      {"uri":"ui://","name":"short"},
      {"uri":"UI://widget/b","name":"upper"},
      {"uri":"file:///app","mimeType":"text/html;profile=mcp-app"},
      {"uri":"file:///page","mimeType":"text/html","title":"T","description":"D","size":3}
    ],
    "nextCursor":"n2"})");
  // The expected text has its keys in byte order, so it does not depend on the order the server
  // sent them in. The array itself keeps the server's order.
  EXPECT_EQ(json::write_compact(resource_listing(result, "resources")),
            R"({"nextCursor":"n2","resources":[{"name":"a","size":null,"uri":"file:///a"},)"
            R"({"name":"upper","uri":"UI://widget/b"},)"
            R"({"description":"D","mimeType":"text/html","size":3,"title":"T","uri":"file:///page"}]})");
  struct Case {
    std::string_view result;
    std::string_view listing;
  };
  // A list that is missing or no array becomes an empty array, so a reader always finds the key.
  // nextCursor is copied only when it is a non-empty string: "", 5 and null all drop out.
  const Case cases[] = {
      {R"({"resources":{},"nextCursor":""})", R"({"resources":[]})"},
      {R"({"nextCursor":5})", R"({"resources":[]})"},
      {R"({"resources":[{"uri":"x"}],"nextCursor":null})", R"({"resources":[{"uri":"x"}]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write_compact(resource_listing(parse(c.result), "resources")), c.listing) << c.result;
  }
  EXPECT_EQ(json::write_compact(resource_listing(
                parse(R"({"resourceTemplates":[{"uriTemplate":"ui://{x}","name":"kept"},)"
                      R"({"uriTemplate":"a://{x}","mimeType":"x;profile=mcp-app"}]})"),
                "resourceTemplates")),
            R"({"resourceTemplates":[{"name":"kept","uriTemplate":"ui://{x}"}]})");
}

TEST(ResourceTools, PrettyListingMatchesPython) {
  // python3 json.dumps(value, sort_keys=True, indent=2, ensure_ascii=False)
  const json::Value listing = resource_listing(parse(R"({"resources":[{"uri":"u","name":"é"}]})"), "resources");
  EXPECT_EQ(json::write_pretty(listing),
            "{\n  \"resources\": [\n    {\n      \"name\": \"é\",\n      \"uri\": \"u\"\n    }\n  ]\n}");
}

struct ReadCase {
  std::string name;
  std::string item;
  std::vector<std::string> texts;  // a regular expression for each text part
  std::string summary_key;         // "" when the item gives no summary entry
};

TEST(ResourceTools, ReadContentsTable) {
  testing::TempFolder folder;
  // This folder does not exist yet, so the first case that saves a blob also checks that rendering
  // creates it. The later cases find it already there.
  const std::filesystem::path saved = folder.path() / "saved";
  const std::string png(testing::tiny_png_base64);
  // "Zg==" decodes to the single byte "f", hence 1 bytes, and an item without a mimeType is
  // reported as application/octet-stream. The path is left open because the file name starts with
  // random digits.
  const std::string saved_note = R"(\[file:///r: application/octet-stream, 1 bytes, saved to .*\])";
  // Text wins over a blob, even when it is empty. A blob becomes an image part only with an exact
  // lower-case image type and clean base64 of a real image; other blobs that decode are saved.
  // Spaces around the base64 are tolerated for saving, a line break inside it is not. The numbers
  // in the errors are character codes and offsets: "@" is 64 at offset 0, and in "Zh==" the "h"
  // (104, offset 1) stands for 33, whose low four bits should be zero before the padding.
  const std::vector<ReadCase> cases = {
      {"text beside a blob", R"({"uri":"file:///r","text":"hello","blob":"Zg=="})", {"hello"}, "text"},
      {"empty text", R"({"uri":"file:///r","text":""})", {""}, "text"},
      {"an image", R"({"uri":"file:///r.png","mimeType":"image/png","blob":")" + png + R"("})", {"<image>"}, "blob"},
      {"base64 but no image", R"({"uri":"file:///r","mimeType":"image/png","blob":"aGVsbG8="})",
       {R"(\[file:///r: image/png, 5 bytes, saved to .*[0-9a-f]{32}-r\])"}, "path"},
      {"upper-case image mime", R"({"uri":"file:///r","mimeType":"IMAGE/PNG","blob":")" + png + R"("})",
       {R"(\[file:///r: IMAGE/PNG, 70 bytes, saved to .*\])"}, "path"},
      {"image wrapped in spaces", R"({"uri":"file:///r","mimeType":"image/png","blob":"  )" + png + R"(\n"})",
       {R"(\[file:///r: image/png, 70 bytes, saved to .*\])"}, "path"},
      {"no mime", R"({"uri":"file:///r","blob":"Zg=="})", {saved_note}, "path"},
      {"not base64", R"({"uri":"file:///r","mimeType":"application/pdf","blob":"@@@@"})",
       {R"(\[file:///r: application/pdf, which could not be saved: its base64 does not read: Invalid symbol 64, offset 0\.\])"},
       ""},
      {"short padding", R"({"uri":"file:///r","blob":"Zg="})",
       {R"(\[file:///r: application/octet-stream, which could not be saved: its base64 does not read: Invalid input length: 3\])"},
       ""},
      {"stray bits", R"({"uri":"file:///r","blob":"Zh=="})",
       {R"(\[file:///r: application/octet-stream, which could not be saved: its base64 does not read: Invalid last symbol 104, offset 1\.\])"},
       ""},
      {"a line break inside an image", R"({"uri":"file:///r","mimeType":"image/png","blob":")" + png.substr(0, 8) +
                                           R"(\n)" + png.substr(8) + R"("})",
       {R"(\[file:///r: image/png, which could not be saved: its base64 does not read: Invalid .*\])"}, ""},
      {"neither text nor blob", R"({"uri":"file:///r","blob":5})", {"\\(empty\\)"}, ""},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is wrapped as the only entry of a contents array, so the parts and the summary
    // belong to that item alone.
    const json::Value result(json::Object{{"contents", json::Value(json::Array{parse(c.item)})}});
    RenderedRead read = render_resource_contents(result, saved);
    const std::vector<std::string> texts = part_texts(read.parts);
    // This has to be an ASSERT: the loop below indexes both lists with the same counter and would
    // run past the shorter one.
    ASSERT_EQ(texts.size(), c.texts.size()) << ::testing::PrintToString(texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_TRUE(testing::matches_whole(texts[i], c.texts[i])) << texts[i];
    }
    const json::Array& contents = read.summary.find("contents")->as_array();
    // An item that could not be saved, or that has neither text nor blob, still gives a text part
    // but leaves no trace in the summary. There is no entry to look at, so the rest of the checks
    // is skipped.
    if (c.summary_key.empty()) {
      EXPECT_TRUE(contents.empty());
      continue;
    }
    ASSERT_EQ(contents.size(), 1U);
    const json::Value& entry = contents.front();
    // An entry holds uri, mimeType and exactly one of text, blob or path. With the size fixed at
    // three and each of them looked up below, an extra field would fail here.
    EXPECT_EQ(entry.as_object().size(), 3U);
    EXPECT_NE(entry.find(c.summary_key), nullptr);
    // Binding the returned value to a const reference keeps it alive to the end of the loop body,
    // which the pointers taken from it below rely on.
    const json::Value& item = parse(c.item);
    EXPECT_EQ(entry.find("uri")->as_string(), item.find("uri")->as_string());
    const json::Value* mime = item.find("mimeType");
    // The fallback type goes into the summary for text items too, not only for blobs.
    EXPECT_EQ(entry.find("mimeType")->as_string(), mime ? mime->as_string() : "application/octet-stream");
    if (c.summary_key == "blob") {
      // An image stays in the summary as the base64 the server sent, neither decoded nor written
      // to a file.
      EXPECT_EQ(*entry.find("blob"), *item.find("blob"));
    }
    if (c.summary_key == "path") {
      const std::filesystem::path path = entry.find("path")->as_string();
      EXPECT_EQ(path.parent_path(), saved);
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      // The mask removes the file type bits from st_mode. What is left must be exactly 0600, so
      // that other users cannot read what a server returned.
      EXPECT_EQ(info.st_mode & 0777, 0600U);
    }
  }
}

TEST(ResourceTools, ReadSharesOneBudgetAndSavesDecodedBytes) {
  testing::TempFolder folder;
  // The first text uses 49,990 of the 50,000 bytes, which leaves 10 for the note about the saved
  // PDF and nothing for the last text.
  const json::Value result = parse(R"({"contents":[)"
                                   R"({"uri":"a","text":")" + std::string(49'990, 'a') + R"("},)"
                                   R"({"uri":"file:///docs/q3 report.pdf","mimeType":"application/pdf","blob":" aGk= "},)"
                                   R"({"uri":"c","text":"late"}]})");
  RenderedRead read = render_resource_contents(result, folder.path() / "saved");
  const std::vector<std::string> texts = part_texts(read.parts);
  ASSERT_EQ(texts.size(), 3U);
  EXPECT_EQ(texts[0].size(), 49'990U);
  EXPECT_EQ(texts[1].substr(0, 10), "[file:///d");
  EXPECT_TRUE(texts[1].ends_with("\n[truncated]"));
  EXPECT_EQ(texts[2], "\n[truncated]");
  // The budget cuts only the parts. The summary still has the whole path, although the note that
  // names it was cut, and its entries keep the order of the contents.
  const std::string path = read.summary.find("contents")->as_array()[1].find("path")->as_string();
  // The 32 digits are a random (version 4) UUID without its dashes.
  EXPECT_TRUE(testing::matches_whole(path, ".*/[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}-q3report\\.pdf")) << path;
  // The file holds the decoded bytes: "aGk=" is "hi", and the spaces around it in the blob do not
  // count.
  EXPECT_EQ(testing::read_file(path), "hi");
  EXPECT_EQ(json::write_compact(read.summary.find("contents")->as_array()[0].find("uri")->as_string()), "\"a\"");
}

TEST(ResourceTools, NothingToReadIsEmpty) {
  testing::TempFolder folder;
  // A missing list, an empty one and one that is no array must look the same: one "(empty)" part,
  // so the result is never without parts, and a summary that still has its contents array.
  for (std::string_view result : {R"({})", R"({"contents":[]})", R"({"contents":{}})"}) {
    RenderedRead read = render_resource_contents(parse(result), folder.path());
    EXPECT_EQ(part_texts(read.parts), std::vector<std::string>{"(empty)"}) << result;
    EXPECT_EQ(json::write_compact(read.summary), R"({"contents":[]})");
  }
}

TEST(ResourceTools, SavedFileNames) {
  struct Case {
    std::string uri;
    std::string name;
  };
  // The name is what follows the last slash, backslash or colon, less the characters a file name
  // may not keep and the dots at both ends. "mem:.env." gives ".env." and then "env"; "..." leaves
  // nothing and falls back to "resource". The cut to 80 comes after the removal: "é" and 85 "b"
  // give 80 "b", not 79.
  const Case cases[] = {
      {"file:///docs/q3 report.pdf", "q3report.pdf"},
      {"db://rows/", "resource"},
      {"urn:x:...", "resource"},
      {"mem:.env.", "env"},
      {"C:\\dir\\a-b_c.txt", "a-b_c.txt"},
      {"plain", "plain"},
      {"", "resource"},
      {"x/" + std::string(90, 'a'), std::string(80, 'a')},
      {"x/é" + std::string(85, 'b'), std::string(80, 'b')},
  };
  for (const Case& c : cases) EXPECT_EQ(resource_file_name(c.uri), c.name) << c.uri;
}

TEST(ResourceTools, FolderMustBeThisUsersOwn) {
  testing::TempFolder folder;
  const std::filesystem::path fresh = folder.path() / "deep" / "zelto-resources-1";
  // Both "deep" and the folder inside it are missing, so preparing has to create the parents as
  // well.
  ASSERT_TRUE(prepare_resource_files_folder(fresh).ok());
  struct stat info {};
  // lstat does not follow a link, so the mode read here belongs to the path itself. 0700 keeps
  // other users out of the whole folder.
  ASSERT_EQ(::lstat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  const std::filesystem::path open_folder = folder.path() / "open";
  std::filesystem::create_directory(open_folder);
  // The mode is set in a second step because the umask would narrow the one given at creation, and
  // the folder might then not be open to others.
  std::filesystem::permissions(open_folder, std::filesystem::perms::all);
  const std::filesystem::path link = folder.path() / "link";
  // The link leads to a folder that is itself acceptable, so a refusal can only come from the path
  // being a link.
  std::filesystem::create_directory_symlink(fresh, link);
  const std::filesystem::path file = folder.path() / "file";
  // The temporary stream closes at the end of the statement, so the file exists in full before it
  // is tried as a folder.
  std::ofstream(file) << "x";
  std::vector<std::filesystem::path> bad_folders{open_folder, link, file};
  // Another user's closed folder: only root can make one here.
  const std::filesystem::path theirs = folder.path() / "theirs";
  std::filesystem::create_directory(theirs);
  std::filesystem::permissions(theirs, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  // The mode is already 0700, so the owner is the only reason left to refuse this folder. Without
  // root the chown is not tried and the case is left out; the other three still run.
  if (::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0) bad_folders.push_back(theirs);
  for (const std::filesystem::path& bad : bad_folders) {
    // A refusal is checked twice: as an error from preparing the folder, and as a note in the
    // rendered read, where it must cost the user only the file and not the whole result.
    EXPECT_FALSE(prepare_resource_files_folder(bad).ok()) << bad;
    const json::Value result = parse(R"({"contents":[{"uri":"u","blob":"aGk="}]})");
    RenderedRead read = render_resource_contents(result, bad);
    const std::vector<std::string> texts = part_texts(read.parts);
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_TRUE(texts[0].starts_with("[u: application/octet-stream, which could not be saved: ")) << texts[0];
    EXPECT_TRUE(std::filesystem::is_empty(fresh)) << "nothing was written through the link";
  }
  // The effective user id in the name gives each user a folder of their own, so one user's folder
  // does not block another's.
  EXPECT_EQ(resource_files_folder().filename(), "zelto-resources-" + std::to_string(::geteuid()));
}

}  // namespace
}  // namespace zelto::mcp_tools
