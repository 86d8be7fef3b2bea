/*
 * Turns a typed escape for one control character, plus an optional terminal sequence, into raw
 * bytes by matching the whole text against a regex compiled once.
 */
#include "agent/src/tools/key_text.hpp"

#include <cstdlib>

#include "base/src/text/regex.hpp"

namespace zelto::tools {
namespace {

const Regex& key_notation() {
  static const Regex regex = [] {
    auto compiled =
        Regex::compile(R"(^\\(?:u00([01][0-9a-fA-F]|7[fF])|x([01][0-9a-fA-F]|7[fF]))(\[[0-9;]*[A-Za-z~]|O[A-Za-z])?$)");
    if (!compiled) std::abort();  // a fixed pattern
    return std::move(*compiled);
  }();
  return regex;
}

}  // namespace

std::string decode_key_text(std::string_view text) {
  const auto groups = key_notation().captures(text);
  if (!groups) return std::string(text);
  // A match fills group 1 (the u00 form) or group 2 (the x form), never both.
  const std::string_view hex = (*groups)[1] ? *(*groups)[1] : *(*groups)[2];
  std::string decoded(1, static_cast<char>(std::strtol(std::string(hex).c_str(), nullptr, 16)));
  if (groups->size() > 3 && (*groups)[3]) decoded += *(*groups)[3];
  return decoded;
}

}  // namespace zelto::tools
