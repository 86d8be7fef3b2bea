#include "agent/src/tools/command_output.hpp"

#include <unistd.h>

#include <algorithm>

#include "base/src/text/line_feeds.hpp"

namespace zelto::tools {
namespace {

std::string join_omitted(std::string_view head, std::uint64_t omitted, std::string_view tail) {
  std::string out = decode_utf8_lossy(head);
  out += "\n\n[... ";
  out += std::to_string(omitted);
  out += " bytes omitted ...]\n\n";
  out += decode_utf8_lossy(tail);
  return out;
}

// The end of the head part: the start of the character that the boundary
// at kOutputHalf falls in. `head` holds at least kOutputHalf + 1 bytes.
std::size_t head_end(std::string_view head) {
  std::size_t end = kOutputHalf;
  while (end > 0 && is_utf8_continuation(static_cast<unsigned char>(head[end]))) --end;
  return end;
}

// The start of the tail part within the last kOutputHalf bytes.
std::size_t tail_start(std::string_view tail) {
  std::size_t start = 0;
  while (start < tail.size() && is_utf8_continuation(static_cast<unsigned char>(tail[start]))) ++start;
  return start;
}

}  // namespace

CommandOutput::~CommandOutput() {
  if (file_ && !file_named_) ::unlink(file_->path().c_str());
}

bool CommandOutput::cut_is_certain() const {
  const std::uint64_t lines = newlines_ + (raw_bytes_ > 0 && last_byte_ != '\n' ? 1 : 0);
  // The decoded count only grows, so passing the limit now is final.
  return lines > kDefaultMaxLines || decoded_.decoded_bytes() > kDefaultMaxBytes;
}

void CommandOutput::open_full_output() {
  auto file = open_file_();
  if (!file) {
    file_state_ = FileState::failed;
    return;
  }
  file_.emplace(std::move(*file));
  file_state_ = FileState::open;
  // The cut is certain before 51205 bytes, long before the whole output
  // stops being kept.
  write_full_output(whole_);
}

void CommandOutput::write_full_output(std::string_view bytes) {
  if (file_state_ != FileState::open) return;
  if (!file_->write(bytes)) {
    // A file that stops short would mislead: it is dropped and not named.
    ::unlink(file_->path().c_str());
    file_.reset();
    file_state_ = FileState::failed;
  }
}

void CommandOutput::append(std::string_view chunk) {
  if (chunk.empty()) return;
  raw_bytes_ += chunk.size();
  newlines_ += text::count_line_feeds(chunk);
  last_byte_ = chunk.back();
  decoded_.count(chunk);

  if (file_state_ == FileState::open) write_full_output(chunk);

  if (!windowed_) {
    whole_.append(chunk);
    if (file_state_ == FileState::none && cut_is_certain()) open_full_output();
    if (whole_.size() > kWholeOutputLimit) {
      windowed_ = true;
      head_ = whole_.substr(0, kOutputHalf + 1);
      tail_ = std::move(whole_);
      whole_ = std::string();
    }
  } else {
    tail_.append(chunk);
  }
  // The tail keeps between one and two halves, so trimming is amortised.
  if (windowed_ && tail_.size() > 2 * kOutputHalf) tail_.erase(0, tail_.size() - kOutputHalf);
}

std::string_view CommandOutput::tail_window() const {
  const std::string_view kept = windowed_ ? std::string_view(tail_) : std::string_view(whole_);
  return kept.size() > kOutputHalf ? kept.substr(kept.size() - kOutputHalf) : kept;
}

std::string CommandOutput::progress_text() const {
  // The last 512 KiB decode to more than the byte limit, so their cut keeps
  // exactly what the cut of everything keeps.
  return truncate_tail(decode_utf8_lossy(tail_window())).content;
}

CommandOutput::Report CommandOutput::finish() {
  decoded_.finish_count();
  Report report;
  report.cut = truncate_tail(decode_utf8_lossy(tail_window()));
  report.cut.total_lines = newlines_ + (raw_bytes_ > 0 && last_byte_ != '\n' ? 1 : 0);
  report.cut.total_bytes = decoded_.decoded_bytes();

  if (!windowed_) {
    report.structured = {decode_utf8_lossy(whole_), false};
  } else {
    const std::size_t head = head_end(head_);
    const std::string_view window = tail_window();
    const std::size_t tail = tail_start(window);
    const std::uint64_t omitted = (raw_bytes_ - window.size() + tail) - head;
    report.structured = {join_omitted(std::string_view(head_).substr(0, head), omitted, window.substr(tail)), true};
  }

  if (report.cut.truncated) {
    if (file_state_ == FileState::none) open_full_output();  // certain only now
    if (file_state_ == FileState::open) {
      report.full_output_path = file_->path();
      file_named_ = true;
    }
  }
  if (file_ && !file_named_) ::unlink(file_->path().c_str());
  file_.reset();
  return report;
}

}  // namespace zelto::tools
