// The process's one runtime, built before any command runs: every task of
// the program runs on its workers (one per processor core) and its blocking
// pool (at most 512 threads), and it is shut down once the main task ends.
#pragma once

#include <memory>
#include <string_view>

#include "base/src/base/async/runtime.hpp"

namespace zelto::cli {

inline constexpr std::string_view runtime_failed_text = "Failed building the Runtime";

// The runtime of the runtime's default sizes; when the system will not give
// its threads, the process stops at once with "Failed building the
// Runtime: {error}" (a broken start, not a command's error).
std::unique_ptr<Runtime> start_async_runtime();

}  // namespace zelto::cli
