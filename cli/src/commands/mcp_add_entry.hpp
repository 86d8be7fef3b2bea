// `zelto mcp add NAME TARGET... [options]` as one mcp.json server entry: a
// command server, or a remote one when the first target word is a URL.
// Options after a URL are read from the target words, since the command
// line stops reading options at the first target word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::commands {

// The word in double quotes, with quotes and backslashes escaped and
// control characters written as escapes.
std::string quoted_literal(std::string_view word);

// The entry ({command, args, env} or {type, url, headers}, with
// description and timeout), or the message that says what is wrong.
Result<json::Value> build_mcp_add_entry(std::optional<std::string> transport, std::vector<std::string> env,
                                        std::vector<std::string> header, std::optional<std::string> description,
                                        std::optional<std::uint64_t> timeout, std::vector<std::string> target);

}  // namespace zelto::commands
