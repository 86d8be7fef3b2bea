/*
 * Reads real temporary files through the tool and compares the text, images, details and failures,
 * then tests the streaming line selector by itself. A test writes its files, makes a ReadTool on
 * their folder and passes JSON arguments through call_tool, which gathers the outcome. Image
 * headers are put together byte by byte and the files stretched without writing data, so huge
 * inputs cost little. The selector is checked against a plain computation over the whole text,
 * with truncate_head as the common measure for where to cut.
 */
#include "agent/src/tools/read_tool.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/src/base/base64.hpp"
#include "base/src/images/image_encode.hpp"
#include "agent/src/tools/read_lines.hpp"
#include "agent/src/tools/truncate.hpp"
#include "agent/src/files/utf8_lossy.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "agent/tests/tools/file_tool_runner.hpp"

namespace zelto::tools {
namespace {

using testing::call_tool;

// With final_line_feed the text ends in "\n", which the tool counts as opening one more, empty
// line: 2500 numbered lines then make 2501.
std::string numbered_lines(int count, bool final_line_feed, std::string_view prefix = "line") {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += std::string(prefix) + std::to_string(i);
    if (i < count || final_line_feed) text += '\n';
  }
  return text;
}

// The expected text for lines first to last of numbered_lines with its default prefix, without a
// line feed at the end.
std::string lines_between(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += (i > first ? "\nline" : "line") + std::to_string(i);
  return text;
}

TEST(ReadTool, TextTable) {
  zelto::testing::TempFolder folder;
  folder.write("three.txt", "a\nb\nc");
  folder.write("three-lf.txt", "a\nb\nc\n");
  folder.write("empty.txt", "");
  folder.write("hundred.txt", numbered_lines(100, false));
  folder.write("picture.png", "plain text in a file named like an image\n");
  // A sequence that breaks off becomes one U+FFFD, and so does each stray continuation byte. F1 80
  // 80, E1 80 and C2 give the three after "a", the lone 80 gives one after "b", and 80 BF gives
  // two after "c".
  folder.write("invalid.txt", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64");
  folder.write("crlf.txt", "one\r\ntwo\r\n");
  const ReadTool tool(folder.str());
  struct Case {
    const char* arguments;
    std::string text;
  };
  const Case cases[] = {
      {R"({"path":"three.txt"})", "a\nb\nc"},
      {R"({"path":"three.txt","offset":3})", "c"},
      {R"({"path":"three.txt","offset":0})", "a\nb\nc"},
      {R"({"path":"three.txt","offset":1})", "a\nb\nc"},
      {R"({"path":"three.txt","offset":"2"})", "a\nb\nc"},
      {R"({"path":"three.txt","offset":2.9})", "b\nc"},
      {R"({"path":"three.txt","limit":0})", "\n\n[3 more lines in file. Use offset=1 to continue.]"},
      {R"({"path":"three.txt","offset":2,"limit":1e20})", "b\nc"},
      {R"({"path":"three.txt","offset":1,"limit":-4})", "\n\n[3 more lines in file. Use offset=1 to continue.]"},
      {R"({"path":"three.txt","limit":2})", "a\nb\n\n[1 more lines in file. Use offset=3 to continue.]"},
      {R"({"path":"three-lf.txt"})", "a\nb\nc\n"},
      {R"({"path":"three-lf.txt","offset":4})", ""},
      {R"({"path":"empty.txt"})", ""},
      {R"({"path":"hundred.txt","offset":10,"limit":5})",
       lines_between(10, 14) + "\n\n[86 more lines in file. Use offset=15 to continue.]"},
      {R"({"path":"picture.png"})", "plain text in a file named like an image\n"},
      {R"({"path":"invalid.txt"})", "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
      {R"({"path":"crlf.txt"})", "one\r\ntwo\r\n"},
      {R"({"path":"  three.txt  ","offset":3})", "c"},
  };
  for (const Case& c : cases) {
    const auto outcome = call_tool(tool, c.arguments);
    ASSERT_FALSE(outcome.failed) << c.arguments << ": " << outcome.failure;
    ASSERT_EQ(outcome.texts.size(), 1u) << c.arguments;
    EXPECT_EQ(outcome.text(), c.text) << c.arguments;
    // A limit asked for by the caller isn't a truncation, so the details stay null even where a
    // notice follows the text.
    EXPECT_EQ(outcome.details, "null") << c.arguments;
  }
}

TEST(ReadTool, Failures) {
  zelto::testing::TempFolder folder;
  folder.write("three.txt", "a\nb\nc");
  folder.write("three-lf.txt", "a\nb\nc\n");
  std::filesystem::create_directory(folder.path() / "folder");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the tool
  // has to refuse it without waiting or this test would hang.
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  const ReadTool tool(folder.str());
  struct Case {
    std::string arguments;
    std::string failure;
  };
  // The first offset that fails is one past the line count: 4 for three lines, 5 when a final line
  // feed adds an empty fourth. Messages repeat the path as it was given, leading space included,
  // although the lookup trims it. /dev/zero never ends, so it must be refused by its kind and not
  // by its size.
  const Case cases[] = {
      {R"({})", "path is required"},
      {R"({"path":7})", "path is required"},
      {R"({"path":"three.txt","offset":4})", "Offset 4 is beyond end of file (3 lines total)"},
      {R"({"path":"three-lf.txt","offset":5})", "Offset 5 is beyond end of file (4 lines total)"},
      {R"({"path":"missing.txt"})", "Cannot read missing.txt: No such file or directory"},
      {R"({"path":" missing.txt"})", "Cannot read  missing.txt: No such file or directory"},
      {R"({"path":"folder"})", "Cannot read folder: Is a directory"},
      {R"({"path":"fifo"})", "Cannot read fifo: not a regular file"},
      {R"({"path":"/dev/zero"})", "Cannot read /dev/zero: not a regular file"},
      {R"({"path":"three.txt/x"})", "Cannot read three.txt/x: Not a directory"},
  };
  for (const Case& c : cases) {
    const auto outcome = call_tool(tool, c.arguments);
    ASSERT_TRUE(outcome.failed) << c.arguments;
    EXPECT_EQ(outcome.failure, c.failure) << c.arguments;
  }
}

// The file is readable, so the cancelled token is the only reason to fail, and the text is not
// handed out.
TEST(ReadTool, AnAbortSeenAfterTheRead) {
  zelto::testing::TempFolder folder;
  folder.write("three.txt", "a\nb\nc");
  CancellationToken cancel;
  cancel.cancel();
  const auto outcome = call_tool(ReadTool(folder.str()), R"({"path":"three.txt"})", cancel);
  ASSERT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.failure, "Operation aborted");
}

// Two limits apply, 2000 lines and 51,200 bytes, and the notice names the bytes only when they
// made the cut. The offset it suggests is the line after the last one shown.
TEST(ReadTool, CutsLongFilesAndSaysWhereToGoOn) {
  zelto::testing::TempFolder folder;
  folder.write("many.txt", numbered_lines(2500, false));
  folder.write("many-lf.txt", numbered_lines(2500, true));
  std::string wide;
  // 99 letters and a line feed make exactly 100 bytes a line, and neighbouring lines differ in
  // their letter.
  for (int i = 1; i <= 1000; ++i) wide += std::string(99, 'a' + i % 26) + "\n";
  folder.write("wide.txt", wide);
  const ReadTool tool(folder.str());

  const auto many = call_tool(tool, R"({"path":"many.txt"})");
  ASSERT_FALSE(many.failed) << many.failure;
  EXPECT_EQ(many.text(), lines_between(1, 2000) + "\n\n[Showing lines 1-2000 of 2500. Use offset=2001 to continue.]");
  auto details = json::parse(many.details);
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(*details->find("max_lines"), json::Value(2000));
  const json::Value& truncation = *details->find("truncation");
  EXPECT_EQ(*truncation.find("truncated_by"), json::Value("lines"));
  EXPECT_EQ(*truncation.find("total_lines"), json::Value(2500));
  EXPECT_EQ(*truncation.find("output_lines"), json::Value(2000));
  // The content in the details is the shown text without the notice.
  EXPECT_EQ(*truncation.find("content"), json::Value(lines_between(1, 2000)));

  const auto many_lf = call_tool(tool, R"({"path":"many-lf.txt"})");
  EXPECT_TRUE(many_lf.text().ends_with("\n\n[Showing lines 1-2000 of 2501. Use offset=2001 to continue.]"));
  const auto rest = call_tool(tool, R"({"path":"many-lf.txt","offset":2001})");
  EXPECT_EQ(rest.text(), lines_between(2001, 2500) + "\n");
  EXPECT_EQ(rest.details, "null");

  // 100-byte lines: 512 fit into 51200 bytes.
  const auto cut = call_tool(tool, R"({"path":"wide.txt","offset":3})");
  EXPECT_TRUE(cut.text().ends_with("\n\n[Showing lines 3-514 of 1001 (50.0KB limit). Use offset=515 to continue.]"))
      << cut.text().substr(cut.text().size() - 100);
  // The line feed after the last shown line is left out, so the text takes 51,199 bytes before the
  // notice.
  EXPECT_EQ(cut.text().size(), 512 * 100 - 1 + std::string_view("\n\n[Showing lines 3-514 of 1001 (50.0KB limit). "
                                                                  "Use offset=515 to continue.]")
                                                    .size());
}

// A sparse 64 GiB file reads no further than the scan bound, and the result
// says where reading stopped.
TEST(ReadTool, AHugeFileIsReadOnlyToTheScanBound) {
  zelto::testing::TempFolder folder;
  folder.write("sparse.txt", "line1\nline2\n");
  // Growing the file leaves a hole that reads as zero bytes and takes almost no disk space. The
  // zeros hold no line feed, so everything after "line2\n" is a single third line.
  std::filesystem::resize_file(folder.path() / "sparse.txt", 64ull << 30);
  folder.write("small.txt", "line1\nline2\n");
  const ReadTool tool(folder.str());
  struct Case {
    const char* arguments;
    bool failed;
    std::string text;
  };
  // The third line is the "1 more" of the first case and explains the 3 lines in the second. The
  // small file is read to its end and gets no note.
  const Case cases[] = {
      {R"({"path":"sparse.txt","limit":2})", false,
       "line1\nline2\n\n[1 more lines in file. Use offset=3 to continue.]" + std::string(kReadScanStoppedNote)},
      {R"({"path":"sparse.txt","offset":5})", true,
       "Offset 5 is beyond the first 256MB of the file (3 lines), where reading stops. Use bash to read further."},
      {R"({"path":"small.txt"})", false, "line1\nline2\n"},
  };
  for (const Case& c : cases) {
    const auto outcome = call_tool(tool, c.arguments);
    EXPECT_EQ(outcome.failed, c.failed) << c.arguments;
    EXPECT_EQ(c.failed ? outcome.failure : outcome.text(), c.text) << c.arguments;
  }
  const auto whole = call_tool(tool, R"({"path":"sparse.txt"})");
  EXPECT_TRUE(whole.text().starts_with("line1\nline2\n")) << whole.failure;
  EXPECT_TRUE(whole.text().ends_with(kReadScanStoppedNote));
}

// When the first selected line alone is above the byte limit, the tool returns a shell command for
// reading its start instead of part of the line, and the call doesn't fail. 60,000 / 1024 = 58.59,
// shown as 58.6KB.
TEST(ReadTool, AFirstLineAboveTheByteLimit) {
  zelto::testing::TempFolder folder;
  const std::string long_line(60000, 'x');
  folder.write("notes.txt", long_line + "\nshort\n");
  folder.write("my notes.txt", "short\n" + long_line);
  folder.write("it's.txt", long_line);
  const ReadTool tool(folder.str());
  struct Case {
    const char* arguments;
    std::string text;
  };
  // The line number is that of the file, so offset 2 gives '2p'. A name with a space is put in
  // single quotes. For the quote in it's.txt, the quoting is closed, an escaped quote added, and
  // the quoting opened again.
  const Case cases[] = {
      {R"({"path":"notes.txt"})",
       "[Line 1 is 58.6KB, exceeds 50.0KB limit. Use bash: sed -n '1p' notes.txt | head -c 51200]"},
      {R"({"path":"my notes.txt","offset":2})",
       "[Line 2 is 58.6KB, exceeds 50.0KB limit. Use bash: sed -n '2p' 'my notes.txt' | head -c 51200]"},
      {R"({"path":"it's.txt"})",
       "[Line 1 is 58.6KB, exceeds 50.0KB limit. Use bash: sed -n '1p' 'it'\\''s.txt' | head -c 51200]"},
  };
  for (const Case& c : cases) {
    const auto outcome = call_tool(tool, c.arguments);
    ASSERT_FALSE(outcome.failed) << outcome.failure;
    EXPECT_EQ(outcome.text(), c.text) << c.arguments;
    auto details = json::parse(outcome.details);
    ASSERT_TRUE(details.ok() && details->is_object()) << outcome.details;
    EXPECT_EQ(*details->find("truncation")->find("first_line_exceeds_limit"), json::Value(true));
  }
  // The leading ~/ stays outside the quotes, because a shell doesn't expand a quoted tilde. Names
  // made only of plain characters stay unquoted, and inside single quotes $(...) is mere text to
  // the shell.
  EXPECT_EQ(long_line_command(1, "~/my file.txt"), "sed -n '1p' ~/'my file.txt' | head -c 51200");
  EXPECT_EQ(long_line_command(9, "src/a_b-c@1%2+3=4:5,6.txt"), "sed -n '9p' src/a_b-c@1%2+3=4:5,6.txt | head -c 51200");
  EXPECT_EQ(long_line_command(1, "$(rm -rf ~)"), "sed -n '1p' '$(rm -rf ~)' | head -c 51200");
}

TEST(ReadTool, ImagesAreSniffedFromTheirBytes) {
  zelto::testing::TempFolder folder;
  const std::string png = images::encode_png(zelto::testing::pattern_image(4, 3)).value();
  folder.write("notes.txt", png);
  folder.write("wide.png", images::encode_png(zelto::testing::pattern_image(4000, 10)).value());
  // The length of 24 is needed because the literal contains NUL bytes, and it equals the box size
  // 0x18 at its start. The literal is split after \x18 because the "f" of ftyp would otherwise be
  // read as another hex digit.
  folder.write("photo.heic", std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24));
  // The signature and the IHDR chunk take 8 + 25 = 33 bytes, so 40 bytes keep the header whole and
  // break off inside the next chunk.
  folder.write("broken.png", png.substr(0, 40));
  const ReadTool tool(folder.str());

  const auto image = call_tool(tool, R"({"path":"notes.txt"})");
  ASSERT_FALSE(image.failed) << image.failure;
  EXPECT_EQ(image.texts, std::vector<std::string>{"Read image file [image/png]"});
  ASSERT_EQ(image.images.size(), 1u);
  EXPECT_EQ(image.images[0].first, "image/png");
  // A small image is passed on with its bytes unchanged.
  EXPECT_EQ(image.images[0].second, encode_base64(png));
  EXPECT_EQ(image.details, "null");

  const auto wide = call_tool(tool, R"({"path":"wide.png"})");
  // 4000 pixels shown as 2000 give the factor 2.00. The type is taken from the result, so the test
  // doesn't fix the format of the scaled image.
  EXPECT_EQ(wide.text(), "Read image file [" + wide.images.at(0).first +
                             "]\n[Image: original 4000x10, displayed at 2000x5. Multiply coordinates by 2.00 to map to "
                             "original image.]");

  const auto heic = call_tool(tool, R"({"path":"photo.heic"})");
  // An image that can't be attached still makes a successful call, with the reason in the text and
  // no image. This text is the one for systems other than a Mac.
  ASSERT_FALSE(heic.failed);
  EXPECT_EQ(heic.texts, std::vector<std::string>{"Read image file [image/heic]: it is an image/heic image, which Zelto "
                                                 "converts only on a Mac, so it is not attached."});
  EXPECT_TRUE(heic.images.empty());

  const auto broken = call_tool(tool, R"({"path":"broken.png"})");
  EXPECT_EQ(broken.text(),
            "Read image file [image/png]: it could not be read: the file ends before the image does, so it is not "
            "attached.");
}

// Writes the lowest count bytes of value, highest first: 60000 (0xEA60) in 2 bytes gives EA 60.
// The count may be at most 4, since shifting a 32-bit value by 32 or more is undefined.
std::string big_endian_bytes(std::uint32_t value, int count) {
  std::string out;
  for (int i = count - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}
// The same bytes, lowest first: 30000 (0x7530) in 4 bytes gives 30 75 00 00.
std::string little_endian_bytes(std::uint32_t value, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// Headers that promise what the intake refuses, on files far larger than
// the memory a read may take: each is refused from its first bytes.
TEST(ReadTool, ImagesTheIntakeRefusesAreRefusedFromTheirHeader) {
  const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
  // Builds a PNG up to the end of its IHDR chunk: the length 13, the size, 8 bits a channel, the
  // colour type and three zero fields. Four zero bytes stand where the checksum belongs, so the
  // refusal can't depend on a valid one.
  auto png = [&](std::uint32_t width, std::uint32_t height, char colour) {
    return png_signature + big_endian_bytes(13, 4) + "IHDR" + big_endian_bytes(width, 4) + big_endian_bytes(height, 4) +
           std::string("\x08", 1) + std::string(1, colour) + std::string(3, '\0') + std::string(4, '\0');
  };
  struct Case {
    const char* name;
    std::string head;
    std::uint64_t file_size;
    std::string mime;
    std::string reason;
  };
  // Either the pixels or the bytes can be too many: the 10x10 PNG is refused for its 600 * 2^20 =
  // 629,145,600 bytes alone. In the JPEG the APP segment must be skipped by its length, 16 with
  // the two length bytes included, to reach the frame, which stores the height before the width:
  // 50000 then 60000 reads as 60000x50000. The BMP has a negative height, meaning rows from the
  // top down, and must be reported as 30000.
  const Case cases[] = {
      {"a PNG of 20000x20000 RGBA", png(20000, 20000, 6), 300 << 20, "image/png",
       "it is 20000\u00D720000 pixels, too large to read"},
      {"a small PNG header on 600 MiB", png(10, 10, 2), 600ull << 20, "image/png",
       "it is 629145600 bytes, too large to read"},
      {"a GIF of 65535x65535", std::string("GIF89a") + little_endian_bytes(65535, 2) + little_endian_bytes(65535, 2) +
                                    std::string(3, '\0'),
       300 << 20, "image/gif", "it is 65535\u00D765535 pixels, too large to read"},
      {"a JPEG whose frame follows an APP segment",
       std::string("\xFF\xD8\xFF\xE0", 4) + big_endian_bytes(16, 2) + std::string("JFIF\0", 5) + std::string(9, '\0') +
           std::string("\xFF\xC0", 2) + big_endian_bytes(17, 2) + std::string("\x08", 1) + big_endian_bytes(50000, 2) +
           big_endian_bytes(60000, 2) + std::string("\x03", 1) + std::string(9, '\0'),
       300 << 20, "image/jpeg", "it is 60000\u00D750000 pixels, too large to read"},
      {"a top-down BMP of 30000x30000", std::string("BM") + std::string(12, '\0') + little_endian_bytes(40, 4) +
                                            little_endian_bytes(30000, 4) +
                                            little_endian_bytes(static_cast<std::uint32_t>(-30000), 4) +
                                            std::string(28, '\0'),
       300 << 20, "image/bmp", "it is 30000\u00D730000 pixels, too large to read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelto::testing::TempFolder folder;
    folder.write("big", c.head);
    std::filesystem::resize_file(folder.path() / "big", c.file_size);  // sparse: costs no disk
    // ru_maxrss is the highest memory use of the process so far, so the difference is how far this
    // one call raised the peak.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto read = call_tool(ReadTool(folder.str()), R"({"path":"big"})");
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(read.failed) << read.failure;
    EXPECT_EQ(read.text(), "Read image file [" + c.mime + "]: " + c.reason + ", so it is not attached.");
    // 64 MiB is far below the 300 MiB of the smallest file, so loading a whole file into memory
    // would break the bound.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes of peak memory the refusal took";
  }
}

// The streamed selection against the plain way: decode the whole file, split
// at every "\n", select, join, cut.
TEST(ReadLineSelector, AgreesWithCuttingTheWholeTextAtAnyChunkSize) {
  // The inputs include an empty file, files of line feeds only, a euro sign that breaks off at the
  // end, and whole ones that small chunks split in the middle.
  std::vector<std::string> files = {"", "\n", "a", "a\n", "\n\n\n", "x\xE2\x82", "\xE2\x82\xAC\n\xE2\x82\xAC",
                                    numbered_lines(50, true), std::string(300, 'y') + "\n" + std::string(70, 'z')};
  // Extends the last file with lines that each hold a two-byte letter, an invalid byte and a
  // growing run of "q", up to 273 of them.
  for (int i = 0; i < 40; ++i) files.back() += "\xC3\xA9\xFF" + std::string(i * 7, 'q') + "\n";
  for (const std::string& file : files) {
    const std::string decoded = decode_utf8_lossy(file);
    std::vector<std::string> pieces;
    for (std::size_t at = 0;;) {
      const std::size_t newline = decoded.find('\n', at);
      // Without another line feed, newline is npos and the count exceeds what is left, so substr
      // takes the rest. Even an empty file therefore gives one piece.
      pieces.push_back(decoded.substr(at, newline - at));
      if (newline == std::string::npos) break;
      at = newline + 1;
    }
    // Lines count from 0 here, unlike the tool's offset. 49 picks the last two of the 51 pieces in
    // the numbered file and lies past the end of the others.
    for (std::uint64_t first : {0, 1, 3, 49}) {
      for (std::optional<std::uint64_t> limit : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0),
                                                 std::optional<std::uint64_t>(2), std::optional<std::uint64_t>(30)}) {
        std::string joined;
        std::uint64_t selected = 0;
        // i starts at first, so i - first can't go below zero, and no sum of first and limit is
        // needed that might overflow.
        for (std::uint64_t i = first; i < pieces.size() && (!limit || i - first < *limit); ++i, ++selected)
          joined += (i > first ? "\n" : "") + pieces[i];
        const TruncationOptions options{20, 100};
        const TruncationResult whole = truncate_head(joined, options);
        // A chunk of 1 splits every multi-byte character and separates each line feed from its
        // line. The result must not depend on where the chunks end.
        for (std::size_t chunk : {1, 2, 3, 7, 1000}) {
          ReadLineSelector selector(first, limit, 102);
          for (std::size_t at = 0; at < file.size(); at += chunk) selector.feed(std::string_view(file).substr(at, chunk));
          // Needed before the totals are read: the last line has no line feed to close it, and a
          // character that broke off must still become its replacement.
          selector.finish();
          EXPECT_EQ(selector.total_lines(), pieces.size());
          EXPECT_EQ(selector.selected_lines(), selected);
          // Sizes are those of the decoded text, so an invalid 0xFF counts as the three bytes of
          // U+FFFD.
          EXPECT_EQ(selector.joined_bytes(), joined.size());
          EXPECT_EQ(selector.joined_line_count(), count_lines(joined));
          // The selector may keep only the beginning of a long selection, so its text is compared
          // as a prefix.
          EXPECT_TRUE(joined.starts_with(selector.kept_text()));
          EXPECT_EQ(selector.head_cut(options), whole) << "first " << first << " chunk " << chunk;
          // With nothing selected, first may lie past the last piece, as 49 does for "a", and
          // pieces[first] would be out of range.
          if (selected > 0) {
            EXPECT_EQ(selector.first_line_bytes(), pieces[first].size());
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelto::tools
