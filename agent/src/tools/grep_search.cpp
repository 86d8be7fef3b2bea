#include "agent/src/tools/grep_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "agent/src/json/scalar_text.hpp"
#include "agent/src/tools/directory_walk.hpp"
#include "agent/src/tools/search_output.hpp"
#include "agent/src/tools/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

// The whole file into `buffer`; false when it cannot be read.
bool read_file(const char* path, std::string& buffer) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status {};
  std::size_t capacity = 0;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) capacity = static_cast<std::size_t>(status.st_size);
  buffer.resize(capacity + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
    const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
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

class Searcher {
 public:
  Searcher(const GrepQuery& query, GrepFound& found) : query_(query), found_(found) {}

  // Searches one file; false once the limit is reached.
  bool search(const std::string& path, std::string_view display_path) {
    if (!read_file(path.c_str(), buffer_)) return true;
    if (std::memchr(buffer_.data(), '\0', std::min(buffer_.size(), kBinaryProbeBytes)) != nullptr) return true;
    std::string* text = &buffer_;
    if (!json::is_valid_utf8(buffer_)) {
      decoded_ = decode_utf8_lossy(buffer_);
      text = &decoded_;
    }
    if (std::memchr(text->data(), '\r', text->size()) != nullptr) normalize_line_ends(*text);

    const std::size_t first_match = found_.matches.size();
    const std::string_view all = *text;
    std::size_t at = 0;
    std::uint64_t number = 0;
    bool more = true;
    while (at < all.size()) {
      const void* newline = std::memchr(all.data() + at, '\n', all.size() - at);
      const std::size_t end = newline ? static_cast<const char*>(newline) - all.data() : all.size();
      ++number;
      if (query_.regex.search(all.substr(at, end - at))) {
        found_.matches.push_back({found_.files.size(), number});
        if (found_.matches.size() >= query_.limit) {
          found_.limit_reached = true;
          more = false;
          break;
        }
      }
      at = end + 1;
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
  std::string buffer_;   // reused from file to file
  std::string decoded_;
};

}  // namespace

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
  while (auto entry = walk->next()) {
    if (entry->depth == 0 || entry->kind != EntryKind::file) continue;
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    if (!searcher.search(std::string(entry->path), entry->relative)) break;
  }
  return found;
}

}  // namespace zelto::tools
