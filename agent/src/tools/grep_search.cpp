#include "agent/src/tools/grep_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/src/json/scalar_text.hpp"
#include "agent/src/files/directory_walk.hpp"
#include "agent/src/files/regular_file.hpp"
#include "agent/src/tools/search_output.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

// The whole file into `buffer`, which keeps its capacity from file to file
// (so no file costs a fresh allocation); false when it cannot be read or is
// no regular file (a FIFO or a device could block or never end).
bool read_file(const std::string& path, std::string& buffer) {
  auto fd = open_regular_file(path);
  if (!fd) return false;
  struct stat status {};
  const std::size_t expected =
      ::fstat(fd->get(), &status) == 0 && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  // One byte more than expected shows the end in one read; the capacity
  // stays, so only the bytes of this file are touched.
  buffer.resize(expected + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t got = ::read(fd->get(), buffer.data() + size, buffer.size() - size);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size += static_cast<std::size_t>(got);
  }
  buffer.resize(size);
  return true;
}

// "\r\n" and then every other "\r" become "\n", in one pass.
void normalize_line_ends(std::string& text) {
  std::size_t out = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\r') {
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
      text[out++] = '\n';
    } else {
      text[out++] = c;
    }
  }
  text.resize(out);
}

std::vector<std::size_t> line_ends_of(std::string_view text) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  while (at < text.size()) {
    const void* newline = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t end = newline ? static_cast<const char*>(newline) - text.data() : text.size();
    ends.push_back(end);
    at = end + 1;
  }
  return ends;
}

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
      : needle_(needle), bytes_(needle ? std::nullopt : bytes) {}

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
  void start() { next_byte_ = next_other_ = 0; }

  // The first candidate at or after `from` (kNone when there is none); `from`
  // never goes back within one text.
  std::size_t next(std::string_view text, std::size_t from) {
    if (needle_) {
      const void* at = ::memmem(text.data() + from, text.size() - from, needle_->data(), needle_->size());
      return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : kNone;
    }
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
  std::optional<Regex::RequiredByte> bytes_;
  // Where each byte is next found; kNone once it is not found again. Stale
  // (below the asked place) until it is asked.
  std::size_t next_byte_ = 0;
  std::size_t next_other_ = 0;
};

class Searcher {
 public:
  Searcher(const GrepQuery& query, GrepFound& found)
      : query_(query), found_(found), candidates_(query.needle, query.regex.required_byte()) {}

  // Searches one file; false once the limit is reached.
  bool search(const std::string& path, std::string_view display_path) {
    if (!read_file(path, buffer_)) return true;
    // Most files of a search hold no candidate at all; they are dropped
    // before the binary probe and the UTF-8 check look at them.
    if (candidates_.works_on_raw_bytes()) {
      candidates_.start();
      if (candidates_.next(buffer_, 0) == kNone) return true;
    }
    if (std::memchr(buffer_.data(), '\0', std::min(buffer_.size(), kBinaryProbeBytes)) != nullptr) return true;
    std::string* text = &buffer_;
    if (!json::is_valid_utf8(buffer_)) {
      decoded_ = decode_utf8_lossy(buffer_);
      text = &decoded_;
    }
    if (std::memchr(text->data(), '\r', text->size()) != nullptr) normalize_line_ends(*text);

    const std::size_t first_match = found_.matches.size();
    const std::string_view all = *text;
    candidates_.start();
    std::size_t line_start = 0;
    std::uint64_t number = 1;  // of the line at line_start
    bool more = true;
    while (line_start < all.size()) {
      const std::size_t candidate = candidates_.next(all, line_start);
      if (candidate == kNone) break;
      // Skip to the line that holds the candidate, counting the lines passed.
      if (const void* last = ::memrchr(all.data() + line_start, '\n', candidate - line_start)) {
        const char* next_line = static_cast<const char*>(last) + 1;
        number += static_cast<std::uint64_t>(std::count(all.data() + line_start, next_line, '\n'));
        line_start = static_cast<std::size_t>(next_line - all.data());
      }
      const std::size_t newline = all.find('\n', candidate);
      const std::size_t end = newline == kNone ? all.size() : newline;
      if (query_.regex.search(all.substr(line_start, end - line_start))) {
        found_.matches.push_back({found_.files.size(), number});
        if (found_.matches.size() >= query_.limit) {
          found_.limit_reached = true;
          more = false;
          break;
        }
      }
      line_start = end + 1;
      ++number;
    }
    if (found_.matches.size() > first_match) {
      SearchedFile file;
      file.display_path = json::is_valid_utf8(display_path) ? std::string(display_path) : decode_utf8_lossy(display_path);
      file.line_ends = line_ends_of(all);
      file.text = std::move(*text);
      found_.files.push_back(std::move(file));
    }
    return more;
  }

 private:
  const GrepQuery& query_;
  GrepFound& found_;
  CandidateFinder candidates_;
  std::string buffer_;  // reused from file to file
  std::string decoded_;
};

}  // namespace

std::optional<std::string> grep_needle(std::string_view pattern, bool literal, bool caseless) {
  if (caseless || pattern.empty()) return std::nullopt;
  if (!literal && pattern.find_first_of("\\^$.[]|()?*+{}") != std::string_view::npos) return std::nullopt;
  return std::string(pattern);
}

std::string_view SearchedFile::line(std::size_t k) const {
  const std::size_t start = k == 1 ? 0 : line_ends[k - 2] + 1;
  return std::string_view(text).substr(start, line_ends[k - 1] - start);
}

Result<GrepFound> grep_search(const GrepQuery& query, const CancellationToken& cancel) {
  GrepFound found;
  Searcher searcher(query, found);
  if (!query.root_is_folder) {
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    searcher.search(query.root.string(), query.root.filename().string());
    return found;
  }
  auto walk = build_grep_walker(query.root, query.glob);
  if (!walk) return fail(std::move(walk).error());
  const RefusedPaths::Identities refused = refused_or_none(query.refused).identities();
  while (auto entry = walk->next()) {
    if (entry->depth == 0 || entry->kind != EntryKind::file) continue;
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    if (refused.holds(entry->path)) continue;
    if (!searcher.search(std::string(entry->path), entry->relative)) break;
  }
  return found;
}

}  // namespace zelto::tools
