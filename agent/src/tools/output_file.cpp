/*
 * Creates a fresh log file in the temporary folder and writes command output into it up to a cap.
 * OutputFile::create hands back an object holding the open descriptor and its path; CappedWriter
 * takes that object and passes bytes to write_all while counting them. The write that passes the
 * cap ends the file with a notice, and later writes report success without touching it.
 */
#include "agent/src/tools/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/src/process/environment.hpp"
#include "agent/src/tools/truncate.hpp"

namespace zelto::tools {

std::string temp_folder() {
  auto folder = process::environment_variable("TMPDIR");
  if (!folder || folder->empty()) return "/tmp";
  return *folder;
}

Result<OutputFile> OutputFile::create(std::string_view stem) {
  std::string folder = temp_folder();
  if (folder.back() != '/') folder += '/';
  for (int suffix = 0; suffix < 1000; ++suffix) {
    std::string path = folder;
    path.append(stem);
    if (suffix > 0) {
      path += '-';
      path += std::to_string(suffix);
    }
    path += ".log";
    // O_EXCL turns a taken name into EEXIST, which moves on to the next suffix; any other error
    // ends the search.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      OutputFile file;
      file.fd_.reset(fd);
      file.path_ = std::move(path);
      return file;
    }
    if (errno != EEXIST) return fail(std::strerror(errno));
  }
  return fail(std::strerror(EEXIST));
}

bool OutputFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool CappedWriter::write(std::string_view bytes) {
  if (bytes.empty() || stopped_) return true;
  // written_ stays at or below kCap, so this cannot wrap.
  const std::uint64_t room = kCap - written_;
  if (bytes.size() <= room) {
    written_ += bytes.size();
    return file_.write_all(bytes);
  }
  // Also when the file holds exactly the cap: the next byte stops it.
  stopped_ = true;
  written_ = kCap;
  std::string notice = "\n[Zelto stopped saving this output at ";
  notice += format_size(kCap);
  notice += ".]\n";
  // The notice is written even when this fails; kept carries the failure into the result.
  const bool kept = file_.write_all(bytes.substr(0, static_cast<std::size_t>(room)));
  return file_.write_all(notice) && kept;
}

}  // namespace zelto::tools
