/*
 * Builds the final text of a search tool's result. The listing is cut first and the notices are
 * appended to what is left, so they are never cut themselves, and the body can end up longer than
 * the byte limit.
 */
#include "agent/src/tools/search_output.hpp"

#include <limits>

#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/truncate.hpp"

namespace zelto::tools {

std::string path_not_found_text(const std::filesystem::path& path) { return "Path not found: " + path.string(); }

SearchListing finish_listing(std::string_view text, std::vector<std::string> notices_before_cut,
                             std::vector<std::string> notices_after_cut) {
  // With the line limit at its maximum and max_bytes left at its default, only bytes can cause a
  // cut. A first line over that limit leaves the content empty.
  TruncationResult cut = truncate_head(text, {.max_lines = std::numeric_limits<std::uint64_t>::max()});
  SearchListing listing{.body = std::move(cut.content), .cut = cut.truncated};
  std::vector<std::string> notices = std::move(notices_before_cut);
  if (cut.truncated) notices.emplace_back(kByteLimitNotice);
  for (auto& notice : notices_after_cut) notices.push_back(std::move(notice));
  if (!notices.empty()) {
    // One earlier notice "A" plus a cut gives "\n\n[A. 50.0KB limit reached]".
    listing.body += "\n\n[";
    for (std::size_t i = 0; i < notices.size(); ++i) {
      if (i > 0) listing.body += ". ";
      listing.body += notices[i];
    }
    listing.body += "]";
  }
  return listing;
}

agent::ToolResult search_result(std::string text, json::Object details) {
  return agent::tool_result_with_details(agent::tool_result_from_string(std::move(text)), json::Value(std::move(details)));
}

std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
  return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

}  // namespace zelto::tools
