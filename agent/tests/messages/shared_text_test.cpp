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
  SharedText text("hello");
  const SharedText before = text;
  text.append(" world");
  SharedText other = before;
  other.append(" there");  // the block past "hello" is taken: this copy moves
  text.append("!");
  EXPECT_EQ(before, "hello");
  EXPECT_EQ(text, "hello world!");
  EXPECT_EQ(other, "hello there");
  EXPECT_NE(other.data(), text.data());
}

TEST(SharedText, AppendsAtTheEndOfASharedBlockWriteInPlace) {
  SharedText text;
  text.reserve(64);
  text.append("abc");
  const SharedText snapshot = text;
  text.append("def");
  EXPECT_EQ(text.data(), snapshot.data());  // same block, no move
  EXPECT_EQ(snapshot, "abc");
  EXPECT_EQ(text, "abcdef");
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
    SharedText copy = text;
    const std::size_t size = copy.size();
    readers.emplace_back([copy, size]() mutable {
      for (char c : copy.view()) ASSERT_EQ(c, 'x');
      copy.append("y");
      ASSERT_EQ(copy.size(), size + 1);
      ASSERT_EQ(copy.view().back(), 'y');
    });
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(text.view(), std::string(800, 'x'));
}

}  // namespace
}  // namespace zelto::agent
