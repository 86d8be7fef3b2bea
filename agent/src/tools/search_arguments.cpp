/*
 * Optional members of a tool call's JSON arguments are read here, with a default or an empty
 * result standing in for one that is absent or has the wrong type. The arithmetic at the end lets
 * callers grow a limit that may already be huge.
 */
#include "agent/src/tools/search_arguments.hpp"

#include <limits>

#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tools/count_argument.hpp"

namespace zelto::tools {

std::string_view shown_search_root(const json::Value& arguments) {
  const json::Value* path = arguments.find("path");
  return path && path->is_string() ? std::string_view(path->as_string()) : std::string_view(".");
}

std::filesystem::path read_search_root(const json::Value& arguments, const std::filesystem::path& working_dir) {
  const json::Value* path = arguments.find("path");
  return agent::resolve_tool_path(path && path->is_string() ? std::string_view(path->as_string()) : ".", working_dir);
}

std::uint64_t read_limit(const json::Value& arguments, std::string_view key, std::uint64_t fallback) {
  const auto count = count_member(arguments, key);
  if (!count) return fallback;
  return *count == 0 ? 1 : *count;
}

std::optional<bool> read_flag(const json::Value& arguments, std::string_view key) {
  const json::Value* value = arguments.find(key);
  // An absent member and one of the wrong type look the same to the caller, but both differ from
  // an explicit false.
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->as_bool();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Tests against max - b, which cannot wrap, whereas a + b might. With b = 1, a = max - 1 still
  // gives the exact max, and a = max saturates.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t doubled(std::uint64_t a) { return saturating_add(a, a); }

}  // namespace zelto::tools
