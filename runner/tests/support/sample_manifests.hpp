// The smallest manifest, {"id":"a","name":"A"}, as its forms write it.
#pragma once

#include <string_view>

namespace zelto::testing {

inline constexpr std::string_view bare_manifest_text =
    R"({"id":"a","name":"A","description":"","version":"","icon":"","servers":{}})";
inline constexpr std::string_view bare_manifest_value =
    R"({"description":"","icon":"","id":"a","name":"A","servers":{},"version":""})";

}  // namespace zelto::testing
