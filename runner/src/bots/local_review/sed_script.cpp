#include "runner/src/bots/local_review/sed_script.hpp"

#include <array>
#include <optional>

#include "runner/src/bots/local_review/option_words.hpp"

namespace zelto::local_review {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class SedReader {
 public:
  explicit SedReader(std::string_view s) : s_(s) {}

  bool only_reads() {
    std::size_t depth = 0;
    while (true) {
      skip_while(" \t\n;");
      if (at_end()) return depth == 0;
      const bool addressed = read_address();
      if (addressed) {
        skip_while(" \t");
        if (peek() == ',') {
          ++i_;
          skip_while(" \t");
          if (!read_second_address()) return false;
        }
      }
      skip_while(" \t");
      while (peek() == '!') {
        ++i_;
        skip_while(" \t");
      }
      if (at_end()) return false;
      const char command = s_[i_++];
      switch (command) {
        case '{':
          ++depth;
          continue;
        case '}':
          if (depth == 0) return false;
          --depth;
          break;
        case '#':
          skip_line();
          continue;
        case ':':
          if (addressed) return false;
          skip_label();
          break;
        case 'b': case 't': case 'T':
          skip_label();
          break;
        case 'p': case 'P': case 'd': case 'D': case 'n': case 'N': case 'g': case 'G': case 'h': case 'H':
        case 'x': case 'z': case 'F': case '=':
          break;
        case 'q': case 'Q': case 'l':
          skip_while(" \t");
          while (is_digit(peek())) ++i_;
          break;
        case 'r': case 'R':
          // The file name runs to the end of the line, so a name glued on
          // reads a path none of the words shows.
          return false;
        case 'a': case 'i': case 'c':
          skip_text();
          continue;
        case 'y':
          if (!read_delimited_parts(2)) return false;
          break;
        case 's':
          if (!read_delimited_parts(2) || !read_substitute_flags()) return false;
          break;
        default:
          return false;  // e, w, W, v, L and anything unknown
      }
      skip_while(" \t");
      if (!at_end() && peek() != ';' && peek() != '\n' && peek() != '}' && peek() != '#') return false;
    }
  }

 private:
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[i_]; }

  void skip_while(std::string_view set) {
    while (!at_end() && set.find(s_[i_]) != std::string_view::npos) ++i_;
  }
  void skip_line() {
    while (!at_end() && s_[i_] != '\n') ++i_;
  }
  void skip_label() {
    skip_while(" \t");
    while (!at_end() && s_[i_] != '\n' && s_[i_] != ';') ++i_;
  }
  // The text of a, i or c: GNU's one-line form or "\" and a line feed, on
  // to a line feed that no backslash escapes.
  void skip_text() {
    skip_while(" \t");
    if (peek() == '\\') {
      ++i_;
      if (peek() == '\n') ++i_;
    }
    while (!at_end() && s_[i_] != '\n') {
      i_ += s_[i_] == '\\' ? 2 : 1;
    }
  }

  // A regular expression up to the unescaped `delimiter`; false at a line
  // feed or the end.
  bool read_until(char delimiter) {
    while (!at_end()) {
      const char c = s_[i_];
      if (c == '\\') {
        i_ += 2;
        continue;
      }
      if (c == delimiter) {
        ++i_;
        return true;
      }
      ++i_;
    }
    return false;
  }

  bool read_regex_address() {
    if (peek() == '/') {
      ++i_;
      if (!read_until('/')) return false;
    } else if (peek() == '\\') {
      ++i_;
      if (at_end() || s_[i_] == '\n') return false;
      const char delimiter = s_[i_++];
      if (!read_until(delimiter)) return false;
    } else {
      return false;
    }
    while (peek() == 'I' || peek() == 'M') ++i_;
    return true;
  }

  bool read_address() {
    if (is_digit(peek())) {
      while (is_digit(peek())) ++i_;
      if (peek() == '~') {
        ++i_;
        while (is_digit(peek())) ++i_;
      }
      return true;
    }
    if (peek() == '$') {
      ++i_;
      return true;
    }
    if (peek() == '/' || peek() == '\\') return read_regex_address();
    return false;
  }

  bool read_second_address() {
    if (peek() == '+' || peek() == '~') {
      ++i_;
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++i_;
      return true;
    }
    if (peek() == '/' || peek() == '\\') return read_regex_address();
    if (is_digit(peek()) || peek() == '$') return read_address();
    return false;
  }

  // After s or y: the delimiter, then `count` parts each ending at it.
  bool read_delimited_parts(int count) {
    if (at_end() || s_[i_] == '\n' || s_[i_] == '\\') return false;
    const char delimiter = s_[i_++];
    for (int part = 0; part < count; ++part) {
      if (!read_until(delimiter)) return false;
    }
    return true;
  }

  bool read_substitute_flags() {
    while (!at_end()) {
      const char c = s_[i_];
      if (c == 'g' || c == 'p' || c == 'i' || c == 'I' || c == 'm' || c == 'M' || is_digit(c)) {
        ++i_;
        continue;
      }
      return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '}' || c == '#';
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Long options of GNU sed that take no script and write nothing.
constexpr std::array<std::string_view, 12> harmless_long_options = {
    "--quiet",     "--silent",    "--regexp-extended", "--separate", "--unbuffered", "--null-data",
    "--zero-terminated", "--posix", "--debug",          "--sandbox",  "--help",       "--version"};

}  // namespace

bool sed_script_only_reads(std::string_view script) { return SedReader(script).only_reads(); }

bool sed_arguments_only_read(const std::vector<std::string>& args) {
  std::vector<std::string_view> scripts;
  bool script_option = false;
  std::optional<std::string_view> first_operand;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      if (!first_operand) first_operand = arg;
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      if (abbreviates(arg, "--expression")) {
        script_option = true;
        if (equals != std::string_view::npos) {
          scripts.push_back(arg.substr(equals + 1));
        } else if (i + 1 < args.size()) {
          scripts.push_back(args[++i]);
        } else {
          return false;
        }
        continue;
      }
      if (arg.starts_with("--file") || abbreviates(arg, "--file") || arg.starts_with("--in-place") ||
          abbreviates(arg, "--in-place") || abbreviates(arg, "--follow-symlinks")) {
        return false;
      }
      if (abbreviates(arg, "--line-length")) {
        if (equals == std::string_view::npos) ++i;
        continue;
      }
      bool known = false;
      for (std::string_view option : harmless_long_options) known = known || (equals == std::string_view::npos &&
                                                                               abbreviates(arg, option));
      if (!known) return false;
      continue;
    }
    // A cluster: flags, then perhaps -e or -l with the rest or the next word.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char c = arg[j];
      if (c == 'n' || c == 's' || c == 'E' || c == 'r' || c == 'u' || c == 'z') continue;
      if (c == 'e' || c == 'l') {
        std::string_view value;
        if (j + 1 < arg.size()) {
          value = arg.substr(j + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return false;
        }
        if (c == 'e') {
          script_option = true;
          scripts.push_back(value);
        }
        break;
      }
      return false;  // -f, -i and anything unknown
    }
  }
  if (!script_option) {
    if (!first_operand) return false;
    scripts.push_back(*first_operand);
  }
  for (std::string_view script : scripts) {
    if (!sed_script_only_reads(script)) return false;
  }
  return true;
}

}  // namespace zelto::local_review
