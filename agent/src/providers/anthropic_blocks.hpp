// Small pieces of the Anthropic Messages format that do not depend on the
// provider object: the legacy-model test and the content blocks.
#pragma once

#include <string_view>

namespace zelto::agent {

// Whether the model id names an older Claude model: its ASCII-lower-cased form
// holds "haiku", "-4-5", "-4-1", "-4-0" or "claude-3". Such models get the
// older server tool versions and, when the catalog does not know them, the
// budget form of extended thinking.
bool is_legacy_claude_model(std::string_view model_id);

}  // namespace zelto::agent
