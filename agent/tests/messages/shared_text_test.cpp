/*
 * Exercises a text handle whose copies share bytes while one owner may keep appending. Short texts
 * live inside the handle and longer ones in a shared block. The owner writes behind the end that
 * its copies see, so they stay unchanged without being copied; a copy that appends moves to bytes
 * of its own first. The tests follow this through assignment, moves, growth, self-append and
 * threads.
 */
#include "agent/src/messages/shared_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zelto::agent {
namespace {

TEST(SharedText, CopiesShareTheBytes) {
  const SharedText original(std::string(1000, 'x'));
  const SharedText copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.data(), original.data());
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.view(), std::string(1000, 'x'));
}

TEST(SharedText, AppendsNeverChangeWhatAnotherCopySees) {
  const std::string long_text(100, 'h');
  // The two starting lengths cover text held in the handle and text held in a block.
  for (const std::string& start : {std::string("hello"), long_text}) {
    SharedText text(start);
    const SharedText before = text;
    text.append(" world");
    SharedText other = before;
    other.append(" there");  // a copy never writes in place
    text.append("!");
    EXPECT_EQ(before, start);
    EXPECT_EQ(text, start + " world!");
    EXPECT_EQ(other, start + " there");
  }
}

TEST(SharedText, TheOwnerAppendsInPlaceBehindItsCopies) {
  SharedText text;
  // Room for 256 bytes means that 40 + 3 bytes fit without growth, so a changed address below
  // could not be blamed on reallocation.
  text.reserve(256);
  text.append(std::string(40, 'a'));
  const SharedText snapshot = text;
  text.append("def");
  EXPECT_EQ(text.data(), snapshot.data());  // same block, no move
  EXPECT_EQ(snapshot, std::string(40, 'a'));
  EXPECT_EQ(text, std::string(40, 'a') + "def");

  SharedText copy = snapshot;
  copy.append("x");
  EXPECT_NE(copy.data(), snapshot.data());
}

// Assigning an older copy of the same block must end the ownership: the
// handle's end then lies before bytes that newer copies see.
TEST(SharedText, AssigningAnOlderCopyEndsOwnership) {
  SharedText text;
  text.reserve(256);
  text.append(std::string(40, 'a'));
  const SharedText older = text;
  text.append("bbb");
  const SharedText newer = text;
  text = older;
  EXPECT_EQ(text, std::string(40, 'a'));
  text.append("zzz");
  EXPECT_EQ(newer, std::string(40, 'a') + "bbb");
  EXPECT_EQ(text, std::string(40, 'a') + "zzz");

  SharedText moved = std::move(text);  // a move keeps what the source had
  EXPECT_EQ(moved, std::string(40, 'a') + "zzz");
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(SharedText, ShortTextsStayInTheHandle) {
  // 26 characters, and 28 after the first append, still fit in the handle; ten more make 38 and
  // force a move to a block.
  SharedText text("claude-sonnet-4-5-20250929");
  SharedText copy = text;
  copy.append("-x");
  EXPECT_EQ(text, "claude-sonnet-4-5-20250929");
  EXPECT_EQ(copy, "claude-sonnet-4-5-20250929-x");
  copy.append(std::string(10, 'y'));  // past the inline room
  EXPECT_EQ(copy, "claude-sonnet-4-5-20250929-x" + std::string(10, 'y'));
}

TEST(SharedText, ManyAppendsWithSnapshotsMoveTheBytesRarely) {
  SharedText text;
  std::vector<SharedText> snapshots;
  std::size_t moves = 0;
  const char* last = nullptr;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    text.append("0123456789");
    expected.append("0123456789");
    if (text.data() != last) ++moves;
    last = text.data();
    // Snapshot k is taken after append number k * 100 + 1, so it holds that many pieces of 10
    // bytes, which the last loop relies on.
    if (i % 100 == 0) snapshots.push_back(text);
  }
  EXPECT_EQ(text.view(), expected);
  EXPECT_LT(moves, 20u);  // doubling: about log2(200000 / 16)
  for (std::size_t k = 0; k < snapshots.size(); ++k) {
    EXPECT_EQ(snapshots[k].view(), expected.substr(0, (k * 100 + 1) * 10));
  }
}

TEST(SharedText, EmptyTextsAndSelfAppend) {
  SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.view(), "");
  EXPECT_EQ(SharedText(""), empty);
  SharedText text("ab");
  // The argument points into the text's own bytes, so an append that grows or moves the storage
  // must still read them correctly. The length doubles each time: 2, 4, 8.
  text.append(text.view());
  text.append(text.view());
  EXPECT_EQ(text, "abababab");
  text.clear();
  EXPECT_TRUE(text.empty());
}

// Copies taken while appending go to other threads, which read them and
// append to their own copies (run under ThreadSanitizer to see races).
TEST(SharedText, CopiesOnOtherThreadsStayIntact) {
  SharedText text;
  std::vector<std::thread> readers;
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 100; ++i) text.append("x");
    // Copied on this thread before the reader starts; the next round then appends while earlier
    // readers may still be reading the same block.
    SharedText copy = text;
    const std::size_t size = copy.size();
    // Captured by value, so each thread owns its handle, and mutable lets it append to that
    // handle.
    readers.emplace_back([copy, size]() mutable {
      for (char c : copy.view()) ASSERT_EQ(c, 'x');
      copy.append("y");
      ASSERT_EQ(copy.size(), size + 1);
      ASSERT_EQ(copy.view().back(), 'y');
    });
  }
  // Joining is required: destroying a thread that is still joinable terminates the program.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(text.view(), std::string(800, 'x'));
}

}  // namespace
}  // namespace zelto::agent
