#include "agent/src/tools/grep_search.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/line_feeds.hpp"
#include "agent/src/files/directory_walk.hpp"
#include "agent/src/files/regular_file.hpp"
#include "agent/src/tools/grep_listing.hpp"
#include "agent/src/tools/grep_needle_finder.hpp"
#include "agent/src/tools/search_arguments.hpp"
#include "agent/src/tools/search_output.hpp"
#include "agent/src/tools/truncate.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

// The head of a line longer than the window is always cut when shown.
static_assert(kGrepMinWindowBytes > 4 * kGrepLineChars);

constexpr std::size_t kNone = std::string_view::npos;

std::size_t find_byte(std::string_view text, std::size_t from, unsigned char byte) {
  const void* at = std::memchr(text.data() + from, byte, text.size() - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : kNone;
}

// Where the next line that may match lies in a text: at the next needle, or
// at the next of the required bytes, or anywhere when there is neither.
class CandidateFinder {
 public:
  CandidateFinder(const std::optional<std::string>& needle, std::optional<Regex::RequiredByte> bytes)
      : needle_(needle), bytes_(needle ? std::nullopt : bytes) {
    if (needle_) finder_.emplace(*needle_);
  }

  // Whether a file's raw bytes may be asked already: its text differs from
  // them only in pieces that hold U+FFFD or a line feed, so a needle (or
  // byte) without CR, LF and the bytes of U+FFFD that the raw bytes lack is
  // missing from the text too.
  bool works_on_raw_bytes() const {
    auto plain = [](unsigned char b) { return b != '\r' && b != '\n' && b != 0xEF && b != 0xBF && b != 0xBD; };
    if (needle_) {
      return std::all_of(needle_->begin(), needle_->end(), [&](char c) { return plain(static_cast<unsigned char>(c)); });
    }
    return bytes_ && plain(bytes_->byte) && plain(bytes_->other_case);
  }

  // Starts on a new text.
  void start() {
    next_byte_ = next_other_ = 0;
    if (finder_) finder_->start();
  }

  // The first candidate at or after `from` (kNone when there is none); `from`
  // never goes back within one text.
  std::size_t next(std::string_view text, std::size_t from) {
    if (finder_) return finder_->find(text, from);
    if (!bytes_) return from;
    // Each byte's next place is kept, so a text is scanned once per byte
    // however the two interleave.
    if (next_byte_ != kNone && next_byte_ < from) next_byte_ = find_byte(text, from, bytes_->byte);
    if (bytes_->other_case == bytes_->byte) return next_byte_;
    if (next_other_ != kNone && next_other_ < from) next_other_ = find_byte(text, from, bytes_->other_case);
    return std::min(next_byte_, next_other_);
  }

 private:
  const std::optional<std::string>& needle_;
  std::optional<NeedleFinder> finder_;
  std::optional<Regex::RequiredByte> bytes_;
  // Where each byte is next found; kNone once it is not found again. Stale
  // (below the asked place) until it is asked.
  std::size_t next_byte_ = 0;
  std::size_t next_other_ = 0;
};

// A place in a window's lines: line `line` starts at byte `offset`.
struct LineCursor {
  std::uint64_t line = 0;
  std::size_t offset = 0;
};

// Line k of `lines`, whose first line is `first`, moving `cursor` forward
// to it (back to the start when it lies beyond k).
std::string_view line_at(std::string_view lines, std::uint64_t first, LineCursor& cursor, std::uint64_t k) {
  if (cursor.line < first || cursor.line > k || cursor.offset > lines.size()) cursor = {first, 0};
  while (cursor.line < k) {
    const std::size_t newline = find_byte(lines, cursor.offset, '\n');
    if (newline == kNone) break;
    cursor = {cursor.line + 1, newline + 1};
  }
  const std::size_t end = cursor.offset < lines.size() ? find_byte(lines, cursor.offset, '\n') : kNone;
  return lines.substr(cursor.offset, (end == kNone ? lines.size() : end) - cursor.offset);
}

// A line shown in a group, kept for the next group that shows it again.
struct KeptLine {
  std::uint64_t number = 0;
  ShownLine line;
};

// The buffers one search shares between its files, and what it found.
struct SearchState {
  GrepListing listing;
  std::uint64_t match_count = 0;
  bool limit_reached = false;
  GrepWindowBuffer window;
  GrepWindowBuffer second_window;  // for context lines the window has passed
  std::string decoded;
  std::string decoded_line;
  // One file's at a time (FileSearch), kept for their capacity.
  std::deque<std::uint64_t> groups;  // match lines whose groups wait for their last line
  std::deque<KeptLine> kept;         // the last group's shown lines, for the next that overlaps it
};

// More match groups than this waiting for their lines would fill the
// listing by their match lines alone (each at least "p:1: " and a line
// feed), so later ones can only change the cut flag.
constexpr std::size_t kMaxWaitingGroups = kDefaultMaxBytes / 6 + 1;

// One file's search. A match's group (its context lines, its own line)
// is shown once the window has read past its last line, from the lines
// the window still holds, from lines kept from the group before it, or
// from a second window that reads the file again from the start (only
// when the context reaches back past what the window holds).
class FileSearch {
 public:
  // `size` is the file's size when it was opened.
  FileSearch(const GrepQuery& query, CandidateFinder& candidates, SearchState& state, int fd, std::uint64_t size,
             std::string_view display_path)
      : query_(query), candidates_(candidates), state_(state), fd_(fd), size_(size), display_path_(display_path),
        window_(fd, state.window, size), groups_(state.groups), kept_(state.kept) {
    groups_.clear();
    kept_.clear();
  }

  // False once the limit is reached.
  bool run() {
    if (!window_.next() || window_.binary()) return true;
    bool matching = true;
    for (;;) {
      view_ = window_.text();
      cursor_ = {};
      if (window_.is_tail()) {
        if (matching && long_line_) matching = search_tail();
      } else if (matching) {
        const std::uint64_t before = state_.match_count;
        matching = scan_window();
        // A literal is looked for in the rest of a long line too; a regex
        // has only its head.
        long_line_ = matching && window_.is_head() && state_.match_count == before && exact_needle();
        window_.keep_overlap(long_line_ ? query_.needle->size() - 1 : 0);
      }
      if (waiting()) {
        const std::uint64_t past =
            window_.first_line() + (window_.is_tail() ? (window_.ends_line() ? 1 : 0) : window_.line_count());
        if (window_.is_last()) {
          show_all(past - 1);
          break;
        }
        show_due(past);
      }
      if (!matching && (!waiting() || !state_.listing.wants_lines())) break;
      // Nothing follows the last window, and with no group waiting its lines
      // need no counting.
      if (window_.is_last() && !waiting()) break;
      if (!window_.next()) {
        show_all(window_.first_line() - 1);
        break;
      }
    }
    return matching;
  }

 private:
  std::uint64_t context() const { return query_.context; }
  std::uint64_t group_start(std::uint64_t match) const { return match > context() ? match - context() : 1; }
  std::uint64_t group_end(std::uint64_t match) const { return saturating_add(match, context()); }
  bool waiting() const { return !groups_.empty() || cut_span_.has_value(); }

  // Whether the needle alone decides a match: the pattern is that literal,
  // and the raw bytes hold it exactly when the text does.
  bool exact_needle() const { return query_.needle.has_value() && candidates_.works_on_raw_bytes(); }

  // Looks for the needle in a piece of a long line whose head did not
  // match; false once the limit is reached.
  bool search_tail() {
    const std::string_view piece = window_.text();
    const std::string& needle = *query_.needle;
    if (::memmem(piece.data(), piece.size(), needle.data(), needle.size()) != nullptr) {
      long_line_ = false;
      return found_match(window_.first_line(), 0);
    }
    if (window_.ends_line()) long_line_ = false;
    return true;
  }

  // Matches the window's lines; false once the limit is reached.
  bool scan_window() {
    const std::string_view raw = window_.text();
    if (candidates_.works_on_raw_bytes()) {
      candidates_.start();
      if (candidates_.next(raw, 0) == kNone) return true;
    }
    if (!json::is_valid_utf8(raw)) {
      state_.decoded = decode_utf8_lossy(raw);
      view_ = state_.decoded;
    }
    const std::string_view all = view_;
    candidates_.start();
    std::size_t line_start = 0;
    std::uint64_t number = window_.first_line();  // of the line at line_start
    while (line_start < all.size()) {
      const std::size_t candidate = candidates_.next(all, line_start);
      if (candidate == kNone) break;
      // Skip to the line that holds the candidate, counting the lines passed.
      if (const void* last = ::memrchr(all.data() + line_start, '\n', candidate - line_start)) {
        const char* next_line = static_cast<const char*>(last) + 1;
        const auto next_start = static_cast<std::size_t>(next_line - all.data());
        number += text::count_line_feeds(all.substr(line_start, next_start - line_start));
        line_start = next_start;
      }
      const std::size_t newline = find_byte(all, candidate, '\n');
      const std::size_t end = newline == kNone ? all.size() : newline;
      if (query_.regex.search(all.substr(line_start, end - line_start))) {
        if (!found_match(number, line_start)) return false;
      }
      line_start = end + 1;
      ++number;
    }
    return true;
  }

  // Counts a match on line `number` (starting at `offset` in view_) and
  // queues its group; false when it is the limit-th.
  bool found_match(std::uint64_t number, std::size_t offset) {
    ++state_.match_count;
    if (state_.listing.wants_lines()) {
      show_due(number);
      if (cut_span_ || !state_.listing.wants_text() || groups_.size() >= kMaxWaitingGroups) {
        // Waiting groups all reach past this line, so they overlap: one
        // span holds them all.
        if (cut_span_) {
          cut_span_->second = group_end(number);
        } else {
          cut_span_.emplace(group_start(number), group_end(number));
        }
      } else {
        groups_.push_back(number);
      }
      // The match line is in hand; with no context nothing before it is
      // asked again.
      if (context() == 0) cursor_ = {number, offset};
    }
    if (state_.match_count < query_.limit) return true;
    state_.limit_reached = true;
    return false;
  }

  // Shows the groups that end before line `line`.
  void show_due(std::uint64_t line) {
    while (!groups_.empty() && group_end(groups_.front()) < line) {
      const std::uint64_t match = groups_.front();
      groups_.pop_front();
      show(group_start(match), group_end(match), match);
    }
    if (groups_.empty() && cut_span_ && cut_span_->second < line) {
      show(cut_span_->first, cut_span_->second, 0);
      cut_span_.reset();
    }
  }

  // Shows every group left, the file having `last` lines.
  void show_all(std::uint64_t last) {
    while (!groups_.empty()) {
      const std::uint64_t match = groups_.front();
      groups_.pop_front();
      show(group_start(match), std::min(group_end(match), last), match);
    }
    if (cut_span_) show(cut_span_->first, std::min(cut_span_->second, last), 0);
    cut_span_.reset();
  }

  // Shows lines [from, to], line `match` as the match (0 for none).
  void show(std::uint64_t from, std::uint64_t to, std::uint64_t match) {
    GrepListing& listing = state_.listing;
    while (!kept_.empty() && kept_.front().number < from) kept_.pop_front();
    if (!path_) {
      path_ = json::is_valid_utf8(display_path_) ? std::string(display_path_) : decode_utf8_lossy(display_path_);
    }
    for (std::uint64_t k = from; k <= to && listing.wants_lines(); ++k) {
      if (!kept_.empty() && k >= kept_.front().number && k <= kept_.back().number) {
        const ShownLine& kept = kept_[k - kept_.front().number].line;
        if (match != 0) {
          listing.add(*path_, k, k == match, kept);
        } else {
          listing.note(kept.cut);
        }
        continue;
      }
      // A line read before and not kept was only measured, after the text
      // stopped being wanted, and was not cut.
      if (k <= fetched_) continue;
      const std::optional<std::string_view> line = fetch(k);
      if (!line) return;  // the file got shorter while it was read
      fetched_ = k;
      if (listing.wants_text() && match != 0) {
        ShownLine shown = shown_line(*line);
        listing.add(*path_, k, k == match, shown);
        kept_.push_back({k, std::move(shown)});
      } else {
        listing.note(line_is_cut(*line));
      }
    }
  }

  // Line k (asked in increasing order), as valid UTF-8.
  std::optional<std::string_view> fetch(std::uint64_t k) {
    std::string_view line;
    const std::uint64_t first = window_.first_line();
    // A tail piece holds no whole line: its long line comes from the head,
    // which the second window reads.
    if (k >= first && !window_.is_tail()) {
      if (k >= first + window_.line_count()) return std::nullopt;
      line = line_at(view_, first, cursor_, k);
    } else {
      if (!second_) {
        second_.emplace(fd_, state_.second_window, size_);
        if (!second_->next()) return std::nullopt;
      }
      while (k >= second_->first_line() + second_->line_count()) {
        if (!second_->next()) return std::nullopt;
      }
      if (k < second_->first_line()) return std::nullopt;
      line = line_at(second_->text(), second_->first_line(), second_cursor_, k);
    }
    if (json::is_valid_utf8(line)) return line;
    state_.decoded_line = decode_utf8_lossy(line);
    return state_.decoded_line;
  }

  const GrepQuery& query_;
  CandidateFinder& candidates_;
  SearchState& state_;
  int fd_;
  std::uint64_t size_;
  std::string_view display_path_;
  std::optional<std::string> path_;  // lossy UTF-8, made on the first match
  GrepWindow window_;
  bool long_line_ = false;  // the head of a long line did not match; its tail pieces are searched
  std::string_view view_;  // the window's lines, decoded when they were not valid UTF-8
  LineCursor cursor_;
  std::optional<GrepWindow> second_;
  LineCursor second_cursor_;
  std::deque<std::uint64_t>& groups_;
  std::deque<KeptLine>& kept_;
  // Lines of groups past the listing's text, waiting only for the cut flag.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cut_span_;
  std::uint64_t fetched_ = 0;  // the last line fetched
};

class Searcher {
 public:
  explicit Searcher(const GrepQuery& query)
      : query_(query), candidates_(query.needle, query.regex.required_byte()),
        state_{.window = GrepWindowBuffer(query.window_bytes), .second_window = GrepWindowBuffer(query.window_bytes)} {}

  // Searches one file, `name` in the open folder `folder` (AT_FDCWD: the
  // working folder), unless what opened is refused; false once the limit
  // is reached.
  bool search(int folder, const char* name, std::string_view display_path, const RefusedPaths::Identities& refused) {
    struct stat status {};
    auto fd = open_regular_file_at(folder, name, status);
    if (!fd) return true;
    if (refused.holds_opened(fd->get(), status)) return true;
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    return FileSearch(query_, candidates_, state_, fd->get(), size, display_path).run();
  }

  GrepFound finish() {
    return {.match_count = state_.match_count,
            .limit_reached = state_.limit_reached,
            .lines_cut = state_.listing.lines_cut(),
            .text = state_.listing.take_text()};
  }

 private:
  const GrepQuery& query_;
  CandidateFinder candidates_;
  SearchState state_;
};

}  // namespace

std::optional<std::string> grep_needle(std::string_view pattern, bool literal, bool caseless) {
  if (caseless || pattern.empty()) return std::nullopt;
  if (!literal && pattern.find_first_of("\\^$.[]|()?*+{}") != std::string_view::npos) return std::nullopt;
  return std::string(pattern);
}

Result<GrepFound> grep_search(const GrepQuery& query, const CancellationToken& cancel) {
  Searcher searcher(query);
  WalkScreen screen(refused_or_none(query.refused).identities());
  if (!query.root_is_folder) {
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    searcher.search(AT_FDCWD, query.root.c_str(), query.root.filename().string(), screen.identities());
    return searcher.finish();
  }
  auto walk = build_grep_walker(query.root, query.glob);
  if (!walk) return fail(std::move(walk).error());
  while (auto entry = walk->next()) {
    if (screen.hides(*entry)) continue;
    if (entry->depth == 0 || entry->kind != EntryKind::file) continue;
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    // The name ends the entry's path: it is followed by a NUL.
    if (!searcher.search(entry->folder_fd, entry->name.data(), entry->relative, screen.identities())) break;
  }
  return searcher.finish();
}

}  // namespace zelto::tools
