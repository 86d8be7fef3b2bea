#include "runner/src/state/records/chat/plain_file_name.hpp"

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
  // The C1 controls U+0080 to U+009F, whose UTF-8 forms are C2 80 to C2 9F
  // (U+0085 is a line break to some readers).
  for (std::size_t at = 0; at + 1 < name.size(); ++at) {
    const auto next = static_cast<unsigned char>(name[at + 1]);
    if (name[at] == '\xC2' && next >= 0x80 && next <= 0x9F) return false;
  }
  return !name.ends_with(inline_cache_suffix);
}

}  // namespace zelto::chat
