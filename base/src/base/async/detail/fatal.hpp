// A broken invariant of the async building blocks ends the process: going on
// would run on corrupted shared state.
#pragma once

#include <exception>
#include <string_view>

namespace zelto::async_detail {

// Writes "zelto: fatal: {what}" to standard error and aborts.
[[noreturn]] void fatal(std::string_view what);

// An exception escaped a spawned task: reports it and aborts. Expected
// failures travel as values, so an exception here is a broken invariant.
[[noreturn]] void task_failed(std::exception_ptr error);

}  // namespace zelto::async_detail
