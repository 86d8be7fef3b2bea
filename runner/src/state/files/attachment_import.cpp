#include "runner/src/state/files/attachment_import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/src/text/white_space.hpp"
#include "agent/src/files/utf8_lossy.hpp"
#include "runner/src/state/data_folder/system_error.hpp"
#include "runner/src/state/files/attachment_ids.hpp"
#include "runner/src/state/files/file_copy.hpp"
#include "runner/src/state/files/file_digest.hpp"
#include "runner/src/state/files/image_size.hpp"
#include "runner/src/state/files/mime_types.hpp"
#include "runner/src/state/files/stored_files.hpp"

namespace zelto::files {
namespace {

constexpr std::size_t compare_chunk_bytes = 1 << 16;
// Fresh ids drawn before a clash with a stored file is taken as a fault of
// the random source rather than chance.
constexpr int max_fresh_id_draws = 8;

std::string attachment_name(const chat::OutgoingFile& file) {
  if (file.name && !text::trim_unicode(*file.name).empty()) return *file.name;
  const std::string last = tools::decode_utf8_lossy(std::filesystem::path(file.path).filename().native());
  return last.empty() ? std::string("file") : last;
}

std::string attachment_mime(const chat::OutgoingFile& file, std::string_view name) {
  if (file.mime && file.mime->find('/') != std::string::npos) return *file.mime;
  return std::string(guess_mime_type(name));
}

// Reads up to `size` bytes, fewer only at the end of the file.
Result<std::size_t> read_fully(int fd, char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, into + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(data_folder::last_system_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Whether the stored file holds exactly the source's bytes (both read from
// their start, at most one byte past the attachment limit), and its first
// bytes for sniffing.
struct StoredCopy {
  std::uint64_t size = 0;
  std::string head;
  std::string sha256;
};
std::optional<StoredCopy> same_stored_bytes(const std::filesystem::path& stored, int source) {
  auto other = open_regular_file_to_copy(stored, LastLink::refuse, [] { return Error("not a file"); });
  if (!other) return std::nullopt;
  const auto ours = std::make_unique<char[]>(compare_chunk_bytes);
  const auto theirs = std::make_unique<char[]>(compare_chunk_bytes);
  StoredCopy copy;
  FileDigest digest;
  for (;;) {
    auto a = read_fully(source, ours.get(), compare_chunk_bytes);
    auto b = read_fully(other->get(), theirs.get(), compare_chunk_bytes);
    if (!a || !b || *a != *b || !std::equal(ours.get(), ours.get() + *a, theirs.get())) return std::nullopt;
    if (*a == 0) {
      copy.sha256 = digest.hex();
      return copy;
    }
    digest.add(std::string_view(ours.get(), *a));
    copy.size += *a;
    if (copy.size > chat::max_attachment_size) return std::nullopt;
    if (copy.head.size() < image_size_head_bytes) {
      copy.head.append(ours.get(), std::min(*a, image_size_head_bytes - copy.head.size()));
    }
  }
}

void apply_pixel_size(chat::Attachment& attachment, const chat::OutgoingFile& file, std::string_view head) {
  if (file.width && file.height) {
    attachment.width = file.width;
    attachment.height = file.height;
    return;
  }
  if (!attachment.mime.starts_with("image/")) return;
  if (const auto size = sniff_image_size(head)) {
    attachment.width = size->width;
    attachment.height = size->height;
  }
}

}  // namespace

std::string not_a_file_text(std::string_view path) { return std::string(path) + " is not a file"; }

std::string larger_than_limit_text(std::string_view path) { return std::string(path) + " is larger than 100 MB"; }

Result<chat::Attachment> import_attachment_file(const std::filesystem::path& home, const chat::OutgoingFile& file) {
  // A NUL would end the path the system sees early, naming another file
  // than the one the request wrote: such a path names no file.
  if (file.path.find('\0') != std::string::npos) return fail(data_folder::system_error(ENOENT));
  const std::filesystem::path source_path(file.path);
  const auto not_a_file = [&] { return Error(not_a_file_text(file.path)); };
  const auto too_large = [&] { return Error(larger_than_limit_text(file.path)); };
  // The early tests read the metadata (links followed), so a FIFO, a device
  // or a huge file is refused before anything is opened or written.
  struct stat status{};
  if (::stat(source_path.c_str(), &status) != 0) return fail(data_folder::last_system_error());
  if (!S_ISREG(status.st_mode)) return fail(not_a_file());
  if (static_cast<std::uint64_t>(status.st_size) > chat::max_attachment_size) return fail(too_large());
  // The path may have changed since: the open checks again.
  const process::UniqueFd source = ZELTO_TRY(open_regular_file_to_copy(source_path, LastLink::follow, not_a_file));

  chat::Attachment attachment;
  attachment.name = attachment_name(file);
  attachment.mime = attachment_mime(file, attachment.name);
  const bool proposed = file.id && is_attachment_id_proposal(*file.id);
  attachment.id = proposed ? *file.id : new_attachment_id();
  if (proposed && stored_file_exists(home, attachment.id)) {
    if (auto same = same_stored_bytes(ZELTO_TRY(stored_file_path(home, attachment.id)), source.get())) {
      attachment.size = same->size;
      attachment.sha256 = std::move(same->sha256);
      apply_pixel_size(attachment, file, same->head);
      return attachment;
    }
    if (::lseek(source.get(), 0, SEEK_SET) != 0) return fail(data_folder::last_system_error());
    attachment.id = new_attachment_id();
  }
  for (int draw = 1; stored_file_exists(home, attachment.id) && draw < max_fresh_id_draws; ++draw) {
    attachment.id = new_attachment_id();
  }

  std::string head;
  FileDigest digest;
  const auto keep_head = [&head, &digest](std::string_view chunk) {
    digest.add(chunk);
    if (head.size() < image_size_head_bytes) head.append(chunk.substr(0, image_size_head_bytes - head.size()));
  };
  std::uint64_t copied = 0;
  ZELTO_TRY_STATUS(write_stored_file_with(home, attachment.id, [&](int target) -> Status {
    copied = ZELTO_TRY(copy_file_bytes(source.get(), target, {chat::max_attachment_size, too_large}, keep_head));
    return ok_status();
  }));
  attachment.size = copied;
  attachment.sha256 = digest.hex();
  apply_pixel_size(attachment, file, head);
  return attachment;
}

}  // namespace zelto::files
