#include "base/src/sse/sse_reader.hpp"

#include <cstring>

#include "base/src/json/scalar_text.hpp"

namespace zelto::sse {
namespace {

enum class Match { yes, no, undecided };

// Whether `pattern` starts at `at`, as far as the bytes go.
Match match_at(std::string_view buffer, std::size_t at, std::string_view pattern) {
  const std::size_t available = std::min(pattern.size(), buffer.size() - at);
  if (buffer.compare(at, available, pattern.substr(0, available)) != 0) return Match::no;
  return available == pattern.size() ? Match::yes : Match::undecided;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> SseReader::find_block_end() {
  const std::string_view bytes(buffer_);
  std::size_t at = std::max(scanned_, start_);
  const char* data = bytes.data();
  std::size_t next_lf = at;  // the first LF at or after `at`, once looked for
  bool lf_known = false;
  while (at < bytes.size()) {
    // Only CR and LF can begin a separator.
    if (!lf_known || next_lf < at) {
      const void* lf = std::memchr(data + at, '\n', bytes.size() - at);
      next_lf = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : bytes.size();
      lf_known = true;
    }
    const void* cr = std::memchr(data + at, '\r', next_lf - at);
    at = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : next_lf;
    if (at == bytes.size()) break;
    const bool is_cr = data[at] == '\r';
    const Match match = is_cr ? match_at(bytes, at, "\r\n\r\n") : match_at(bytes, at, "\n\n");
    if (match == Match::yes) {
      scanned_ = at;
      return std::pair{at, is_cr ? std::size_t{4} : std::size_t{2}};
    }
    if (match == Match::undecided) {
      scanned_ = at;
      return std::nullopt;
    }
    ++at;
  }
  scanned_ = bytes.size();
  return std::nullopt;
}

std::vector<SseEvent> SseReader::push(std::string_view chunk) {
  std::vector<SseEvent> events;
  if (overflowed_) return events;
  buffer_.append(chunk);
  while (auto end = find_block_end()) {
    if (end->first - start_ > kMaxEventBytes) break;
    const std::string_view block(buffer_.data() + start_, end->first - start_);
    if (auto event = parse_sse_block(block)) events.push_back(std::move(*event));
    start_ = end->first + end->second;
    scanned_ = start_;
  }
  // What is left is the start of one block: past the limit, it can only
  // end as a block that is too large.
  if (buffer_.size() - start_ > kMaxEventBytes) {
    overflowed_ = true;
    buffer_ = std::string();
    start_ = scanned_ = 0;
    return events;
  }
  // Consumed bytes leave once per chunk, so a chunk of many small events
  // moves the rest of the buffer once, not once per event.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scanned_ = 0;
  } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  return events;
}

std::optional<SseEvent> parse_sse_block(std::string_view raw) {
  std::string repaired;
  std::string_view block = raw;
  if (!json::is_valid_utf8(raw)) {
    json::append_repaired_utf8(repaired, raw);
    block = repaired;
  }
  SseEvent event;
  bool has_data = false;
  while (!block.empty()) {
    const auto lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    block = lf == std::string_view::npos ? std::string_view() : block.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ':') continue;
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
      value = line.substr(colon + 1);
      if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (name == "data") {
      if (has_data) event.data += '\n';
      event.data.append(value);
      has_data = true;
    } else if (name == "event") {
      event.event = std::string(value);
    }
  }
  if (!has_data && !event.event) return std::nullopt;
  return event;
}

}  // namespace zelto::sse
