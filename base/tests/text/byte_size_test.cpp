#include "base/src/text/byte_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/tests/support/python_oracle.hpp"

namespace zelto::text {
namespace {

TEST(ByteSize, RoundsToTheNearestWithTiesToEven) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1535, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {3584, "4 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      // 1.25 and 1.75 MiB are exact ties: the even tenth wins.
      {1310720, "1.2 MB"},
      {1835008, "1.8 MB"},
      {UINT64_MAX, "17592186044416.0 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_byte_size(c.bytes), c.text) << c.bytes;
}

// Python's own float formatting rounds the exact quotient half to even.
constexpr std::string_view python_sizes = R"PY(
import sys
for line in open(sys.argv[1]):
    n = int(line)
    if n < 1024:
        print(f"{n} B")
    elif n < 1048576:
        print(format(n / 1024, ".0f") + " KB")
    else:
        print(format(n / 1048576, ".1f") + " MB")
)PY";

TEST(ByteSize, AgreesWithPythonAcrossTheBoundariesAndTies) {
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t k = 1; k < 1024; ++k) {
    sizes.push_back(k * 1024 + 511);
    sizes.push_back(k * 1024 + 512);
    sizes.push_back(k * 1024 + 513);
  }
  for (std::uint64_t odd = 1; odd < 4000; odd += 2) sizes.push_back(odd << 18);
  for (std::uint64_t tenths = 10; tenths < 2000; ++tenths) {
    const std::uint64_t edge = tenths * 1048576 / 10;
    sizes.insert(sizes.end(), {edge - 1, edge, edge + 1});
  }
  std::string input, expected;
  for (std::uint64_t n : sizes) {
    input += std::to_string(n) + "\n";
    expected += format_byte_size(n) + "\n";
  }
  const Result<std::string> oracle = testing::run_python_oracle(python_sizes, input);
  ASSERT_TRUE(oracle.ok()) << oracle.error().message();
  EXPECT_EQ(*oracle, expected);
}

}  // namespace
}  // namespace zelto::text
