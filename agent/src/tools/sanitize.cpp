/*
 * Turns raw terminal output into plain text: control sequences are dropped, and carriage returns
 * and backspaces are acted on. The bytes are first decoded to valid UTF-8, which the code point
 * reader relies on. A state machine then reads one code point at a time and gives those outside a
 * sequence to the screen, which builds the text. A character that does not fit its sequence is
 * read again as plain.
 */
#include "agent/src/tools/sanitize.hpp"

#include <cstdint>

#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

constexpr char32_t kEsc = 0x1B;
constexpr char32_t kBel = 0x07;
constexpr char32_t kSt = 0x9C;
constexpr char32_t kCsi = 0x9B;

// Reads the code point at `i` of valid UTF-8 text and moves past it.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload bits. For E2 82 AC the length is 3 and the mask 0x0F,
  // giving 0x2, then 0x82, then 0x20AC.
  char32_t cp = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

bool starts_string(char32_t c) { return c == 'P' || c == 'X' || c == ']' || c == '^' || c == '_'; }

// The single-character forms of the same five introducers, each 0x40 above its letter: 'P' is
// 0x50, here 0x90.
bool is_c1_string_start(char32_t c) { return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F; }

bool is_printable(char32_t c) {
  if (c == '\t' || (c >= 0x20 && c <= 0x7E)) return true;
  // DEL and the controls 0x80 to 0x9F fall in the gap between the two ranges.
  return c >= 0xA0 && !(c >= 0xFFF9 && c <= 0xFFFB);
}

class Screen {
 public:
  // Characters are only copied or dropped, so the text never outgrows the input's size.
  explicit Screen(std::size_t capacity) { out_.reserve(capacity); }

  // Handles one character in the plain state.
  void put(char32_t c, std::string_view text, std::size_t from, std::size_t to) {
    if (c == '\n') {
      out_ += '\n';
      line_start_ = out_.size();
      carriage_return_ = false;
    } else if (c == '\r') {
      // Takes effect at the next printable character, which then drops the whole line so far:
      // "50%\r99%" leaves "99%", while "done\r\n" keeps "done".
      carriage_return_ = true;
    } else if (c == 0x08) {
      erase_last_character();
    } else if (is_printable(c)) {
      if (carriage_return_) out_.resize(line_start_);
      out_.append(text.substr(from, to - from));
      carriage_return_ = false;
    }
  }

  std::string take() { return std::move(out_); }

 private:
  // Removes a whole code point, not a byte, and stops at the line's start so that earlier lines
  // stay.
  void erase_last_character() {
    if (out_.size() <= line_start_) return;
    std::size_t end = out_.size() - 1;
    while (end > line_start_ && is_utf8_continuation(static_cast<unsigned char>(out_[end]))) --end;
    out_.resize(end);
  }

  std::string out_;
  std::size_t line_start_ = 0;
  bool carriage_return_ = false;
};

}  // namespace

std::string sanitize_terminal_output(std::string_view bytes) {
  const std::string decoded = decode_utf8_lossy(bytes);
  const std::string_view text = decoded;
  Screen screen(text.size());

  enum class State { plain, escape, csi, string, string_escape, other_escape };
  State state = State::plain;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t from = i;
    const char32_t c = next_code_point(text, i);
    switch (state) {
      case State::plain:
        if (c == kEsc) {
          state = State::escape;
        } else if (c == kCsi) {
          state = State::csi;
        } else if (is_c1_string_start(c)) {
          state = State::string;
        } else {
          screen.put(c, text, from, i);
        }
        break;
      case State::escape:
        if (c == '[') {
          state = State::csi;
        } else if (starts_string(c)) {
          state = State::string;
        } else if (c >= 0x20 && c <= 0x2F) {
          state = State::other_escape;
        } else if (c >= 0x30 && c <= 0x7E) {
          state = State::plain;  // a two-character sequence, dropped whole
        } else {
          state = State::plain;
          i = from;  // ends the sequence; the character counts on its own
        }
        break;
      case State::other_escape:
        // In ESC ( B, the "(" led here and the final "B" ends the sequence.
        if (c >= 0x20 && c <= 0x2F) break;
        state = State::plain;
        if (!(c >= 0x30 && c <= 0x7E)) i = from;
        break;
      case State::csi:
        // Parameters and intermediates: in ESC [ 31 m, "3" and "1" stay here and "m" ends it.
        if (c >= 0x20 && c <= 0x3F) break;
        state = State::plain;
        if (!(c >= 0x40 && c <= 0x7E)) i = from;
        break;
      case State::string:
        if (c == kBel || c == kSt) {
          state = State::plain;
        } else if (c == kEsc) {
          state = State::string_escape;
        } else if (c == '\n') {
          // A line break ends an unclosed string, so a stray introducer swallows no more than its
          // own line.
          state = State::plain;
          screen.put(c, text, from, i);
        }
        break;
      case State::string_escape:
        // ESC "\" is the string terminator; ESC before anything else ends
        // the string too, and that character is then read as plain text.
        state = State::plain;
        if (c != '\\') i = from;
        break;
    }
  }
  // A sequence still open at the end of the input has put nothing on the screen and is dropped.
  return screen.take();
}

}  // namespace zelto::tools
