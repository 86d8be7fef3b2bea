/*
 * Decides by ICU's general category; the plain space is accepted first because it shares
 * U_SPACE_SEPARATOR with blanks such as U+00A0, which are refused.
 */
#include "base/src/text/printable.hpp"

#include <unicode/uchar.h>

namespace zelto::text {

bool is_printable(char32_t c) {
  if (c == U' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace zelto::text
