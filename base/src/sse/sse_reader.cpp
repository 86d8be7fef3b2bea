#include "base/src/sse/sse_reader.hpp"

#include <cstring>

#include "base/src/json/scalar_text.hpp"

namespace zelto::sse {
namespace {

enum class Match { yes, no, undecided };

// Whether `pattern` starts at `at`, as far as the bytes go. Compared byte by
// byte: the patterns are two or four bytes long.
Match match_at(std::string_view buffer, std::size_t at, std::string_view pattern) {
  const std::size_t available = std::min(pattern.size(), buffer.size() - at);
  for (std::size_t i = 0; i < available; ++i)
    if (buffer[at + i] != pattern[i]) return Match::no;
  return available == pattern.size() ? Match::yes : Match::undecided;
}

struct SeenFields {
  bool data = false;
  bool name = false;
  bool resume = false;  // an id or a retry, read only when asked for
};

std::optional<std::uint64_t> retry_value(std::string_view value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

// Applies one line of a block (without its LF) to `event`.
void apply_line(std::string_view line, SseEvent& event, SeenFields& seen, bool all_fields) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == ':') return;
  std::string_view name;
  std::string_view value;
  // Nearly every line is a data line: it needs no search for its colon.
  if (line.size() >= 5 && std::memcmp(line.data(), "data:", 5) == 0) {
    name = line.substr(0, 4);
    value = line.substr(5);
  } else {
    const auto colon = line.find(':');
    name = line.substr(0, colon);
    if (colon != std::string_view::npos) value = line.substr(colon + 1);
  }
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "data") {
    if (seen.data) event.data += '\n';
    event.data.append(value);
    seen.data = true;
  } else if (name == "event") {
    if (event.event) {
      event.event->assign(value);
    } else {
      event.event.emplace(value);
    }
    seen.name = true;
  } else if (all_fields && name == "id" && value.find('\0') == std::string_view::npos) {
    event.id.emplace(value);
    seen.resume = true;
  } else if (all_fields && name == "retry") {
    if (auto retry = retry_value(value)) {
      event.retry = retry;
      seen.resume = true;
    }
  }
}

// parse_valid_sse_block, told whether the block may hold more than one line.
bool parse_block(std::string_view block, SseEvent& event, bool several_lines, bool all_fields) {
  event.data.clear();
  event.id.reset();
  event.retry.reset();
  SeenFields seen;
  if (!several_lines) {
    apply_line(block, event, seen, all_fields);
  } else {
    while (!block.empty()) {
      const auto lf = block.find('\n');
      apply_line(block.substr(0, lf), event, seen, all_fields);
      block = lf == std::string_view::npos ? std::string_view() : block.substr(lf + 1);
    }
  }
  if (!seen.name) event.event.reset();
  return seen.data || seen.name || seen.resume;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> SseReader::find_block_end() {
  const std::string_view bytes(buffer_);
  std::size_t at = std::max(scanned_, start_);
  const char* data = bytes.data();
  std::size_t next_lf = at;  // the first LF at or after `at`, once looked for
  bool lf_known = false;
  while (at < bytes.size()) {
    // Only CR and LF can begin a separator; a buffer without CR is never
    // searched for one.
    if (!lf_known || next_lf < at) {
      const void* lf = std::memchr(data + at, '\n', bytes.size() - at);
      next_lf = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : bytes.size();
      lf_known = true;
    }
    const void* cr = may_hold_cr_ ? std::memchr(data + at, '\r', next_lf - at) : nullptr;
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
    if (!is_cr) block_has_lf_ = true;
    ++at;
  }
  scanned_ = bytes.size();
  return std::nullopt;
}

std::span<const SseEvent> SseReader::push(std::string_view chunk) {
  ready_ = 0;
  found_.clear();
  if (overflowed_) return {};
  buffer_.append(chunk);
  if (!may_hold_cr_) may_hold_cr_ = std::memchr(chunk.data(), '\r', chunk.size()) != nullptr;
  while (auto end = find_block_end()) {
    if (end->first - start_ > max_event_bytes_) break;
    found_.push_back({start_, end->first, block_has_lf_});
    block_has_lf_ = false;
    start_ = end->first + end->second;
    scanned_ = start_;
  }
  parse_found_blocks();
  // What is left is the start of one block: past the limit, it can only
  // end as a block that is too large.
  if (buffer_.size() - start_ > max_event_bytes_) {
    overflowed_ = true;
    buffer_ = std::string();
    start_ = scanned_ = 0;
    block_has_lf_ = false;
  } else if (start_ == buffer_.size()) {
    // Consumed bytes leave once per chunk, so a chunk of many small events
    // moves the rest of the buffer once, not once per event.
    buffer_.clear();
    start_ = scanned_ = 0;
    may_hold_cr_ = false;
  } else if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  return {events_.data(), ready_};
}

void SseReader::parse_found_blocks() {
  // A slot that held a large event gives its storage back once the event
  // is out, rather than keep it for the life of the stream.
  constexpr std::size_t kKeptCapacity = 64 * 1024;
  if (holds_large_) {
    for (SseEvent& slot : events_) {
      if (slot.data.capacity() > kKeptCapacity) slot.data = std::string();
    }
    if (repaired_.capacity() > kKeptCapacity) repaired_ = std::string();
    holds_large_ = false;
  }
  if (found_.empty()) return;
  // One check covers every block of the chunk; separators are ASCII, so
  // the blocks are valid exactly when the span that holds them is.
  const std::string_view span(buffer_.data() + found_.front().begin, found_.back().end - found_.front().begin);
  const bool all_valid = json::is_valid_utf8(span);
  for (const FoundBlock& found : found_) {
    std::string_view block(buffer_.data() + found.begin, found.end - found.begin);
    if (!all_valid && !json::is_valid_utf8(block)) {
      repaired_.clear();
      json::append_repaired_utf8(repaired_, block);
      block = repaired_;
    }
    if (ready_ == events_.size()) events_.emplace_back();
    if (block.size() > kKeptCapacity) holds_large_ = true;
    // Repairs change no line feed, so the count of lines still holds.
    if (parse_block(block, events_[ready_], found.several_lines, all_fields_)) ++ready_;
  }
}

std::optional<SseEvent> parse_sse_block(std::string_view raw) {
  std::string repaired;
  std::string_view block = raw;
  if (!json::is_valid_utf8(raw)) {
    json::append_repaired_utf8(repaired, raw);
    block = repaired;
  }
  SseEvent event;
  if (!parse_valid_sse_block(block, event)) return std::nullopt;
  return event;
}

bool parse_valid_sse_block(std::string_view block, SseEvent& event) { return parse_block(block, event, true, false); }

}  // namespace zelto::sse
