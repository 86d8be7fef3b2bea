// The settings a codemode tool is built with, fixed for the tool's life.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelto::codemode {

struct CodemodeConfig {
  std::optional<std::string> note;  // the last section of the description
  std::chrono::nanoseconds max_run_time = std::chrono::seconds(1800);
  std::uint64_t declaration_budget = 3000;  // estimated tokens of declarations
  std::uint64_t max_output_tokens = 10000;  // when a script's options give none
  std::uint64_t memory_limit = 268435456;
  std::uint32_t parallel_calls = 8;  // 0 counts as 1
  bool plugin_servers = false;       // the description then carries the MCP types
};

}  // namespace zelto::codemode
