// The words of a command's output line joined by a separator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::commands {

// The texts with `separator` between them; an empty text adds nothing,
// not even a separator, while nothing stands before it.
std::string joined(const std::vector<std::string>& texts, std::string_view separator);

}  // namespace zelto::commands
