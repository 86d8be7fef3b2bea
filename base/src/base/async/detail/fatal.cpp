/*
 * Ends the process with a message on stderr; an exception that escaped a task is rethrown here to
 * get at its text.
 */
#include "base/src/base/async/detail/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelto::async_detail {

void fatal(std::string_view what) {
  // The explicit length is needed because a string_view may lack a terminating null.
  std::fprintf(stderr, "zelto: fatal: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

void task_failed(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    fatal(std::string("exception escaped a task: ") + e.what());
  } catch (...) {
    fatal("unknown exception escaped a task");
  }
}

}  // namespace zelto::async_detail
