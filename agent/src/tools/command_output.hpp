// The output of a one-shot command, kept in bounded memory.
//
// The texts a command's result needs are the tail cut of the whole output
// (at most 2000 lines or 51200 bytes), its line and byte counts, and the
// whole output up to 1 MiB, or its first and last 512 KiB beyond that. So
// the first 1 MiB is kept whole; past it, a 512 KiB head and a rolling
// 512 KiB tail, plus running counts. The raw bytes go to the full-output
// file from the moment the cut is certain, through the 64 MiB cap. Every text comes out exactly as
// cutting the whole buffer would give it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "agent/src/tools/output_file.hpp"
#include "agent/src/tools/truncate.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {

// The whole output decoded with replacement up to 1 MiB; above, the first
// 512 KiB (moved back to the start of the character the boundary falls in)
// and the last 512 KiB (moved forward to the next character start), joined
// by "\n\n[... {n} bytes omitted ...]\n\n".
struct OmittedMiddle {
  std::string text;
  bool truncated = false;  // bytes were left out
};

inline constexpr std::size_t kWholeOutputLimit = 1048576;
inline constexpr std::size_t kOutputHalf = 524288;

class CommandOutput {
 public:
  using OpenFile = std::function<Result<OutputFile>()>;

  // `open_file` makes the full-output file when the cut is certain.
  explicit CommandOutput(OpenFile open_file) : open_file_(std::move(open_file)) {}
  // A full-output file that no report named is removed.
  ~CommandOutput();
  CommandOutput(const CommandOutput&) = delete;
  CommandOutput& operator=(const CommandOutput&) = delete;

  void append(std::string_view chunk);

  std::uint64_t raw_bytes() const { return raw_bytes_; }

  // The tail cut of the output so far (the text of a progress update).
  std::string progress_text() const;

  struct Report {
    TruncationResult cut;  // of the whole output, decoded with replacement
    OmittedMiddle structured;
    // The full-output file, when the cut left something out and the file
    // was written whole (or to its cap, with its notice).
    std::optional<std::string> full_output_path;
  };
  // Ends the output; call once, after the last append.
  Report finish();

 private:
  bool cut_is_certain() const;
  void open_full_output();
  void write_full_output(std::string_view bytes);
  std::string_view tail_window() const;

  OpenFile open_file_;
  std::uint64_t raw_bytes_ = 0;
  std::uint64_t newlines_ = 0;
  char last_byte_ = 0;
  Utf8LossyDecoder decoded_;  // counts only

  bool windowed_ = false;
  std::string whole_;  // every byte, until windowed_
  std::string head_;   // the first kOutputHalf + 1 bytes, once windowed_
  std::string tail_;   // the last kOutputHalf bytes or more, once windowed_

  enum class FileState { none, open, failed } file_state_ = FileState::none;
  std::optional<CappedWriter> file_;
  bool file_named_ = false;
};

}  // namespace zelto::tools
