// Files of resources/data/ compiled into the program, looked up by their path
// below that folder ("catalog.json", "prompts/system.md").
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace zelto::resources {

// The bytes of an embedded file; nullopt when no file has that path.
std::optional<std::string_view> find(std::string_view path);

// Every embedded path, in byte order.
std::vector<std::string_view> paths();

}  // namespace zelto::resources
