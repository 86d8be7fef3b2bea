// Files in the system's temporary folder that keep the full output of a
// command, and the capped writer that bounds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::tools {

// TMPDIR when set and not empty, else /tmp.
std::string temp_folder();

// A file opened for writing that never existed before this process made it.
class OutputFile {
 public:
  // Creates "{stem}.log" in the temporary folder with mode 0600, refusing
  // to open an existing name or follow a link; on a clash it tries
  // "{stem}-1.log", "{stem}-2.log", and so on.
  static Result<OutputFile> create(std::string_view stem);

  const std::string& path() const { return path_; }

  // Writes every byte, retrying interrupted and partial writes; false on
  // any other failure.
  bool write_all(std::string_view bytes);

 private:
  process::UniqueFd fd_;
  std::string path_;
};

// Writes into an OutputFile up to 64 MiB; the write that passes the cap
// writes what fits and the notice "\n[Zelto stopped saving this output at
// 64.0MB.]\n", and nothing is written after it. The count advances by the
// bytes meant to be written, also when writing them failed.
class CappedWriter {
 public:
  static constexpr std::uint64_t kCap = 67108864;

  explicit CappedWriter(OutputFile file) : file_(std::move(file)) {}

  // False when the file refused a byte: it then stops short.
  bool write(std::string_view bytes);
  const std::string& path() const { return file_.path(); }
  std::uint64_t written() const { return written_; }

 private:
  OutputFile file_;
  std::uint64_t written_ = 0;
  bool stopped_ = false;  // the notice is written
};

}  // namespace zelto::tools
