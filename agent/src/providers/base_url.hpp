// The rules every provider constructor shares for the addresses it stores.
#pragma once

#include <string>
#include <string_view>

namespace zelto::agent {

// `url` without any of its trailing "/" (every one of them); "" stays "".
inline std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace zelto::agent
