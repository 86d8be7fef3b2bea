// Turns the process's arguments into one `Cli`, or into the process's answer
// to a help request, a version request or a parse error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/src/command_line/cli.hpp"

namespace zelto::cli {

inline constexpr std::string_view program_version = "0.1.9";

// What ends the process inside the parse: its exit code and its two streams.
struct ParseExit {
  int code = 0;
  std::string out;
  std::string err;
};

// Reads one environment variable as raw bytes; absent when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

EnvironmentLookup process_environment();

// `args` are the words after the program's own path.
std::variant<Cli, ParseExit> parse_command_line(const std::vector<std::string>& args,
                                                const EnvironmentLookup& environment);

// The top-level help page, printed when no command word is given.
std::string root_help_text();

// A decimal unsigned number with at most one leading "+", no other character, no overflow.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max);

}  // namespace zelto::cli
