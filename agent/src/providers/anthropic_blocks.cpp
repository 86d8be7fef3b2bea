#include "agent/src/providers/anthropic_blocks.hpp"

#include <array>
#include <string>

namespace zelto::agent {

bool is_legacy_claude_model(std::string_view model_id) {
  std::string lowered(model_id);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  constexpr std::array<std::string_view, 5> kMarkers{"haiku", "-4-5", "-4-1", "-4-0", "claude-3"};
  for (const auto marker : kMarkers)
    if (lowered.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace zelto::agent
