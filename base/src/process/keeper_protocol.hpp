// What this process and a keeper (the process that holds one command's
// tree) say to each other over their stream socket: frames of a kind, a
// length and that many bytes.
//
//   to the keeper:   start (the command to run, with its descriptors),
//                    kill (end its whole tree)
//   from the keeper: started (the pid, just before the exec),
//                    exited (how the command's shell ended)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/confinement.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

enum class FrameKind : std::uint32_t { start = 1, kill = 2, started = 3, exited = 4 };

struct Frame {
  FrameKind kind;
  std::string payload;
};

inline constexpr std::size_t kFrameHeaderSize = 8;
// A start frame holds the command's arguments and environment, which the
// kernel caps far lower; everything else is a few bytes.
inline constexpr std::size_t kMaxStartPayload = 64u << 20;
inline constexpr std::size_t kMaxReplyPayload = 16;

// What the keeper starts. Its descriptors travel beside it: a pipe on which
// a failed exec writes its errno (the pipe closes on exec), then the
// standard input, output and error, or one terminal slave side for all
// three.
struct StartRequest {
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is the program
  std::vector<std::string> environment;  // "NAME=VALUE"
  std::string working_dir;  // empty: the keeper's own
  bool terminal = false;    // one descriptor, the terminal's slave side, for all three
  // Applied by the child to itself before the exec.
  std::optional<Confinement> confinement;
  // Put by the child in a memory file on descriptor 3; empty: none.
  std::string descriptor_3;
  // Arranged by the child in namespaces of its own before the exec, for
  // bubblewrap (see bubblewrap_mounts.hpp).
  std::optional<Confinement> mounts_for_bubblewrap;
  // The late places of read rules built ahead for the confinement; with
  // them the ruleset comes last among the descriptors.
  std::optional<std::vector<std::string>> read_rules_late;
};

std::string encode_start(const StartRequest& request);
std::optional<StartRequest> decode_start(std::string_view payload);

// How the command's shell ended: exit code, or the signal.
struct ExitReport {
  bool signaled = false;
  int value = 0;
};
std::string encode_exit(ExitReport report);
std::optional<ExitReport> decode_exit(std::string_view payload);

std::string encode_int(std::int32_t value);
std::optional<std::int32_t> decode_int(std::string_view payload);

// Writes the whole frame, retrying interrupted and partial writes; false
// when the socket is gone. With `fds`, they go with the frame's first
// bytes.
bool write_frame(int fd, FrameKind kind, std::string_view payload, std::span<const int> fds = {});

// Reads one whole frame, blocking, and the descriptors that came with it.
// None at end of file, on an error, or for a payload above `max_payload`.
std::optional<Frame> read_frame(int fd, std::size_t max_payload, std::vector<UniqueFd>* fds = nullptr);

// Collects frames from a non-blocking reading of a socket, across partial
// reads.
class FrameReader {
 public:
  explicit FrameReader(std::size_t max_payload) : max_payload_(max_payload) {}
  // Reads what is there without waiting. The frames completed so far; the
  // reader is `closed` once the other side has gone (or sent a frame too
  // big to be one of ours).
  std::vector<Frame> read_available(int fd);
  bool closed() const { return closed_; }

 private:
  std::size_t max_payload_;
  std::string pending_;
  bool closed_ = false;
};

}  // namespace zelto::process
