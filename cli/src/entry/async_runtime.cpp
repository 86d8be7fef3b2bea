/*
 * Keeps a pointer that stays empty until the first get() fills it; later calls return that same
 * runtime.
 */
#include "cli/src/entry/async_runtime.hpp"

#include <exception>
#include <string>

#include "base/src/base/async/detail/fatal.hpp"

namespace zelto::cli {

Runtime& AsyncRuntime::get() {
  if (runtime_) return *runtime_;
  try {
    runtime_ = std::make_unique<Runtime>();
  } catch (const std::exception& error) {
    async_detail::fatal(std::string(runtime_failed_text) + ": " + error.what());
  }
  return *runtime_;
}

}  // namespace zelto::cli
