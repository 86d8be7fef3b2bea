/*
 * Checks how a file named by the user is copied into the files folder of the home folder and
 * described by a record with id, name, type, size, digest and pixel size. The tests make real
 * files, links, pipes and sockets in one temporary folder, import them into another, and compare
 * the record and the stored bytes with the source. Refusals must leave nothing behind. A proposed
 * id is kept if it is well formed and free, or already holds the same bytes; otherwise the import
 * goes ahead under a new id.
 */
#include "runner/src/state/files/attachment_import.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/src/base/sha256.hpp"
#include "base/tests/support/image_helpers.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/files/file_copy.hpp"
#include "runner/src/state/files/stored_files.hpp"
#include "runner/tests/support/file_checks.hpp"

namespace zelto::files {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TempFolder;

// The header gives the pixel size, which is all the import looks for. The text after it is no
// image data, so the result cannot be decoded as a picture.
std::string png_bytes(std::uint32_t width, std::uint32_t height) {
  return testing::png_header_only(width, height, 6) + " and the rest";
}

// Growing an empty file makes it read as zeros without writing them. On file systems with sparse
// files, one of 100 MB then takes hardly any time or space.
fs::path sparse_file(const TempFolder& folder, std::string_view name, std::uint64_t size) {
  const fs::path path = folder.write(name, "");
  fs::resize_file(path, size);
  return path;
}

// Two separate folders keep the sources apart from what the import stores, so stored() lists
// nothing but the import's own output and what a test puts there itself.
struct AttachmentImport : ::testing::Test {
  TempFolder home;
  TempFolder disk;  // the user's own files

  chat::OutgoingFile file(const fs::path& path) { return chat::OutgoingFile{.path = path.string()}; }
  std::vector<std::string> stored() {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing files folder gives an empty loop instead of an exception. No
    // name is filtered out, so a leftover partial copy would show up as well. The order of a
    // folder listing is unspecified, hence the sort.
    for (const auto& entry : fs::directory_iterator(home.path() / "files", error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AttachmentImport, RefusesWhatIsNoFileOrTooLargeAndKeepsNothing) {
  const fs::path folder = disk.path() / "folder";
  fs::create_directory(folder);
  // A link is judged by what it points to, so a link to a folder is refused like the folder
  // itself.
  fs::create_symlink(folder, disk.path() / "link-to-folder");
  const fs::path fifo = disk.path() / "fifo";
  // A plain open of a pipe for reading waits until someone opens it for writing. Nobody does here,
  // so an import that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path socket_path = disk.path() / "socket";
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short, so the path ends in a NUL. The
  // field is small: a very long temporary path would be cut, and the socket would be bound under
  // another name.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket's entry in the folder, so the test needs no listen or connect.
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // One byte over the limit. The next test takes a file of exactly the limit, and together they
  // fix the border.
  const fs::path too_large = sparse_file(disk, "big.bin", chat::max_attachment_size + 1);

  // The NUL case passes the length 5, one NUL and four characters of ".png", because a string
  // built from the bare literal would end at the NUL and be empty. The messages for existing paths
  // repeat the path as it was given.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(disk.path() / "missing.txt").string(), "No such file or directory"},
      {"", "No such file or directory"},
      // Cut at the NUL it would name a real file.
      {disk.write("real.txt", "x").string() + std::string("\0.png", 5), "No such file or directory"},
      {folder.string(), folder.string() + " is not a file"},
      {(disk.path() / "link-to-folder").string(), (disk.path() / "link-to-folder").string() + " is not a file"},
      {fifo.string(), fifo.string() + " is not a file"},
      {socket_path.string(), socket_path.string() + " is not a file"},
      {"/dev/null", "/dev/null is not a file"},
      {too_large.string(), too_large.string() + " is larger than 100 MB"},
      // The path as the request wrote it, not as it resolves.
      {(folder / ".." / "folder").string(), (folder / ".." / "folder").string() + " is not a file"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    const auto imported = import_attachment_file(home.path(), chat::OutgoingFile{.path = path});
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().message(), text);
  }
  ::close(socket_fd);
  // Checked after all the refusals, the one for size included: none of them left a copy or a
  // partial file.
  EXPECT_TRUE(stored().empty());
}

TEST_F(AttachmentImport, TakesTheLimitItselfAndCopiesEveryByte) {
  const fs::path limit = sparse_file(disk, "limit.bin", chat::max_attachment_size);
  const auto imported = import_attachment_file(home.path(), file(limit));
  ASSERT_TRUE(imported.ok()) << imported.error().message();
  EXPECT_EQ(imported->size, chat::max_attachment_size);
  // The stored size is compared as well as the record's, since a record taken from the metadata
  // would look right even if the copy had stopped early.
  EXPECT_EQ(fs::file_size(home.path() / "files" / imported->id), chat::max_attachment_size);
  // The extension .bin gives no more exact type, so the general one for bytes is used.
  EXPECT_EQ(imported->mime, "application/octet-stream");
}

TEST_F(AttachmentImport, ACopyStopsWhenTheSourceGrowsPastTheLimit) {
  // The metadata said the file was small; the bytes read say otherwise.
  const fs::path source = disk.write("growing", std::string(11, 'g'));
  const fs::path target = disk.path() / "copy";
  const int from = ::open(source.c_str(), O_RDONLY);
  const int to = ::open(target.c_str(), O_WRONLY | O_CREAT, 0600);
  std::string seen;
  // The source has 11 bytes and the limit is 10. No size is looked up beforehand, so the excess
  // can only be noticed while reading, and the error is the one made by the function passed with
  // the limit.
  const auto copied = copy_file_bytes(from, to, {10, [] { return Error("too large"); }},
                                      [&](std::string_view chunk) { seen += chunk; });
  ::close(from);
  ::close(to);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().message(), "too large");
  // The callback did not even get the first 10 bytes: the chunk that crosses the limit is withheld
  // whole.
  EXPECT_TRUE(seen.empty()) << "nothing past the limit is written";
}

TEST_F(AttachmentImport, NamesTypesAndIds) {
  const fs::path notes = disk.write("Notes.TXT", "some notes");
  // The byte \xFF is allowed in a Linux file name but is not valid UTF-8. The record's name gets
  // the replacement character, the bytes EF BF BD, while the file is still opened by its real
  // name.
  const fs::path odd = disk.write("bad\xFFname.md", "# odd");
  struct Case {
    chat::OutgoingFile file;
    std::string name, mime;
  };
  // A given type wins if it has the form of one, as text/x-foo does; "png" does not and is
  // ignored. Otherwise the type follows the extension of the final name, in any letter case, so
  // Report.PDF becomes a PDF although its source is a text file. A name of blanks counts as none
  // and falls back to the path's.
  const std::vector<Case> cases = {
      {{.path = notes.string()}, "Notes.TXT", "text/plain"},
      // Kept as given, so its extension is "txt ".
      {{.path = notes.string(), .name = "  a.txt "}, "  a.txt ", "application/octet-stream"},
      {{.path = notes.string(), .name = " \t "}, "Notes.TXT", "text/plain"},
      {{.path = notes.string(), .name = "Report.PDF"}, "Report.PDF", "application/pdf"},
      {{.path = notes.string(), .mime = "text/x-foo"}, "Notes.TXT", "text/x-foo"},
      {{.path = notes.string(), .mime = "png"}, "Notes.TXT", "text/plain"},
      {{.path = odd.string()}, "bad\xEF\xBF\xBDname.md", "text/markdown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto imported = import_attachment_file(home.path(), c.file);
    ASSERT_TRUE(imported.ok()) << imported.error().message();
    EXPECT_EQ(imported->name, c.name);
    EXPECT_EQ(imported->mime, c.mime);
    EXPECT_EQ(imported->size, fs::file_size(c.file.path));
    EXPECT_EQ(testing::read_file(home.path() / "files" / imported->id), testing::read_file(c.file.path));
    // None of these files is of an image type, so no pixel size is recorded.
    EXPECT_FALSE(imported->width.has_value());
  }
  // A proposal of the wrong shape is replaced by a fresh id.
  for (const std::string& proposal : std::vector<std::string>{"att-abc_1", "ATT-1", "photo", "../identity.json", "att-" + std::string(45, 'a')}) {
    // The proposals break the form by an underscore, a prefix in capitals, no prefix, a path out
    // of the folder, and a length of 49 characters. The import still succeeds, as an id is a wish
    // and not a condition.
    const auto imported = import_attachment_file(home.path(), {.path = notes.string(), .id = proposal});
    ASSERT_TRUE(imported.ok());
    EXPECT_NE(imported->id, proposal);
    EXPECT_TRUE(imported->id.starts_with("att-")) << imported->id;
  }
  // Taken literally, the proposal "../identity.json" would have put the copy here, outside the
  // files folder.
  EXPECT_FALSE(fs::exists(home.path() / "identity.json"));
}

TEST_F(AttachmentImport, PixelSizesAreSniffedUnlessBothAreGiven) {
  const fs::path png = disk.write("photo.png", png_bytes(3000, 2000));
  // The same bytes under a text extension, which shows that the type decides whether they are
  // searched for a pixel size.
  const fs::path png_as_text = disk.write("photo.txt", png_bytes(3000, 2000));
  struct Case {
    chat::OutgoingFile file;
    std::optional<std::uint32_t> width, height;
  };
  // A width alone is dropped and both numbers come from the header: 10 becomes 3000 by 2000, not
  // 10 by 2000. A complete pair is taken as given, even against the header or for a text file.
  // Naming the type image/png makes the .txt file count as an image.
  const std::vector<Case> cases = {
      {{.path = png.string()}, 3000, 2000},
      {{.path = png.string(), .width = 10}, 3000, 2000},
      {{.path = png.string(), .width = 10, .height = 20}, 10, 20},
      {{.path = png_as_text.string()}, std::nullopt, std::nullopt},
      {{.path = png_as_text.string(), .mime = "image/png"}, 3000, 2000},
      {{.path = png_as_text.string(), .width = 1, .height = 2}, 1, 2},
  };
  for (const Case& c : cases) {
    const auto imported = import_attachment_file(home.path(), c.file);
    ASSERT_TRUE(imported.ok());
    EXPECT_EQ(imported->width, c.width) << c.file.path;
    EXPECT_EQ(imported->height, c.height) << c.file.path;
  }
}

TEST_F(AttachmentImport, AProposedIdNeverTakesAnotherFilesPlace) {
  const fs::path photo = disk.write("photo.png", png_bytes(640, 480));
  const auto first = import_attachment_file(home.path(), {.path = photo.string(), .id = "att-Photo-1"});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->id, "att-Photo-1");
  // The digest that binds the relay's copy to the record, on both paths.
  EXPECT_EQ(first->sha256, sha256_hex(png_bytes(640, 480)));
  const fs::path first_path = home.path() / "files" / "att-Photo-1";
  // Plays an outcome kept earlier for this id. It belongs to the stored bytes, so it has to
  // survive as long as they do not change.
  home.write("files/att-Photo-1.inline.json", R"({"Err":"kept"})");
  struct stat before{};
  ASSERT_EQ(::stat(first_path.c_str(), &before), 0);

  // A retried send: the same bytes keep the id and nothing is written.
  const auto again = import_attachment_file(home.path(), {.path = photo.string(), .id = "att-Photo-1"});
  ASSERT_TRUE(again.ok());
  // The whole record is equal, digest and pixel size included, so a sender that retries cannot
  // tell the second answer from the first.
  EXPECT_EQ(*again, *first);
  struct stat after{};
  ASSERT_EQ(::stat(first_path.c_str(), &after), 0);
  // A new copy renamed into place would have another inode, so the same number shows that the
  // stored file was not replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(fs::exists(home.path() / "files" / "att-Photo-1.inline.json"));

  // Other bytes under the same proposal: a new id, the first file untouched.
  const fs::path other = disk.write("other.png", png_bytes(1, 1));
  const auto second = import_attachment_file(home.path(), {.path = other.string(), .id = "att-Photo-1"});
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->id, "att-Photo-1");
  EXPECT_EQ(second->width, 1u);
  EXPECT_EQ(second->sha256, sha256_hex(png_bytes(1, 1)));
  // The first file is read again after the clash, because the danger is an overwrite that the
  // second record would not show.
  EXPECT_EQ(testing::read_file(first_path), png_bytes(640, 480));
  EXPECT_EQ(testing::read_file(home.path() / "files" / second->id), png_bytes(1, 1));
  // Exactly these three names: the retry and the clash left no temporary copy. The new id is not
  // known beforehand, so the list is sorted to match stored().
  std::vector<std::string> expected = {"att-Photo-1", "att-Photo-1.inline.json", second->id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stored(), expected);
}

}  // namespace
}  // namespace zelto::files
