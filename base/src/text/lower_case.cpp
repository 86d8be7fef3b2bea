/*
 * Maps the case of whole texts, both directions sharing one path: a CaseMapping pairs an ICU
 * function with its ASCII counterpart. map_full handles pure ASCII byte by byte; other text is
 * split at invalid bytes, which are copied, and each valid run goes through UTF-16 to ICU, in
 * pieces if it is very long. Runs are not mapped one character at a time because the final sigma
 * depends on its neighbours.
 */
#include "base/src/text/lower_case.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/src/text/ascii_case.hpp"
#include "base/src/text/utf8.hpp"

namespace zelto::text {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// test.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ICU's u_strToLower or u_strToUpper, and the same mapping for ASCII.
struct CaseMapping {
  int32_t (*map)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);
  char (*ascii)(char);
};
constexpr CaseMapping to_lower{u_strToLower, ascii_lower};
constexpr CaseMapping to_upper{u_strToUpper, upper_ascii};

// ICU counts in 32-bit lengths; runs longer than this are mapped in
// pieces (cut between characters).
constexpr std::size_t kPieceBytes = std::size_t{1} << 26;

void check(UErrorCode status) {
  // Only a broken invariant (an allocation failure) gets here.
  if (U_FAILURE(status)) std::abort();
}

void map_piece(const CaseMapping& mapping, std::string_view piece, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string wide(piece.size(), u'\0');  // never more UTF-16 units than bytes
  int32_t wide_length = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_length, piece.data(),
                static_cast<int32_t>(piece.size()), &status);
  check(status);
  // Mapping can lengthen the text, so 16 spare units are a first guess; if they fall short, ICU
  // still reports the length needed and the second call gets exactly that.
  std::u16string mapped(static_cast<std::size_t>(wide_length) + 16, u'\0');
  int32_t mapped_length = mapping.map(mapped.data(), static_cast<int32_t>(mapped.size()), wide.data(), wide_length,
                                     "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU functions return at once when handed a failure status, so it must be cleared before the
    // retry.
    status = U_ZERO_ERROR;
    mapped.resize(static_cast<std::size_t>(mapped_length));
    mapped_length = mapping.map(mapped.data(), mapped_length, wide.data(), wide_length, "", &status);
  }
  check(status);
  int32_t bytes = 0;
  // Without a buffer this call only measures: the overflow it reports is expected, and bytes holds
  // the size by which out grows.
  u_strToUTF8(nullptr, 0, &bytes, mapped.data(), mapped_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR) check(status);
  status = U_ZERO_ERROR;
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(bytes));
  u_strToUTF8(out.data() + at, bytes, nullptr, mapped.data(), mapped_length, &status);
  if (status != U_STRING_NOT_TERMINATED_WARNING) check(status);
}

void map_valid_run(const CaseMapping& mapping, std::string_view run, std::string& out) {
  while (run.size() > kPieceBytes) {
    // Steps back while run[cut] is a continuation byte, so that the next piece starts on a whole
    // character.
    std::size_t cut = kPieceBytes;
    while ((static_cast<unsigned char>(run[cut]) & 0xC0) == 0x80) --cut;
    map_piece(mapping, run.substr(0, cut), out);
    run.remove_prefix(cut);
  }
  if (!run.empty()) map_piece(mapping, run, out);
}

std::string map_full(const CaseMapping& mapping, std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = mapping.ascii(c);
    return out;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t run_start = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    Utf8Char c = decode_utf8_at(text, offset);
    if (!c.valid) {
      map_valid_run(mapping, text.substr(run_start, offset - run_start), out);
      out.push_back(text[offset]);
      run_start = offset + c.length;
    }
    offset += c.length;
  }
  map_valid_run(mapping, text.substr(run_start), out);
  return out;
}

}  // namespace

std::string lower_full(std::string_view text) { return map_full(to_lower, text); }

std::string upper_full(std::string_view text) { return map_full(to_upper, text); }

bool name_less_ignoring_case(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    // The common case, without allocating.
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
      // ASCII values are never negative, so comparing plain chars gives the same order as the
      // string comparison below.
      char x = ascii_lower(a[i]);
      char y = ascii_lower(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
  return lower_full(a) < lower_full(b);
}

}  // namespace zelto::text
