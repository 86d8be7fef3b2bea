/*
 * Turns start requests, exit reports and integers into flat byte strings and back, and carries
 * them over a stream socket as frames: four bytes of kind, four of payload size, then the payload.
 * The encoders append fields in a fixed order with no names or tags, and the decoders take them in
 * the same order through a Cursor, so both halves must change together. write_frame sends; the
 * other side reads either with read_frame, which blocks for one frame, or with a FrameReader,
 * which keeps unfinished bytes between calls.
 */
#include "base/src/process/keeper_protocol.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/src/process/passed_descriptors.hpp"

namespace zelto::process {
namespace {

// Copies the value in the machine's own byte order, so the bytes only suit a reader of the same
// byte order.
void put_u32(std::string& out, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, sizeof bytes);
  out.append(bytes, sizeof bytes);
}

void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// The count comes first, then each item with its own length: {"ab", "c"} becomes 2, 2, "ab", 1,
// "c", which is 15 bytes.
void put_list(std::string& out, const std::vector<std::string>& list) {
  put_u32(out, static_cast<std::uint32_t>(list.size()));
  for (const std::string& item : list) put_text(out, item);
}

// Reads back what the put_ functions wrote; any shortfall fails the whole
// reading.
class Cursor {
 public:
  // Holds only a view, so the bytes must outlive the cursor.
  explicit Cursor(std::string_view bytes) : rest_(bytes) {}

  bool u32(std::uint32_t& value) {
    if (rest_.size() < sizeof value) return false;
    std::memcpy(&value, rest_.data(), sizeof value);
    rest_.remove_prefix(sizeof value);
    return true;
  }
  bool text(std::string& value) {
    std::uint32_t size = 0;
    if (!u32(size) || rest_.size() < size) return false;
    value.assign(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return true;
  }
  bool list(std::vector<std::string>& values) {
    std::uint32_t count = 0;
    // Each item takes at least its four length bytes.
    if (!u32(count) || count > rest_.size() / 4) return false;
    // The count was checked first, so a broken one cannot cause a huge allocation: with 40 bytes
    // left, a count above 10 has already failed.
    values.resize(count);
    for (std::string& value : values) {
      if (!text(value)) return false;
    }
    return true;
  }
  // Decoders ask this last, so a payload with bytes left over is refused just like one cut short.
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

std::string header(FrameKind kind, std::size_t size) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(kind));
  put_u32(out, static_cast<std::uint32_t>(size));
  return out;
}

void put_confinement(std::string& out, const std::optional<Confinement>& confinement) {
  put_u32(out, confinement ? 1 : 0);
  if (!confinement) return;
  // The folder has a flag besides its text, so a folder set to an empty string stays distinct from
  // none. The text is written either way, which keeps the layout fixed.
  put_u32(out, confinement->writable_folder ? 1 : 0);
  put_text(out, confinement->writable_folder.value_or(""));
  put_list(out, confinement->hidden_folders);
  put_list(out, confinement->shown_folders);
  put_list(out, confinement->hidden_files);
}

// An absent confinement succeeds and leaves `read` as it was; a failure leaves it untouched too,
// since it is assigned only once every field has been read.
bool read_confinement(Cursor& in, std::optional<Confinement>& read) {
  std::uint32_t present = 0;
  if (!in.u32(present) || present > 1) return false;
  if (present == 0) return true;
  Confinement confinement;
  std::uint32_t writable = 0;
  std::string writable_folder;
  if (!in.u32(writable) || writable > 1 || !in.text(writable_folder) || !in.list(confinement.hidden_folders) ||
      !in.list(confinement.shown_folders) || !in.list(confinement.hidden_files))
    return false;
  if (writable == 1) confinement.writable_folder = std::move(writable_folder);
  read = std::move(confinement);
  return true;
}

void put_optional_list(std::string& out, const std::optional<std::vector<std::string>>& list) {
  put_u32(out, list ? 1 : 0);
  if (list) put_list(out, *list);
}

bool read_optional_list(Cursor& in, std::optional<std::vector<std::string>>& read) {
  std::uint32_t present = 0;
  if (!in.u32(present) || present > 1) return false;
  if (present == 0) return true;
  // Set before the items are read, so a failure can leave a partial list here; decode_start then
  // drops the whole request.
  read.emplace();
  return in.list(*read);
}

// The range must follow FrameKind: a kind added there but not here would make both readers refuse
// its frames.
bool known_kind(std::uint32_t kind) { return kind >= 1 && kind <= 4; }

}  // namespace

// The order differs from that of the members in StartRequest; what counts is that decode_start
// reads in this one.
std::string encode_start(const StartRequest& request) {
  std::string out;
  put_text(out, request.program);
  put_list(out, request.args);
  put_list(out, request.environment);
  put_text(out, request.working_dir);
  put_text(out, request.descriptor_3);
  put_u32(out, request.terminal ? 1 : 0);
  put_confinement(out, request.confinement);
  put_confinement(out, request.mounts_for_bubblewrap);
  put_optional_list(out, request.read_rules_late);
  return out;
}

std::optional<StartRequest> decode_start(std::string_view payload) {
  Cursor in(payload);
  StartRequest request;
  std::uint32_t terminal = 0;
  // The operands run left to right and stop at the first failure, so their order is the wire
  // order.
  if (!in.text(request.program) || !in.list(request.args) || !in.list(request.environment) ||
      !in.text(request.working_dir) || !in.text(request.descriptor_3) || !in.u32(terminal) || terminal > 1 ||
      !read_confinement(in, request.confinement) || !read_confinement(in, request.mounts_for_bubblewrap) ||
      !read_optional_list(in, request.read_rules_late) || !in.done())
    return std::nullopt;
  request.terminal = terminal == 1;
  return request;
}

std::string encode_exit(ExitReport report) {
  std::string out;
  put_u32(out, report.signaled ? 1 : 0);
  // Negative values survive the trip: -1 travels as 0xFFFFFFFF and decode_exit casts it back to
  // -1.
  put_u32(out, static_cast<std::uint32_t>(report.value));
  return out;
}

std::optional<ExitReport> decode_exit(std::string_view payload) {
  Cursor in(payload);
  std::uint32_t signaled = 0, value = 0;
  if (!in.u32(signaled) || !in.u32(value) || signaled > 1 || !in.done()) return std::nullopt;
  return ExitReport{signaled == 1, static_cast<int>(value)};
}

std::string encode_int(std::int32_t value) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(value));
  return out;
}

std::optional<std::int32_t> decode_int(std::string_view payload) {
  Cursor in(payload);
  std::uint32_t value = 0;
  if (!in.u32(value) || !in.done()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool write_frame(int fd, FrameKind kind, std::string_view payload, std::span<const int> fds) {
  std::string bytes = header(kind, payload.size());
  bytes.append(payload);
  std::string_view rest = bytes;
  if (!fds.empty()) {
    // May take only part of the frame. The descriptors go with that part, so the remainder is sent
    // plainly below; passing them again would deliver duplicates.
    const ssize_t n = send_with_descriptors(fd, rest, fds);
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  while (!rest.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, where SIGPIPE could end the process.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

namespace {

// End of file before `size` bytes is a failure. A size of 0 succeeds without reading, which is how
// frames with an empty payload pass.
bool read_exactly(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n > 0) {
      out += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The kind and size of a header, when it is one of ours within the bound.
std::optional<std::pair<FrameKind, std::size_t>> parse_header(std::string_view bytes, std::size_t max_payload) {
  // Reads eight bytes unchecked, so callers must have a full header in hand.
  std::uint32_t kind = 0, size = 0;
  std::memcpy(&kind, bytes.data(), sizeof kind);
  std::memcpy(&size, bytes.data() + sizeof kind, sizeof size);
  if (!known_kind(kind) || size > max_payload) return std::nullopt;
  return std::pair{static_cast<FrameKind>(kind), static_cast<std::size_t>(size)};
}

}  // namespace

// After a failure the stream may stand in the middle of a frame, so reading on from it is
// meaningless. Descriptors already received stay in `fds` even when the rest of the frame fails.
std::optional<Frame> read_frame(int fd, std::size_t max_payload, std::vector<UniqueFd>* fds) {
  char head[kFrameHeaderSize];
  std::size_t have = 0;
  if (fds != nullptr) {
    // The descriptors arrive with the first bytes of the header.
    const ssize_t n = receive_with_descriptors(fd, std::span<char>(head, sizeof head), *fds);
    if (n <= 0) return std::nullopt;
    have = static_cast<std::size_t>(n);
  }
  if (!read_exactly(fd, head + have, sizeof head - have)) return std::nullopt;
  const auto parsed = parse_header(std::string_view(head, sizeof head), max_payload);
  if (!parsed) return std::nullopt;
  Frame frame{parsed->first, std::string(parsed->second, '\0')};
  if (!read_exactly(fd, frame.payload.data(), frame.payload.size())) return std::nullopt;
  return frame;
}

// Drains the socket first and cuts frames afterwards, so frames that arrived whole before the
// other side closed are still returned.
std::vector<Frame> FrameReader::read_available(int fd) {
  std::vector<Frame> frames;
  while (!closed_) {
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      closed_ = true;
    } else if (errno != EINTR) {
      break;  // nothing more for now
    }
  }
  while (pending_.size() >= kFrameHeaderSize) {
    const auto parsed = parse_header(pending_, max_payload_);
    if (!parsed) {
      // Without a valid size there is no telling where the next frame starts, so the reader gives
      // up for good. Frames cut earlier in this call are still returned.
      closed_ = true;
      pending_.clear();
      break;
    }
    // With a payload size of 4 the frame needs 12 bytes; if 10 are pending, they wait for a later
    // call.
    if (pending_.size() < kFrameHeaderSize + parsed->second) break;
    frames.push_back({parsed->first, pending_.substr(kFrameHeaderSize, parsed->second)});
    pending_.erase(0, kFrameHeaderSize + parsed->second);
  }
  return frames;
}

}  // namespace zelto::process
