// The fixed texts of a bot's prompts, read from one embedded resource, and
// the filling of their "{name}" places.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zelto::turn {

// The text stored under `key` in prompts/system_prompt.json. The resource
// is part of the program, so a missing key is a broken build and aborts.
std::string_view prompt_text(std::string_view key);

// `text` with every "{name}" of `values` replaced by its value, in one pass
// (a value is never scanned again); other braces stay as they are.
std::string fill_text(std::string_view text,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace zelto::turn
