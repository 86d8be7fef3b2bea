#include "runner/src/records/plain_file_name.hpp"

namespace zelto::chat {

namespace {
constexpr std::string_view inline_cache_suffix = ".inline.json";
}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return !name.ends_with(inline_cache_suffix);
}

}  // namespace zelto::chat
