#include "agent/src/tools/grep_needle_finder.hpp"

#include <string.h>

#include <array>
#include <cstring>

namespace zelto::tools {
namespace {

// How common a byte is in source and prose, higher for more common: a
// guess good enough to pick a needle's rarest byte. Letters by English
// frequency, capitals rarer than lower case, white space the most common.
constexpr std::array<unsigned char, 256> byte_commonness() {
  std::array<unsigned char, 256> rank{};
  for (std::size_t b = 0; b < 256; ++b) rank[b] = 40;  // punctuation, controls, bytes above ASCII
  constexpr std::string_view by_frequency = "etaoinshrdlcumwfgypbvkjxqz";
  for (std::size_t i = 0; i < by_frequency.size(); ++i) {
    const auto lower = static_cast<unsigned char>(by_frequency[i]);
    rank[lower] = static_cast<unsigned char>(200 - 4 * i);
    rank[lower - 'a' + 'A'] = static_cast<unsigned char>(120 - 4 * i);
  }
  for (unsigned char digit = '0'; digit <= '9'; ++digit) rank[digit] = 90;
  for (const unsigned char common : {' ', '\n', '\t', '_', '.', ',', '(', ')', ';', '=', '"', '/', '-', ':'}) {
    rank[common] = common == ' ' || common == '\n' ? 255 : 150;
  }
  return rank;
}

constexpr std::array<unsigned char, 256> kCommonness = byte_commonness();

// Past this many misses in a text, and one miss per this many bytes
// searched, the rare byte is not rare there.
constexpr std::size_t kMissesBeforeSwitch = 16;
constexpr std::size_t kBytesPerMiss = 256;

}  // namespace

NeedleFinder::NeedleFinder(const std::string& needle) : needle_(needle) {
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    if (kCommonness[static_cast<unsigned char>(needle_[i])] < kCommonness[static_cast<unsigned char>(needle_[rare_])])
      rare_ = i;
  }
}

void NeedleFinder::start() {
  misses_ = 0;
  general_ = false;
}

std::size_t NeedleFinder::find(std::string_view text, std::size_t from) {
  const std::size_t n = needle_.size();
  if (from > text.size() || text.size() - from < n) return std::string_view::npos;
  const char* const begin = text.data();
  const char* const last_start = begin + text.size() - n;  // the last place the needle may start
  const char* at = begin + from;
  while (!general_) {
    // The rare byte of a needle starting anywhere in [at, last_start].
    const void* hit = std::memchr(at + rare_, needle_[rare_], static_cast<std::size_t>(last_start - at) + 1);
    if (hit == nullptr) return std::string_view::npos;
    const char* start = static_cast<const char*>(hit) - rare_;
    if (std::memcmp(start, needle_.data(), n) == 0) return static_cast<std::size_t>(start - begin);
    ++misses_;
    if (misses_ > kMissesBeforeSwitch && misses_ * kBytesPerMiss > static_cast<std::size_t>(start - begin)) {
      general_ = true;
    }
    at = start + 1;
    if (at > last_start) return std::string_view::npos;
  }
  const void* found = ::memmem(at, static_cast<std::size_t>(begin + text.size() - at), needle_.data(), n);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : std::string_view::npos;
}

}  // namespace zelto::tools
