/*
 * Writes name and value pairs as a form body, escaping each name and value byte by byte so that
 * the "&" and "=" between them stay unambiguous.
 */
#include "agent/src/providers/signin/form_body.hpp"

namespace zelto::agent {
namespace {

bool is_kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and c >> 4 no valid index; 0xE9
    // comes out as %E9.
    const auto c = static_cast<unsigned char>(ch);
    if (is_kept(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string form_urlencode(std::initializer_list<FormField> fields) {
  return form_urlencode(std::span<const FormField>(fields.begin(), fields.size()));
}

std::string form_urlencode(std::span<const FormField> fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair writes at least "=", so `out` is empty only before the first one.
    if (!out.empty()) out += '&';
    append_encoded(out, name);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

}  // namespace zelto::agent
