#include "runner/src/records/plain_file_name.hpp"

#include <algorithm>

namespace zelto::chat {

namespace {
constexpr std::string_view inline_cache_suffix = ".inline.json";
}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\:") != std::string_view::npos) return false;
  // Control characters, NUL among them: a name the system calls would cut
  // short, or one that breaks a line of a log or a listing.
  const auto is_control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; };
  if (std::any_of(name.begin(), name.end(), is_control)) return false;
  return !name.ends_with(inline_cache_suffix);
}

}  // namespace zelto::chat
