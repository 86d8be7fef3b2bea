/*
 * Reads a file for the model and shapes the result as text or as an image attachment. execute
 * checks the arguments and the path, then hands read_file to run_blocking; read_file sniffs the
 * first bytes and either collects an image or streams text through a ReadLineSelector. The outcome
 * comes back as one FileRead variant, which execute turns into an error, a text result or an image
 * result. Line positions are zero-based inside and one-based in whatever the model sees.
 */
#include "agent/src/tools/read_tool.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <exception>
#include <variant>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/images/image_format.hpp"
#include "base/src/images/image_header.hpp"
#include "base/src/images/image_intake.hpp"
#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/count_argument.hpp"
#include "agent/src/tools/file_tool_support.hpp"
#include "agent/src/tools/read_lines.hpp"
#include "agent/src/files/regular_file.hpp"
#include "agent/src/tools/required_arguments.hpp"
#include "agent/src/tools/truncate.hpp"

namespace zelto::tools {
namespace {

// Cancellation is looked at once per chunk, so this also bounds how much is read after an abort.
constexpr std::size_t kChunkBytes = 1 << 20;
// detect_image_mime looks at no more than this many leading bytes.
constexpr std::size_t kSniffBytes = 18;

struct ReadFailure {
  std::string text;
};
struct Aborted {};
// The host keeps what was opened from bots.
struct Refused {
  std::string text;
};
struct ImageFile {
  std::string bytes;
  std::string_view mime;
};
// An image the intake's header check refused before the rest was read.
struct RefusedImage {
  std::string_view mime;
  std::string reason;
};
struct TextFile {
  ReadLineSelector lines;
  // Reading stopped at kMaxReadScanBytes before the end of the file.
  bool stopped = false;
};
using FileRead = std::variant<ReadFailure, Aborted, Refused, ImageFile, RefusedImage, TextFile>;

// start is a zero-based line index; no limit means up to the end of the file.
struct Selection {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> limit;
};

// Reads into `buffer` after its `used` bytes; 0 at the end of the file.
Result<std::size_t> read_some(int fd, std::vector<char>& buffer, std::size_t used) {
  for (;;) {
    // The buffer must have room after `used`: a request for zero bytes returns 0, which callers
    // take for the end of the file.
    const ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

// The image whose first bytes are `head`: its header and size go through
// the intake's checks before the rest is read, so a refused file costs no
// more than its header.
FileRead read_image(int fd, std::string head, std::string_view mime, const CancellationToken& cancel) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return ReadFailure{system_error_text(errno)};
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  ImageFile image{std::move(head), mime};
  // A read may return fewer bytes than asked for, so this repeats until the header amount is there
  // or the file ends. A smaller image goes on with what it has.
  while (image.bytes.size() < images::kImageHeaderBytes) {
    std::vector<char> more(images::kImageHeaderBytes - image.bytes.size());
    auto n = read_some(fd, more, 0);
    if (!n) return ReadFailure{n.error().message()};
    if (*n == 0) break;
    image.bytes.append(more.data(), *n);
  }
  // fstat can report less than was already read, for instance when the file is growing, so the
  // larger number is the one checked.
  if (auto checked = images::check_image_header(image.bytes, std::max<std::uint64_t>(file_size, image.bytes.size()));
      !checked)
    return RefusedImage{mime, checked.error().message()};
  // Only saves reallocations; the loop below reads to the end of the file whatever size fstat
  // gave.
  if (file_size > image.bytes.size()) image.bytes.reserve(static_cast<std::size_t>(file_size));
  std::vector<char> chunk(kChunkBytes);
  for (;;) {
    if (cancel.is_cancelled()) return Aborted{};
    auto n = read_some(fd, chunk, 0);
    if (!n) return ReadFailure{n.error().message()};
    if (*n == 0) break;
    image.bytes.append(chunk.data(), *n);
    // A file that grows while it is read stops at the limit all the same.
    if (image.bytes.size() > images::kMaxImageFileBytes)
      return RefusedImage{mime, images::check_image_header(image.bytes, image.bytes.size()).error().message()};
  }
  return image;
}

// Sniffs the file and reads it: an image whole, a text line by line through
// read's line model. The signal is looked at between chunks, so a long scan
// stops soon after an abort. What was opened is checked, text or image, so
// a link switched after the path's check leads nowhere refused.
FileRead read_file(const std::filesystem::path& path, Selection selection, const RefusedPaths& refused,
                   std::string_view shown, const CancellationToken& cancel) {
  auto fd = open_regular_file(path);
  if (!fd) return ReadFailure{fd.error().message()};
  if (auto allowed = refused.check_opened(fd->get(), shown, FileAccess::read); !allowed)
    return Refused{allowed.error().message()};
  std::vector<char> buffer(kChunkBytes);
  std::size_t used = 0;
  for (;;) {
    // Short reads are gathered behind each other until there is enough to sniff. A 5-byte file
    // leaves the loop with used at 5.
    auto n = read_some(fd->get(), buffer, used);
    if (!n) return ReadFailure{n.error().message()};
    used += *n;
    if (*n == 0 || used >= kSniffBytes) break;
  }
  const std::string_view head(buffer.data(), used);
  // The descriptor already stands past these bytes, so they are handed over as the start of the
  // image.
  if (auto mime = images::detect_image_mime(head)) return read_image(fd->get(), std::string(head), *mime, cancel);
  // The two extra bytes are what head_cut needs to decide the cut as the whole text would.
  TextFile text{ReadLineSelector(selection.start, selection.limit, kDefaultMaxBytes + 2)};
  // head is a view into buffer, so it must be fed before the loop below overwrites that memory.
  text.lines.feed(head);
  std::uint64_t scanned = head.size();
  for (;;) {
    if (cancel.is_cancelled()) return Aborted{};
    if (scanned >= kMaxReadScanBytes) {
      // One byte past the bound tells a file of exactly that size from a longer one. A failed
      // probe counts as stopped too, since the end was not seen.
      std::vector<char> probe(1);
      auto more = read_some(fd->get(), probe, 0);
      text.stopped = !more || *more > 0;
      break;
    }
    // The last chunk before the bound is read into the buffer's tail.
    const std::size_t from =
        buffer.size() - static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), kMaxReadScanBytes - scanned));
    // With 100 bytes left before the bound, from is 1048576 - 100 = 1048476, so at most 100 bytes
    // are asked for. The check above leaves at least one byte to ask for, so 0 here means the end
    // of the file.
    auto n = read_some(fd->get(), buffer, from);
    if (!n) return ReadFailure{n.error().message()};
    if (*n == 0) break;
    scanned += *n;
    text.lines.feed(std::string_view(buffer.data() + from, *n));
  }
  // Needed after an early stop as well: the line the bound cut through is closed and counted like
  // a last line.
  text.lines.finish();
  if (cancel.is_cancelled()) return Aborted{};
  return text;
}

// Picks the text and the closing hint for a finished read. A cut by the output limits is reported
// ahead of the caller's own limit, because its hint must name the first line that was not shown.
agent::ToolOutput text_result(const ReadLineSelector& lines, Selection selection, std::optional<std::uint64_t> offset,
                              std::string_view path, bool stopped) {
  // At least 1, even for an empty file, so a read from the first line cannot fail the range checks
  // below.
  const std::uint64_t total = lines.total_lines();
  // After an early stop, total covers the scanned part alone, so the message must not call it the
  // length of the file.
  if (selection.start >= total && stopped)
    return fail(fmt::format(kBeyondReadScanText, offset.value_or(1), total));
  if (selection.start >= total)
    return fail(fmt::format("Offset {} is beyond end of file ({} lines total)", offset.value_or(1), total));
  const TruncationResult cut = lines.head_cut();
  const std::uint64_t first = selection.start + 1;
  // With start 100 and 50 lines shown, first is 101, last is 150 and the hint continues at offset
  // 151.
  const std::uint64_t last = selection.start + cut.output_lines;
  std::string text;
  // No whole line fits here, so a larger offset would skip the line; the text gives a shell
  // command for its beginning instead.
  if (cut.first_line_exceeds_limit) {
    text = fmt::format("[Line {} is {}, exceeds {} limit. Use bash: {}]", first, format_size(lines.first_line_bytes()),
                       format_size(kDefaultMaxBytes), long_line_command(first, path));
  } else if (cut.truncated && cut.truncated_by == TruncatedBy::Bytes) {
    text = fmt::format("{}\n\n[Showing lines {}-{} of {} ({} limit). Use offset={} to continue.]", cut.content, first,
                       last, total, format_size(kDefaultMaxBytes), last + 1);
  } else if (cut.truncated) {
    text = fmt::format("{}\n\n[Showing lines {}-{} of {}. Use offset={} to continue.]", cut.content, first, last,
                       total, last + 1);
  } else if (selection.limit && selection.start + lines.selected_lines() < total) {
    // next is the zero-based index of the first line left out. Start 10 and limit 5 in a file of
    // 20 lines give 15: 5 more lines, continue at offset 16.
    const std::uint64_t next = selection.start + lines.selected_lines();
    text = fmt::format("{}\n\n[{} more lines in file. Use offset={} to continue.]", cut.content, total - next,
                       next + 1);
  } else {
    text = cut.content;
  }
  if (stopped) text += kReadScanStoppedNote;
  agent::ToolResult result = agent::tool_result_from_string(std::move(text));
  // Details are attached to cut output alone; a selection ended by the caller's limit gets just
  // the hint.
  if (cut.truncated) {
    json::Object details;
    details.set("max_lines", kDefaultMaxLines);
    details.set("truncation", truncation_to_json(cut));
    result.details = json::Value(std::move(details));
  }
  return result;
}

// Returned as an ordinary result rather than a failure, so the model reads why the image is
// missing.
agent::ToolOutput refused_image_result(std::string_view mime, std::string_view reason) {
  return agent::tool_result_from_string(fmt::format("Read image file [{}]: {}, so it is not attached.", mime, reason));
}

// Takes the image by value so that its bytes can be moved into the work handed to run_blocking
// instead of copied.
Task<agent::ToolOutput> image_result(ImageFile image) {
  const std::string_view sniffed = image.mime;
  // A starting value for the Result; it is replaced once the intake returns.
  Result<images::Base64Image> prepared = fail("the image intake did not run");
  // Named before the co_await: g++ 12 mishandles temporaries inside one.
  auto intake = [bytes = std::move(image.bytes)] { return images::prepare_image_base64(bytes); };
  try {
    prepared = co_await run_blocking(std::move(intake));
  } catch (const std::exception& error) {
    co_return fail(error.what());
  }
  // Without a prepared image, the sniffed type is the one there is to name. On success the text
  // and the attachment both use the type the intake reports.
  if (!prepared) co_return refused_image_result(sniffed, prepared.error().message());
  std::string text = fmt::format("Read image file [{}]", prepared->mime);
  if (prepared->note) {
    text += '\n';
    text += *prepared->note;
  }
  agent::ToolResult result = agent::tool_result_from_string(std::move(text));
  // Appended after the text, so the type and any note come before the picture.
  result.content.push_back(agent::ImagePart{agent::SharedText(prepared->data), agent::SharedText(prepared->mime)});
  co_return result;
}

// Characters that can stand unquoted in a shell word. "~" is not among them, so a tilde anywhere
// but in a leading "~/" gets the path quoted.
bool is_plain_shell_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string long_line_command(std::uint64_t line, std::string_view path) {
  std::string quoted;
  std::string_view rest = path;
  if (rest.starts_with("~/")) {
    quoted = "~/";
    rest.remove_prefix(2);
  }
  bool plain = true;
  for (char c : rest) plain = plain && is_plain_shell_word_char(c);
  if (plain) {
    quoted.append(rest);
  } else {
    quoted += '\'';
    for (char c : rest) {
      // A single quote cannot appear inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: it's becomes 'it'\''s'.
      if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    quoted += '\'';
  }
  return fmt::format("sed -n '{}p' {} | head -c {}", line, quoted, kDefaultMaxBytes);
}

// Just path is required; execute supplies the meaning of a missing offset or limit.
json::Value ReadTool::parameters() const {
  json::Object path{{"type", "string"}, {"description", "Path to the file to read (relative or absolute)"}};
  json::Object offset{{"type", "number"}, {"description", "Line number to start reading from (1-indexed)"}};
  json::Object limit{{"type", "number"}, {"description", "Maximum number of lines to read"}};
  json::Object properties{{"path", std::move(path)}, {"offset", std::move(offset)}, {"limit", std::move(limit)}};
  return json::Object{{"type", "object"}, {"properties", std::move(properties)}, {"required", json::Array{"path"}}};
}

Task<agent::ToolOutput> ReadTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                          agent::OnToolUpdate) const {
  if (working_dir_.empty()) co_return fail(std::string(agent::kNoWorkingFolder));
  const json::Value* path_argument = arguments.find("path");
  if (path_argument == nullptr || !path_argument->is_string()) co_return fail(std::string(kPathRequired));
  const std::string path = path_argument->as_string();
  const std::optional<std::uint64_t> offset = count_member(arguments, "offset");
  Selection selection;
  // Offset 101 becomes index 100; a missing offset and 0 both start at the first line.
  selection.start = offset && *offset >= 1 ? *offset - 1 : 0;
  selection.limit = count_member(arguments, "limit");

  const std::filesystem::path resolved = agent::resolve_tool_path(path, working_dir_);
  // Turns a refused path away before it is opened. read_file checks again on the open descriptor,
  // since the path may lead elsewhere by then.
  ZELTO_CO_TRY_STATUS(co_await check_refused_path(refused_, resolved, path));
  FileRead read = ReadFailure{};
  // path is captured by reference, so the lambda must not outlive this coroutine's frame; the
  // other captures are copies.
  auto reading = [resolved, selection, cancel, &path, refused = refused_] {
    return read_file(resolved, selection, refused_or_none(refused), path, cancel);
  };
  try {
    // An exception thrown by the reading ends as a tool error instead of leaving the coroutine.
    read = co_await run_blocking(std::move(reading));
  } catch (const std::exception& error) {
    co_return fail(error.what());
  }
  // Failures and refusals are looked at before cancellation, so they keep their own message even
  // when the call was cancelled too.
  if (auto* failure = std::get_if<ReadFailure>(&read))
    co_return fail(fmt::format("Cannot read {}: {}", path, failure->text));
  if (auto* refused = std::get_if<Refused>(&read)) co_return fail(std::move(refused->text));
  // A cancel that arrives after the reading finished still drops what was read.
  if (std::holds_alternative<Aborted>(read) || cancel.is_cancelled()) co_return fail(std::string(kOperationAborted));
  if (auto* image = std::get_if<ImageFile>(&read)) co_return co_await image_result(std::move(*image));
  if (auto* refused = std::get_if<RefusedImage>(&read)) co_return refused_image_result(refused->mime, refused->reason);
  // Every other alternative has returned by now; a new one added to FileRead needs its own branch
  // above, or std::get throws here.
  const TextFile& text = std::get<TextFile>(read);
  co_return text_result(text.lines, selection, offset, path, text.stopped);
}

}  // namespace zelto::tools
