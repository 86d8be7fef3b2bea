// Reading a file of the data folder that someone else may have put there:
// only a regular file, never one past a size bound, never blocking on a
// pipe put in its place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/src/base/result.hpp"

namespace zelto::mcp_json {

// None when the file or a folder on its path is not there. Failures carry
// the system's text, "it is not a regular file" or "it is larger than
// {max_bytes} bytes".
Result<std::optional<std::string>> read_bounded_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zelto::mcp_json
