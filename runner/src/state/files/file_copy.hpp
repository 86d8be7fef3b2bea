// Streaming one open file into another with a bound, so that no copy holds
// a whole file in memory and no file that grows while it is read can pass
// its limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::files {

struct CopyLimit {
  std::uint64_t max_bytes = 0;
  // The error when the source holds more than max_bytes.
  std::function<Error()> too_large;
};

// Copies from `from` (at its position, to its end) to `to`; `seen` is shown
// each chunk in order. The bytes copied, or the read's or write's system
// error, or the limit's error as soon as one byte past it arrives.
Result<std::uint64_t> copy_file_bytes(int from, int to, const CopyLimit& limit,
                                      const std::function<void(std::string_view)>& seen = {});

enum class LastLink { follow, refuse };

// Opens a regular file for reading without blocking on a FIFO; a folder,
// FIFO, socket or device, and with LastLink::refuse a link as the last
// component, fails with `not_regular`; any other failure is the system's.
Result<process::UniqueFd> open_regular_file_to_copy(const std::filesystem::path& path, LastLink links,
                                                    const std::function<Error()>& not_regular);

// A regular file of ours whole (a link as its last component refused), or
// the system's error: "Is a directory", "File too large" past `max_bytes`.
Result<std::string> read_bounded_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace zelto::files
