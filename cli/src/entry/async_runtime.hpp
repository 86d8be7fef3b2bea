// The process's one runtime: every task of the program runs on its workers
// (one per processor core) and its blocking pool (at most 512 threads). It
// is built the first time a command needs it, so the version, help, a
// command-line error and the commands that only read this process's App
// (status among them) run on the main thread without starting its threads,
// and it is shut down, its workers joined, when this holder ends.
#pragma once

#include <memory>
#include <string_view>

#include "base/src/base/async/runtime.hpp"

namespace zelto::cli {

inline constexpr std::string_view runtime_failed_text = "Failed building the Runtime";

class AsyncRuntime {
 public:
  AsyncRuntime() = default;
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // The runtime of the runtime's default sizes, built at the first call;
  // when the system will not give its threads, the process stops at once
  // with "Failed building the Runtime: {error}" (a broken start, not a
  // command's error). Called on the main thread only.
  Runtime& get();

 private:
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace zelto::cli
