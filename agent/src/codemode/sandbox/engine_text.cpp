/*
 * Copies text and replaces what UTF-8 does not allow. ASCII runs are appended whole; at other
 * bytes an encoded surrogate is looked for first, then a well-formed sequence is copied or an
 * ill-formed one replaced.
 */
#include "agent/src/codemode/sandbox/engine_text.hpp"

#include "base/src/json/utf8.hpp"

namespace zelto::codemode {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ED 9F BF (U+D7FF) is not a match: 9F & E0 is 80, not A0.
bool is_encoded_surrogate(const unsigned char* p, const unsigned char* end) {
  return end - p >= 3 && p[0] == 0xED && (p[1] & 0xE0) == 0xA0 && (p[2] & 0xC0) == 0x80;
}

}  // namespace

std::string utf8_from_engine(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p != end) {
    const char* special = json::utf8::find_non_ascii(p, end);
    out.append(p, special);
    p = special;
    if (p == end) break;
    auto* u = reinterpret_cast<const unsigned char*>(p);
    // Tested ahead of the general check so that three bytes such as ED A0 80 (U+D800) give exactly
    // one U+FFFD.
    if (is_encoded_surrogate(u, reinterpret_cast<const unsigned char*>(end))) {
      out += kReplacement;
      p += 3;
      continue;
    }
    auto sequence = json::utf8::check_sequence(p, end);
    if (sequence.length != 0) {
      out.append(p, sequence.length);
      p += sequence.length;
    } else {
      out += kReplacement;
      p += sequence.ill_formed_length();
    }
  }
  return out;
}

}  // namespace zelto::codemode
