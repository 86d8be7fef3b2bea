/*
 * Reads the value at the start of a JSON text that may be cut off or broken, keeping what was
 * complete before the trouble. One CharCursor is passed by reference through recursive readers:
 * read_value picks a reader by the first byte, and read_array and read_object call it again for
 * what they hold. A reader that returns nothing makes its container stop, move the cursor to the
 * end and return what it has, so the containers around it close in turn. Whatever follows the
 * first value is not looked at.
 */
#include "agent/src/model_json/lenient_json.hpp"

#include <utility>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/utf8.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {

namespace {

// Containers open around a value; the strict parser reads as deep.
constexpr int max_depth = 127;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

bool is_unfinished_number_tail(char c) {
  return c == 'e' || c == 'E' || c == '+' || c == '-' || c == '.';
}

int hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Reads the character at the cursor and steps over it.
char32_t take_char(CharCursor& cursor) {
  // Callers check beforehand that a character is left.
  const text::Utf8Char c = text::decode_utf8_at(cursor.text(), cursor.offset());
  cursor.move_to(cursor.offset() + c.length);
  return c.code_point;
}

// Appends the characters from the cursor up to the next quote, backslash or
// end; invalid bytes become U+FFFD.
void take_plain_run(CharCursor& cursor, std::string& out) {
  const std::string_view text = cursor.text();
  const char* const end = text.data() + text.size();
  const char* p = text.data() + cursor.offset();
  while (p != end) {
    // The scan also stops at control characters and at bytes above 0x7F; the branches below deal
    // with these and go on.
    const char* special = json::utf8::find_string_special(p, end);
    out.append(p, special);
    p = special;
    if (p == end || *p == '"' || *p == '\\') break;
    if (static_cast<unsigned char>(*p) < 0x80) {  // a control character: kept
      out.push_back(*p++);
      continue;
    }
    const json::utf8::Sequence sequence = json::utf8::check_sequence(p, end);
    if (sequence.length > 0) {
      out.append(p, sequence.length);
      p += sequence.length;
    } else {
      text::append_utf8(out, text::replacement_character);
      // Only one byte is passed, so a valid character right behind a bad byte is still found.
      ++p;
    }
  }
  cursor.move_to(static_cast<std::size_t>(p - text.data()));
}

// The four characters after "\u", read as hexadecimal (a leading plus sign
// is accepted); nothing when they are not.
std::optional<char32_t> read_hex4(CharCursor& cursor) {
  char32_t value = 0;
  bool ok = true;
  // All four characters are consumed even after a bad one, which leaves the cursor behind the
  // escape. "+041" reads as 0x41, while "00g1" gives nothing.
  for (int i = 0; i < 4; ++i) {
    const char32_t c = take_char(cursor);
    if (i == 0 && c == '+') continue;
    const int digit = hex_digit_value(c);
    if (digit < 0) ok = false;
    value = value * 16 + static_cast<char32_t>(digit < 0 ? 0 : digit);
  }
  if (!ok) return std::nullopt;
  return value;
}

// Whether at least `count` characters are left.
bool has_chars(const CharCursor& cursor, int count) {
  // Counts characters, not bytes, to match the four take_char calls in read_hex4.
  const std::string_view rest = cursor.rest();
  std::size_t offset = 0;
  for (int seen = 0; seen < count; ++seen) {
    if (offset >= rest.size()) return false;
    offset += text::decode_utf8_at(rest, offset).length;
  }
  return true;
}

// Declared ahead because arrays and objects recurse into it. `depth` is the number of containers
// already open around the value; nothing is returned when no value can be read.
std::optional<json::Value> read_value(CharCursor& cursor, int depth);

// The longest run of number characters, without an unfinished fraction or
// exponent at its end, read as one strict JSON number. The strict parser
// decides, so both readers agree on "-0", 1e400 and integers beyond 64 bits.
std::optional<json::Value> read_number(CharCursor& cursor) {
  const std::string_view rest = cursor.rest();
  std::size_t run = 0;
  while (run < rest.size() && is_number_char(rest[run])) ++run;
  // The cursor passes the whole run, unfinished tail included, so "12.5e" gives 12.5 and leaves no
  // stray "e" for the container to trip over.
  cursor.move_to(cursor.offset() + run);
  std::string_view number = rest.substr(0, run);
  while (!number.empty() && is_unfinished_number_tail(number.back())) number.remove_suffix(1);
  // A lone "-" is all tail, so no number is left to parse.
  if (number.empty()) return std::nullopt;
  Result<json::Value> value = json::parse(number);
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::optional<json::Value> read_array(CharCursor& cursor, int depth) {
  cursor.move_to(cursor.offset() + 1);
  json::Array array;
  while (true) {
    cursor.skip_white_space();
    // The missing bracket is taken as given: "[1,2" yields [1,2].
    if (cursor.at_end()) return json::Value(std::move(array));
    const char c = cursor.rest()[0];
    // Commas are merely skipped, never required, so [1,,2,] and [1 2] both yield [1,2].
    if (c == ',') {
      cursor.move_to(cursor.offset() + 1);
      continue;
    }
    if (c == ']') {
      cursor.move_to(cursor.offset() + 1);
      return json::Value(std::move(array));
    }
    std::optional<json::Value> element = read_value(cursor, depth);
    if (!element) {
      // With the cursor at the end, each enclosing container finds no more text and closes as
      // well: [[1,x],2] yields [[1]].
      cursor.move_to_end();
      return json::Value(std::move(array));
    }
    array.push_back(std::move(*element));
  }
}

std::optional<json::Value> read_object(CharCursor& cursor, int depth) {
  cursor.move_to(cursor.offset() + 1);
  std::vector<json::Object::Member> members;
  while (true) {
    cursor.skip_white_space();
    if (cursor.at_end()) break;
    const char c = cursor.rest()[0];
    if (c == ',') {
      cursor.move_to(cursor.offset() + 1);
      continue;
    }
    if (c == '}') {
      cursor.move_to(cursor.offset() + 1);
      break;
    }
    // Reading stops at a key without quotes, and the members so far are kept: {"a":1,b:2} yields
    // {"a":1}.
    if (c != '"') {
      cursor.move_to_end();
      break;
    }
    std::string key = parse_lenient_string(cursor);
    cursor.skip_white_space();
    // A key joins the members only together with its value, so one cut off before its colon or
    // value is dropped: {"a":1,"b" yields {"a":1}.
    if (cursor.at_end() || cursor.rest()[0] != ':') {
      cursor.move_to_end();
      break;
    }
    cursor.move_to(cursor.offset() + 1);
    cursor.skip_white_space();
    std::optional<json::Value> value = read_value(cursor, depth);
    if (!value) {
      cursor.move_to_end();
      break;
    }
    members.emplace_back(std::move(key), std::move(*value));
  }
  // Sorted by key bytes; a repeated key keeps its last value.
  return json::Value(json::Object::from_members(std::move(members)));
}

std::optional<json::Value> read_value(CharCursor& cursor, int depth) {
  if (cursor.at_end()) return std::nullopt;
  const char c = cursor.rest()[0];
  switch (c) {
    case '"':
      return json::Value(parse_lenient_string(cursor));
    case '[':
      // Refusing before the call bounds the recursion. The outermost container is read at depth 0,
      // so 127 nested ones are read and the 128th is refused.
      if (depth >= max_depth) return std::nullopt;
      return read_array(cursor, depth + 1);
    case '{':
      if (depth >= max_depth) return std::nullopt;
      return read_object(cursor, depth + 1);
    case 'f':
      return parse_lenient_literal(cursor, "false", json::Value(false));
    case 'n':
      return parse_lenient_literal(cursor, "null", json::Value(nullptr));
    case 't':
      return parse_lenient_literal(cursor, "true", json::Value(true));
    default:
      if (c == '-' || is_digit(c)) return read_number(cursor);
      return std::nullopt;
  }
}

}  // namespace

void CharCursor::skip_white_space() { offset_ = text::skip_unicode_white_space(text_, offset_); }

std::optional<json::Value> parse_lenient_value(CharCursor& cursor) { return read_value(cursor, 0); }

std::string parse_lenient_string(CharCursor& cursor) {
  // Steps over the opening quote unchecked; the caller must have seen it.
  cursor.move_to(cursor.offset() + 1);
  std::string out;
  while (!cursor.at_end()) {
    take_plain_run(cursor, out);
    if (cursor.at_end()) break;
    const char c = cursor.rest()[0];
    cursor.move_to(cursor.offset() + 1);
    // The cursor is already behind the closing quote here. A string that runs out of text without
    // one returns what it has gathered.
    if (c == '"') break;
    // A backslash.
    if (cursor.at_end()) break;
    const char32_t escaped = take_char(cursor);
    switch (escaped) {
      case '"': out.push_back('"'); break;
      case '/': out.push_back('/'); break;
      case '\\': out.push_back('\\'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        if (!has_chars(cursor, 4)) {
          cursor.move_to_end();
          return out;
        }
        const std::optional<char32_t> code_point = read_hex4(cursor);
        // Surrogate halves are not combined: each is dropped.
        if (code_point && (*code_point < 0xD800 || *code_point > 0xDFFF)) {
          text::append_utf8(out, *code_point);
        }
        break;
      }
      default:
        // An unknown escape keeps its backslash, so \q stays as two characters.
        out.push_back('\\');
        text::append_utf8(out, escaped);
        break;
    }
  }
  return out;
}

std::optional<json::Value> parse_lenient_literal(CharCursor& cursor, std::string_view word,
                                                 const json::Value& value) {
  const std::string_view rest = cursor.rest();
  if (rest.starts_with(word)) {
    cursor.move_to(cursor.offset() + word.size());
    return value;
  }
  // The word is ASCII, so a rest that could be its beginning is shorter in
  // bytes as well as in characters.
  if (rest.size() < word.size() && word.starts_with(rest)) cursor.move_to_end();
  // A cut-off word counts as no value rather than being completed: [true,fal yields [true].
  return std::nullopt;
}

std::optional<json::Value> parse_lenient_json(std::string_view text) {
  CharCursor cursor(text);
  // For text that is empty or all white space the cursor is then at the end, and read_value
  // returns nothing.
  cursor.skip_white_space();
  // {"a":[1,tr yields {"a":[1]}: the literal fails, the array keeps its 1, and the object stores
  // the array before it meets the end.
  return parse_lenient_value(cursor);
}

}  // namespace zelto::agent
