// The shared parts of the ls, find and grep tools' results: the byte cut of
// the listing, the notices after it and the texts all three use (with the
// file tools' kOperationAborted and kBackgroundTaskFailed).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "agent/src/tools/file_tool_support.hpp"

namespace zelto::tools {

inline constexpr std::string_view kByteLimitNotice = "50.0KB limit reached";

// "Path not found: {path}", the path as the platform writes it.
std::string path_not_found_text(const std::filesystem::path& path);

// The listing of a search tool: `text` cut from the head at 51,200 bytes
// (whole lines, no line limit), then the notices, "50.0KB limit reached"
// among them (after those given) when the cut left something out. With any
// notice, "\n\n[", the notices joined by ". ", and "]" are appended.
struct SearchListing {
  std::string body;
  bool cut = false;  // the byte limit left something out
};
SearchListing finish_listing(std::string_view text, std::vector<std::string> notices_before_cut,
                             std::vector<std::string> notices_after_cut = {});

// One text part and the details object.
agent::ToolResult search_result(std::string text, json::Object details);

// "{n} {singular}" for 1, else "{n} {plural}".
std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural);

}  // namespace zelto::tools
