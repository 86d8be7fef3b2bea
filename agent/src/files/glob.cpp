/*
 * Compiles a glob into something that answers whole-path matches. Braces are expanded first into
 * patterns without braces, each of these is cut into pieces, and the pieces either fit a simple
 * shape checked by plain string comparison or are joined into one anchored regex. Classes are
 * parsed by the same function in both the expansion and the cutting, so the two steps agree on
 * where a class ends. The error of any step ends the compilation and is wrapped with the full
 * pattern.
 */
#include "agent/src/files/glob.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/regex.hpp"
#include "base/src/text/utf8.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

// The names accepted between "[:" and ":]", compared with case. parse_class copies an accepted
// name into the regex unchanged, so a name added here must also be one the regex engine knows.
constexpr std::array<std::string_view, 12> kClassNames = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                         "lower", "print", "punct", "space", "upper", "xdigit"};

// Writes the character as a hex escape, so that members such as "]", "^" or "\" cannot act as
// regex class syntax: "]" becomes \x{5D}. Eight hex digits, the four other characters and the
// final zero take 13 bytes, which fit the buffer.
void append_code_point(std::string& regex, char32_t code_point) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(code_point));
  regex += buffer;
}

// One character of the pattern at `at`, decoded (an invalid byte reads as
// U+FFFD, which nothing in a path converted for matching can equal).
text::Utf8Char char_at(std::string_view pattern, std::size_t at) { return text::decode_utf8_at(pattern, at); }

// The expansion uses only `end`, to copy the class as written; pieces_of uses both fields.
struct ParsedClass {
  std::string fragment;  // the regex of the class
  std::size_t end = 0;   // just past its closing "]"
};

// A class starting at the "[" at `start`.
Result<ParsedClass> parse_class(std::string_view pattern, std::size_t start, const GlobSyntax& syntax) {
  std::size_t at = start + 1;
  bool negated = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negated = true;
    ++at;
  }
  std::string members;
  // The last single character, which a following "-" makes a range from.
  char32_t previous = 0;
  // True only right after a single character. After a range or a named class it is false, so the
  // second "-" of "[a-c-e]" is an ordinary member.
  bool has_previous = false;
  bool first = true;
  for (;;) {
    if (at >= pattern.size()) return fail("unclosed character class; missing ']'");
    const char c = pattern[at];
    // A "]" in first place, also after "!" or "^", is a member: "[]a]" matches "]" or "a", and
    // "[]" alone is unclosed.
    if (c == ']' && !first) {
      ++at;
      break;
    }
    first = false;
    if (c == '[' && at + 1 < pattern.size() && pattern[at + 1] == ':') {
      const std::size_t close = pattern.find(":]", at + 2);
      if (close != std::string_view::npos) {
        const std::string_view name = pattern.substr(at + 2, close - at - 2);
        bool known = false;
        for (std::string_view candidate : kClassNames) known = known || candidate == name;
        if (!known) return fail("unknown character class [:" + std::string(name) + ":]");
        members += "[:";
        members += name;
        members += ":]";
        has_previous = false;
        at = close + 2;
        continue;
      }
      // Without ":]" the "[" is an ordinary member.
    }
    std::size_t length = 1;
    char32_t code_point = static_cast<unsigned char>(c);
    // An escaped character skips the tests for "]" and "-", so "[a\-z]" has the three members "a",
    // "-" and "z" and no range.
    if (syntax.backslash_escapes && c == '\\') {
      if (at + 1 >= pattern.size()) return fail("unclosed character class; missing ']'");
      const auto escaped = char_at(pattern, at + 1);
      code_point = escaped.code_point;
      length = 1 + escaped.length;
    } else if (c == '-' && has_previous && at + 1 < pattern.size() && pattern[at + 1] != ']') {
      // The low end is already in `members`, so only "-" and the high end are added: "[a-f]" grows
      // from \x{61} to \x{61}-\x{66}. A "-" just before "]" does not get here and stays a member.
      std::size_t high_at = at + 1;
      if (syntax.backslash_escapes && pattern[high_at] == '\\') {
        if (high_at + 1 >= pattern.size()) return fail("unclosed character class; missing ']'");
        ++high_at;
      }
      const auto high = char_at(pattern, high_at);
      // Equal ends are allowed, so "[a-a]" is the same as "[a]"; "[z-a]" fails with "invalid range
      // z-a".
      if (high.code_point < previous) {
        std::string range;
        text::append_utf8(range, previous);
        range += '-';
        text::append_utf8(range, high.code_point);
        return fail("invalid range " + range);
      }
      members += '-';
      append_code_point(members, high.code_point);
      has_previous = false;
      at = high_at + high.length;
      continue;
    } else {
      // Decoding the whole character makes one of several bytes a single member instead of one
      // member per byte.
      const auto decoded = char_at(pattern, at);
      code_point = decoded.code_point;
      length = decoded.length;
    }
    append_code_point(members, code_point);
    previous = code_point;
    has_previous = true;
    at += length;
  }
  // A range can span "/" without naming it, as "[+-9]" does, so a plain class gets a lookahead
  // that refuses "/" before the set is tried. A negated class only has to list "/" among what it
  // excludes.
  ParsedClass parsed;
  parsed.end = at;
  // A class never matches the separator.
  parsed.fragment = negated ? "[^/" + members + "]" : "(?!/)[" + members + "]";
  return parsed;
}

// Expands every `{a,b}` of the pattern, keeping escapes and classes as they
// are, so that each alternative is a pattern without braces.
class BraceExpansion {
 public:
  // Holds a view of the pattern, which must outlive this object.
  BraceExpansion(std::string_view pattern, const GlobSyntax& syntax) : pattern_(pattern), syntax_(syntax) {}

  // Works once per object, since at_ is not reset. Outside braces "," and "}" are ordinary
  // characters, so the outer call reads to the end of the pattern.
  Result<std::vector<std::string>> run() {
    auto alternatives = ZELTO_TRY(sequence(false));
    return alternatives;
  }

 private:
  static void append_to_all(std::vector<std::string>& alternatives, std::string_view text) {
    for (auto& alternative : alternatives) alternative += text;
  }

  // Reads from at_ and returns every expansion of what it read. A nested call stops at its "," or
  // "}" and leaves that character to the caller. "a{b,c{d,e}}" gives "ab", "acd" and "ace".
  // Starting from one empty string is what makes an empty alternative work: "{a,}" gives "a" and
  // "".
  Result<std::vector<std::string>> sequence(bool nested) {
    std::vector<std::string> alternatives = {""};
    while (at_ < pattern_.size()) {
      const char c = pattern_[at_];
      if (nested && (c == ',' || c == '}')) break;
      if (syntax_.backslash_escapes && c == '\\') {
        // The backslash is kept because pieces_of interprets it later; dropping it here would turn
        // "\*" into a wildcard. A lone final backslash is copied too and rejected there.
        const std::size_t length = at_ + 1 < pattern_.size() ? 2 : 1;
        append_to_all(alternatives, pattern_.substr(at_, length));
        at_ += length;
      } else if (c == '[') {
        // Only the end of the class matters here. Its text is copied whole, so the braces and
        // comma in "[{,}]" do not split anything.
        auto parsed = ZELTO_TRY(parse_class(pattern_, at_, syntax_));
        append_to_all(alternatives, pattern_.substr(at_, parsed.end - at_));
        at_ = parsed.end;
      } else if (c == '{') {
        ++at_;
        std::vector<std::string> choices;
        for (;;) {
          auto inner = ZELTO_TRY(sequence(true));
          for (auto& choice : inner) choices.push_back(std::move(choice));
          if (choices.size() > kMaxGlobAlternatives) return too_many();
          if (at_ >= pattern_.size()) return fail("unclosed alternation; missing '}'");
          // Steps over the "," or "}" the nested call stopped at; a "," goes round for the next
          // alternative.
          if (pattern_[at_++] == '}') break;
        }
        // Checked before the product is built, so a short pattern cannot demand huge memory.
        // Twelve "{a,b}" groups in a row give 4096 and pass; a thirteenth would give 8192 and
        // fails. Both factors are at most 4096 here, so the multiplication cannot overflow.
        if (alternatives.size() * choices.size() > kMaxGlobAlternatives) return too_many();
        std::vector<std::string> product;
        product.reserve(alternatives.size() * choices.size());
        for (const auto& head : alternatives) {
          for (const auto& tail : choices) product.push_back(head + tail);
        }
        alternatives = std::move(product);
      } else {
        append_to_all(alternatives, pattern_.substr(at_, 1));
        ++at_;
      }
    }
    return alternatives;
  }

  static Error too_many() {
    return Error("more than " + std::to_string(kMaxGlobAlternatives) + " alternatives");
  }

  std::string_view pattern_;
  GlobSyntax syntax_;
  // Shared by all nested calls, which continue where the inner one stopped.
  std::size_t at_ = 0;
};

enum class PieceKind : std::uint8_t {
  text,         // literal characters
  any,          // ?
  star,         // *
  deep_prefix,  // **/ : zero or more whole components and their "/"
  deep_rest,    // a final ** after "/" or alone: anything at all
  class_set,    // [...]
};

struct Piece {
  PieceKind kind;
  std::string text;  // the literal (text) or the regex (class_set)
};

// One alternative (no braces left) as pieces; adjacent literals are joined.
Result<std::vector<Piece>> pieces_of(std::string_view pattern, const GlobSyntax& syntax) {
  std::vector<Piece> pieces;
  // Joining neighbours lets compile see a plain name as one text piece, also when it has escapes:
  // with backslash escapes on, "a\*b" is the single literal "a*b".
  auto literal = [&pieces](std::string_view text) {
    if (pieces.empty() || pieces.back().kind != PieceKind::text) pieces.push_back({PieceKind::text, ""});
    pieces.back().text += text;
  };
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (syntax.backslash_escapes && c == '\\') {
      if (at + 1 >= pattern.size()) return fail("dangling '\\'");
      // Takes only the first byte of the escaped character; the remaining bytes of a longer one
      // follow as literals and join it.
      literal(pattern.substr(at + 1, 1));
      at += 2;
    } else if (c == '?') {
      pieces.push_back({PieceKind::any, ""});
      ++at;
    } else if (c == '*') {
      std::size_t end = at;
      while (end < pattern.size() && pattern[end] == '*') ++end;
      const bool starts_component = at == 0 || pattern[at - 1] == '/';
      std::size_t slash_length = 0;
      if (end < pattern.size() && pattern[end] == '/') {
        slash_length = 1;
      } else if (syntax.backslash_escapes && pattern.substr(end, 2) == "\\/") {
        slash_length = 2;
      }
      const bool ends_component = end == pattern.size() || slash_length > 0;
      if (end - at >= 2 && starts_component && ends_component) {
        if (slash_length > 0) {
          pieces.push_back({PieceKind::deep_prefix, ""});
          end += slash_length;
        } else {
          pieces.push_back({PieceKind::deep_rest, ""});
        }
      } else {
        pieces.push_back({PieceKind::star, ""});
      }
      at = end;
    } else if (c == '[') {
      auto parsed = ZELTO_TRY(parse_class(pattern, at, syntax));
      pieces.push_back({PieceKind::class_set, std::move(parsed.fragment)});
      at = parsed.end;
    } else {
      literal(pattern.substr(at, 1));
      ++at;
    }
  }
  return pieces;
}

void append_regex(std::string& regex, const std::vector<Piece>& pieces) {
  for (const auto& piece : pieces) {
    switch (piece.kind) {
      case PieceKind::text:
        regex += regex_escape(piece.text);
        break;
      case PieceKind::any:
        regex += "[^/]";
        break;
      case PieceKind::star:
        regex += "[^/]*";
        break;
      case PieceKind::deep_prefix:
        regex += "(?:.*/)?";
        break;
      case PieceKind::deep_rest:
        regex += ".*";
        break;
      case PieceKind::class_set:
        regex += piece.text;
        break;
    }
  }
}

bool has_slash(std::string_view text) { return text.find('/') != std::string_view::npos; }

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern, GlobSyntax syntax) {
  auto failed = [pattern](const Error& error) {
    return Error("error parsing glob '" + std::string(pattern) + "': " + error.message());
  };
  std::vector<std::string> alternatives;
  if (syntax.alternation) {
    auto expanded = BraceExpansion(pattern, syntax).run();
    if (!expanded) return failed(expanded.error());
    alternatives = std::move(*expanded);
  } else {
    alternatives.emplace_back(pattern);
  }

  std::vector<std::vector<Piece>> parsed;
  for (const auto& alternative : alternatives) {
    auto pieces = pieces_of(alternative, syntax);
    if (!pieces) return failed(pieces.error());
    parsed.push_back(std::move(*pieces));
  }

  Glob glob;
  // Stays `regex` unless a single alternative fits one of the shapes below; several alternatives
  // need the regex, as literal_ holds just one text.
  glob.shape_ = Shape::regex;
  if (parsed.size() == 1) {
    const auto& p = parsed.front();
    auto is = [&p](std::initializer_list<PieceKind> kinds) {
      if (p.size() != kinds.size()) return false;
      std::size_t i = 0;
      for (PieceKind kind : kinds) {
        if (p[i++].kind != kind) return false;
      }
      return true;
    };
    using K = PieceKind;
    if (p.empty()) {
      glob.shape_ = Shape::exact;
    } else if (is({K::text})) {
      glob.shape_ = Shape::exact;
      glob.literal_ = p[0].text;
    } else if (is({K::deep_prefix, K::text})) {
      glob.shape_ = Shape::exact_at_any_depth;
      glob.literal_ = p[1].text;
    } else if (is({K::star, K::text}) && !has_slash(p[1].text)) {
      glob.shape_ = Shape::component_suffix;
      glob.literal_ = p[1].text;
    } else if (is({K::deep_prefix, K::star, K::text}) && !has_slash(p[2].text)) {
      glob.shape_ = Shape::suffix_at_any_depth;
      glob.literal_ = p[2].text;
    } else if (is({K::text, K::star})) {
      glob.shape_ = Shape::component_prefix;
      glob.literal_ = p[0].text;
    } else if (is({K::text, K::deep_rest}) && p[0].text.ends_with('/')) {
      glob.shape_ = Shape::inside_folder;
      glob.literal_ = p[0].text;
    } else if (is({K::deep_rest})) {
      glob.shape_ = Shape::everything;
    }
    // A shape returns without a regex, so regex_ stays null for it.
    if (glob.shape_ != Shape::regex) return glob;
  }

  // "." must also cross line feeds, which a file name may hold.
  std::string regex = "(?s)\\A(?:";
  // The group makes both anchors apply to every alternative; without it "\A" would bind to the
  // first one only and "\z" to the last.
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (i > 0) regex += '|';
    append_regex(regex, parsed[i]);
  }
  regex += ")\\z";
  auto compiled = Regex::compile(regex);
  if (!compiled) return failed(compiled.error());
  glob.regex_ = std::make_shared<const Regex>(std::move(*compiled));
  return glob;
}

bool Glob::matches(std::string_view path) const {
  // The shapes compare bytes as they stand; only the regex needs valid UTF-8.
  switch (shape_) {
    case Shape::exact:
      return path == literal_;
    case Shape::exact_at_any_depth:
      return path == literal_ ||
             (path.size() > literal_.size() && path.ends_with(literal_) &&
              path[path.size() - literal_.size() - 1] == '/');
    case Shape::component_suffix:
      return path.ends_with(literal_) && !has_slash(path);
    case Shape::suffix_at_any_depth:
      return path.ends_with(literal_);
    case Shape::component_prefix:
      return path.starts_with(literal_) && path.find('/', literal_.size()) == std::string_view::npos;
    case Shape::inside_folder:
      return path.starts_with(literal_);
    case Shape::everything:
      return true;
    case Shape::regex:
      break;
  }
  // Bytes that are not UTF-8 match nothing in the regex, not even "*", so
  // such a name is matched by its replaced form.
  if (!json::is_valid_utf8(path)) return regex_->search(decode_utf8_lossy(path));
  return regex_->search(path);
}

}  // namespace zelto::tools
