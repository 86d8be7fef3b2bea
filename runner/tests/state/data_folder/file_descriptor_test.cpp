// write_all's loop: interrupted and partial writes go on, a write that takes
// nothing fails.
#include "runner/src/state/data_folder/file_descriptor.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace zelto::data_folder {
namespace {

// What the fake write calls have taken so far, and how many calls there were.
std::string fake_write_taken;
int fake_write_calls = 0;

ssize_t interrupted_then_two_bytes_a_call(int, const void* bytes, std::size_t size) {
  if (fake_write_calls++ == 0) {
    errno = EINTR;
    return -1;
  }
  const std::size_t n = size < 2 ? size : 2;
  fake_write_taken.append(static_cast<const char*>(bytes), n);
  return static_cast<ssize_t>(n);
}

ssize_t takes_nothing(int, const void*, std::size_t) {
  ++fake_write_calls;
  return 0;
}

TEST(WriteAll, GoesOnAfterInterruptedAndPartialWritesAndFailsOnAWriteThatTakesNothing) {
  fake_write_taken.clear();
  fake_write_calls = 0;
  EXPECT_TRUE(write_all(7, "hello", interrupted_then_two_bytes_a_call).ok());
  EXPECT_EQ(fake_write_taken, "hello");
  EXPECT_EQ(fake_write_calls, 4);

  fake_write_calls = 0;
  const Status stuck = write_all(7, "hello", takes_nothing);
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().message(), "failed to write whole buffer");
  EXPECT_EQ(fake_write_calls, 1);
}

}  // namespace
}  // namespace zelto::data_folder
