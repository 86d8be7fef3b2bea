#include "runner/src/bots/local_review/command_segments.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/src/text/white_space.hpp"

namespace zelto::local_review {
namespace {

enum class Quote : std::uint8_t { none, single, double_quote };

constexpr std::size_t none_yet = static_cast<std::size_t>(-1);

// bash's blanks and line feed, the only characters that end a word for
// bash; other Unicode white space is part of a word there.
bool is_bash_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_metacharacter(char c) {
  return c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

// What an arithmetic expansion may hold and still read as numbers only.
bool is_plain_arithmetic(char c) {
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case ' ': case '\t': case '\n': case '+': case '-': case '*': case '/': case '%': case '<': case '>':
    case '=': case '!': case '&': case '|': case '^': case '~': case '?': case ':': case ',': case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

// The offset of the first character at or after `at` that is not part of a
// line continuation (backslash, line feed), which bash removes before it
// reads anything else.
std::size_t skip_continuations(std::string_view s, std::size_t at) {
  while (at + 1 < s.size() && s[at] == '\\' && s[at + 1] == '\n') at += 2;
  return at;
}

char at_or_nul(std::string_view s, std::size_t at) { return at < s.size() ? s[at] : '\0'; }

// Bytes that may change the state of a walk; runs of other bytes are copied
// whole.
struct ByteSet {
  std::array<bool, 256> in{};
  constexpr explicit ByteSet(std::string_view bytes) {
    for (char c : bytes) in[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator[](char c) const { return in[static_cast<unsigned char>(c)]; }
};

constexpr ByteSet walk_special_outside("\\`$\"'#()<");
constexpr ByteSet walk_special_in_double("\\`$\"");
constexpr ByteSet split_special_outside("\\'\"&\n;|()<>`");
constexpr ByteSet split_special_in_double("\\\"`");

// The end of the run of bytes from `at` that are not in `special`.
std::size_t run_end(std::string_view s, std::size_t at, const ByteSet& special) {
  while (at < s.size() && !special[s[at]]) ++at;
  return at;
}

// The flattened texts (what a command, or one substitution body, reads as
// once its own substitutions are placeholders) are written one after the
// other into one buffer as the walk goes: a frame's text is the run of its
// spans, split where a substitution of its own opened.
struct Span {
  std::size_t frame;
  std::size_t begin;
  std::size_t end;
};

struct Link {
  std::size_t parent;
  std::size_t child;
};

// A text being walked at one level: the command itself, a `$(` body, or a
// `$((` that may turn out to be either.
struct Level {
  std::size_t frame = 0;
  std::size_t span_begin = 0;
  Quote quote = Quote::none;
  bool escape = false;
  bool word_start = true;
  std::size_t depth = 0;  // unquoted "(" open in a substitution body
  bool arithmetic_candidate = false;
  std::size_t body_begin = 0;                 // source offset of the body's first character
  std::size_t inner_closed_at = none_yet;     // the ")" that closed the body's first "("
  // A here-document or `((` seen in a `$((` body counts only when the body
  // turns out to be a command substitution (`<<` is a shift in arithmetic).
  bool opaque_unless_arithmetic = false;
};

struct PendingBody {
  std::size_t frame;
  std::string text;
};

class Reader {
 public:
  CommandSegments read(std::string_view command) {
    arena_.reserve(command.size() + command.size() / 4);
    frame_count_ = 1;
    walk(command, 0);
    // Backtick bodies are read as bash runs them, each as a text of its own.
    for (std::size_t next = 0; next < pending_.size() && !stopped_; ++next) {
      std::string text = std::move(pending_[next].text);
      walk(text, pending_[next].frame);
    }
    split_frames();
    return std::move(result_);
  }

 private:
  std::size_t new_frame() { return frame_count_++; }

  void end_span(const Level& level) { spans_.push_back({level.frame, level.span_begin, arena_.size()}); }

  void walk(std::string_view s, std::size_t top_frame) {
    std::vector<Level> levels;
    levels.push_back(Level{.frame = top_frame, .span_begin = arena_.size()});
    std::string& out = arena_;
    std::size_t i = 0;
    while (i < s.size() && !stopped_) {
      Level& level = levels.back();
      const char c = s[i];
      if (level.escape) {
        out.push_back(c);
        level.escape = false;
        level.word_start = false;
        ++i;
        continue;
      }
      if (level.quote == Quote::single) {
        const std::size_t close = s.find('\'', i);
        const std::size_t end = close == std::string_view::npos ? s.size() : close + 1;
        out.append(s.substr(i, end - i));
        if (close != std::string_view::npos) level.quote = Quote::none;
        i = end;
        continue;
      }
      const bool in_double = level.quote == Quote::double_quote;
      if (const std::size_t end = run_end(s, i, in_double ? walk_special_in_double : walk_special_outside); end > i) {
        out.append(s.substr(i, end - i));
        if (!in_double) level.word_start = is_bash_blank(s[end - 1]) || is_metacharacter(s[end - 1]);
        i = end;
        continue;
      }
      if (c == '\\') {
        if (at_or_nul(s, i + 1) == '\n') {
          i += 2;  // a line continuation: gone before bash reads on
          continue;
        }
        out.push_back(c);
        level.escape = true;
        ++i;
        continue;
      }
      if (c == '`') {
        if (!read_backtick(s, i, level)) break;
        continue;
      }
      if (c == '$') {
        const std::size_t open = skip_continuations(s, i + 1);
        if (at_or_nul(s, open) == '(') {
          const std::size_t second = skip_continuations(s, open + 1);
          const bool arithmetic = at_or_nul(s, second) == '(';
          level.word_start = false;
          end_span(level);
          Level body{.frame = new_frame(), .span_begin = arena_.size()};
          body.arithmetic_candidate = arithmetic;
          body.body_begin = arithmetic ? second : open + 1;
          i = body.body_begin;
          levels.push_back(body);
          continue;
        }
      }
      if (c == '"') {
        level.quote = level.quote == Quote::double_quote ? Quote::none : Quote::double_quote;
        out.push_back(c);
        level.word_start = false;
        ++i;
        continue;
      }
      if (level.quote == Quote::double_quote) {
        out.push_back(c);
        ++i;
        continue;
      }
      // Outside quotes.
      switch (c) {
        case '\'':
          level.quote = Quote::single;
          out.push_back(c);
          level.word_start = false;
          ++i;
          continue;
        case '#':
          if (level.word_start) {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
          }
          break;
        case '(': {
          const bool first_of_arithmetic = level.arithmetic_candidate && i == level.body_begin;
          if (!first_of_arithmetic && at_or_nul(s, skip_continuations(s, i + 1)) == '(') mark_opaque(level);
          if (levels.size() > 1) ++level.depth;
          break;
        }
        case ')':
          if (levels.size() > 1) {
            if (level.depth == 0) {
              close_substitution(levels, s, i);
              ++i;
              continue;
            }
            --level.depth;
            if (level.arithmetic_candidate && level.depth == 0 && level.inner_closed_at == none_yet) {
              level.inner_closed_at = i;
            }
          }
          break;
        case '<': {
          const std::size_t second = skip_continuations(s, i + 1);
          if (at_or_nul(s, second) == '<') {
            const std::size_t third = skip_continuations(s, second + 1);
            if (at_or_nul(s, third) == '<') {
              out.append("<<<");  // a here-string: an ordinary word follows
              i = third + 1;
            } else {
              mark_opaque(level);  // a here-document
              out.append("<<");
              i = second + 1;
            }
            level.word_start = true;
            continue;
          }
          break;
        }
        default:
          break;
      }
      out.push_back(c);
      level.word_start = is_bash_blank(c) || is_metacharacter(c);
      ++i;
    }
    // Substitutions still open at the end are read to the end.
    while (levels.size() > 1) {
      result_.incomplete = true;
      const Level body = levels.back();
      if (body.opaque_unless_arithmetic) result_.opaque = true;
      end_span(body);
      levels.pop_back();
      levels.back().span_begin = arena_.size();
      links_.push_back({levels.back().frame, body.frame});
      arena_.append(substitution_placeholder);
    }
    end_span(levels.back());
  }

  void mark_opaque(Level& level) {
    if (level.arithmetic_candidate) {
      level.opaque_unless_arithmetic = true;
    } else {
      result_.opaque = true;
    }
  }

  // Reads a backtick at s[i]: the body to the next backtick that is not
  // escaped, as bash runs it. False when there is none, which ends the
  // whole reading.
  bool read_backtick(std::string_view s, std::size_t& i, Level& level) {
    std::string body;
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != '`') {
      if (s[j] == '\\' && j + 1 < s.size()) {
        const char next = s[j + 1];
        const bool unescaped = next == '$' || next == '`' || next == '\\' ||
                               (level.quote == Quote::double_quote && next == '"');
        if (!unescaped) body.push_back('\\');
        body.push_back(next);
        j += 2;
        continue;
      }
      body.push_back(s[j]);
      ++j;
    }
    if (j >= s.size()) {
      result_.incomplete = true;
      stopped_ = true;
      return false;
    }
    const std::size_t child = new_frame();
    links_.push_back({level.frame, child});
    arena_.append(substitution_placeholder);
    pending_.push_back({child, std::move(body)});
    level.word_start = false;
    i = j + 1;
    return true;
  }

  // The ")" at s[at] closes the innermost substitution.
  void close_substitution(std::vector<Level>& levels, std::string_view s, std::size_t at) {
    const Level body = levels.back();
    end_span(body);
    levels.pop_back();
    Level& parent = levels.back();
    parent.span_begin = arena_.size();
    const bool arithmetic = body.arithmetic_candidate && body.inner_closed_at != none_yet &&
                            skip_continuations(s, body.inner_closed_at + 1) == at;
    if (arithmetic) {
      // Only numbers and operators leave nothing for bash to evaluate.
      for (std::size_t k = body.body_begin; k < at; ++k) {
        if (!is_plain_arithmetic(s[k])) {
          result_.opaque = true;
          break;
        }
      }
      arena_.append(arithmetic_placeholder);
    } else {
      if (body.opaque_unless_arithmetic) result_.opaque = true;
      links_.push_back({parent.frame, body.frame});
      arena_.append(substitution_placeholder);
    }
    parent.word_start = false;
  }

  // Pass 2 over every frame, the command's first, then its bodies depth
  // first.
  void split_frames() {
    // Spans by frame and bodies by parent, each in the order they came.
    std::vector<std::size_t> span_at(frame_count_ + 1, 0);
    for (const Span& span : spans_) ++span_at[span.frame + 1];
    for (std::size_t f = 0; f < frame_count_; ++f) span_at[f + 1] += span_at[f];
    std::vector<Span> spans(spans_.size());
    {
      std::vector<std::size_t> fill(span_at.begin(), span_at.end() - 1);
      for (const Span& span : spans_) spans[fill[span.frame]++] = span;
    }
    std::vector<std::size_t> child_at(frame_count_ + 1, 0);
    for (const Link& link : links_) ++child_at[link.parent + 1];
    for (std::size_t f = 0; f < frame_count_; ++f) child_at[f + 1] += child_at[f];
    std::vector<std::size_t> children(links_.size());
    {
      std::vector<std::size_t> fill(child_at.begin(), child_at.end() - 1);
      for (const Link& link : links_) children[fill[link.parent]++] = link.child;
    }
    auto split_frame = [&](std::size_t frame) {
      const std::string_view arena = arena_;
      if (span_at[frame + 1] - span_at[frame] == 1) {
        const Span& span = spans[span_at[frame]];
        split_segments(arena.substr(span.begin, span.end - span.begin));
        return;
      }
      text_.clear();
      for (std::size_t k = span_at[frame]; k < span_at[frame + 1]; ++k) {
        text_.append(arena.substr(spans[k].begin, spans[k].end - spans[k].begin));
      }
      split_segments(text_);
    };
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // frame, next child
    split_frame(0);
    stack.emplace_back(0, child_at[0]);
    while (!stack.empty()) {
      auto& [frame, next] = stack.back();
      if (next == child_at[frame + 1]) {
        stack.pop_back();
        continue;
      }
      const std::size_t child = children[next++];
      split_frame(child);
      stack.emplace_back(child, child_at[child]);
    }
  }

  void emit(std::string& buffer) {
    const std::string_view trimmed = text::trim_unicode(buffer);
    if (!trimmed.empty()) result_.segments.emplace_back(trimmed);
    buffer.clear();
  }

  void split_segments(std::string_view t) {
    Quote quote = Quote::none;
    bool escape = false;
    bool redirection = false;
    std::string& buffer = buffer_;
    buffer.clear();
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (escape) {
        buffer.push_back(c);
        escape = false;
        redirection = false;
        continue;
      }
      if (quote == Quote::single) {
        const std::size_t close = t.find('\'', i);
        const std::size_t end = close == std::string_view::npos ? t.size() : close + 1;
        buffer.append(t.substr(i, end - i));
        if (close != std::string_view::npos) quote = Quote::none;
        redirection = false;
        i = end - 1;
        continue;
      }
      if (const std::size_t end =
              run_end(t, i, quote == Quote::double_quote ? split_special_in_double : split_special_outside);
          end > i) {
        buffer.append(t.substr(i, end - i));
        redirection = false;
        i = end - 1;
        continue;
      }
      if (c == '\\') {
        buffer.push_back(c);
        escape = true;
        redirection = false;
        continue;
      }
      if (quote == Quote::double_quote) {
        buffer.push_back(c);
        if (c == '"') quote = Quote::none;
        if (c == '`') result_.incomplete = true;
        redirection = false;
        continue;
      }
      const char next = at_or_nul(t, i + 1);
      switch (c) {
        case '"':
          quote = Quote::double_quote;
          buffer.push_back(c);
          break;
        case '\'':
          quote = Quote::single;
          buffer.push_back(c);
          break;
        case '&':
          if (redirection || next == '>') {
            buffer.push_back(c);
            break;
          }
          [[fallthrough]];
        case '\n':
        case ';':
        case '|':
          emit(buffer);
          if (next == c) ++i;
          break;
        case '(':
        case ')':
          emit(buffer);
          break;
        case '<':
        case '>':
          buffer.push_back(c);
          redirection = true;
          continue;
        case '`':
          buffer.push_back(c);
          result_.incomplete = true;
          break;
        default:
          buffer.push_back(c);
          break;
      }
      redirection = false;
    }
    emit(buffer);
    if (quote != Quote::none || escape) result_.incomplete = true;
  }

  std::string arena_;
  std::vector<Span> spans_;
  std::vector<Link> links_;
  std::size_t frame_count_ = 0;
  std::vector<PendingBody> pending_;
  std::string text_;
  std::string buffer_;
  CommandSegments result_;
  bool stopped_ = false;
};

}  // namespace

CommandSegments split_command_segments(std::string_view command) { return Reader().read(command); }

}  // namespace zelto::local_review
