// Where the tests find the checkout's files and the programs the build made
// or found. The build writes them to a file `test-paths` in the build folder
// instead of compile definitions, so no compile command holds a path of the
// checkout and a second checkout's compiles hit the compiler cache.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelto::testing {

// `relative` below the checkout the tests were built from
// ("agent/tests/fixtures").
std::filesystem::path source_path(std::string_view relative);

// A program by its name in `test-paths`: "zelto" (the program built) or
// "tsc" (the TypeScript compiler tools/setup.sh unpacks).
std::string test_program(std::string_view name);

}  // namespace zelto::testing
