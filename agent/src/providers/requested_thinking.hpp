// The thinking level a request of the OpenAI-style APIs asks for.
#pragma once

#include <optional>

#include "models/src/raw_model.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::agent {

// None without a level. With a catalog model: the level fitted to the
// model's levels, none when it lists no levels. Without one: none for off
// (an unknown model is never told to stop thinking), else the level itself.
inline std::optional<models::ThinkingLevel> requested_thinking(std::optional<models::ThinkingLevel> level,
                                                               const models::RawModel* model) {
  if (!level) return std::nullopt;
  if (model) return models::supported_thinking_level(*model, *level);
  if (*level == models::ThinkingLevel::off) return std::nullopt;
  return level;
}

}  // namespace zelto::agent
