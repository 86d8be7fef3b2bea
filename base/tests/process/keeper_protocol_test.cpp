/*
 * Checks the keeper's wire format at two levels. A start request must come back equal from
 * encode_start and decode_start, and a damaged payload must be refused. Below that, a frame is a
 * kind, a payload length and the payload. FrameReader gathers frames over several calls and keeps
 * a partial one between them, while read_frame fetches one frame and can take descriptors with it.
 * The socket tests write on pair[1] and read on pair[0].
 */
#include "base/src/process/keeper_protocol.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace zelto::process {
namespace {

// The machine's own byte order, as in the payloads: on a little-endian machine u32(2) is the bytes
// 02 00 00 00.
std::string u32(std::uint32_t value) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &value, 4);
  return out;
}

TEST(KeeperProtocol, StartRequestsReadBackAndDamagedOnesAreRefused) {
  StartRequest request;
  request.program = "/bin/bash";
  // Built element by element: g++ 12 warns falsely about copies out of a two-string initializer list here.
  std::string script = "printf 'a\\0b'";
  // A real NUL, unlike the backslash and zero in the printf text: a format that ended texts at a
  // NUL would lose "tail".
  script.push_back('\0');
  script.append("tail");
  request.args.emplace_back("-c");
  request.args.push_back(std::move(script));
  request.environment.emplace_back("A=1");
  request.environment.emplace_back("EMPTY=");
  request.working_dir = "/tmp";
  // Without the explicit length the string would end at the first NUL and hold one byte.
  request.descriptor_3 = std::string("\x06\0\0\0\xff", 5);
  request.terminal = true;
  const std::string encoded = encode_start(request);
  const std::optional<StartRequest> decoded = decode_start(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->program, request.program);
  EXPECT_EQ(decoded->args, request.args);
  EXPECT_EQ(decoded->environment, request.environment);
  EXPECT_EQ(decoded->working_dir, request.working_dir);
  EXPECT_EQ(decoded->descriptor_3, request.descriptor_3);
  EXPECT_TRUE(decoded->terminal);
  EXPECT_FALSE(decoded->confinement);

  StartRequest confined = request;
  confined.confinement = Confinement{"/w", {"/h", "/k"}, {"/h/s"}, {"/f"}};
  const std::string confined_encoded = encode_start(confined);
  const std::optional<StartRequest> confined_decoded = decode_start(confined_encoded);
  ASSERT_TRUE(confined_decoded);
  EXPECT_EQ(confined_decoded->confinement, confined.confinement);
  EXPECT_FALSE(confined_decoded->mounts_for_bubblewrap);
  EXPECT_FALSE(confined_decoded->read_rules_late);
  // A confinement without a writable folder must still decode as a confinement that is present.
  confined.confinement->writable_folder.reset();
  confined.read_rules_late = std::vector<std::string>{"/h/.aws", "/h/.netrc"};
  const std::optional<StartRequest> ruled = decode_start(encode_start(confined));
  ASSERT_TRUE(ruled);
  EXPECT_EQ(ruled->confinement, confined.confinement);
  EXPECT_EQ(ruled->read_rules_late, confined.read_rules_late);

  StartRequest viewed = request;
  viewed.mounts_for_bubblewrap = Confinement{"/w", {"/h"}, {}, {"/h/.aws", "/f"}};
  const std::optional<StartRequest> viewed_decoded = decode_start(encode_start(viewed));
  ASSERT_TRUE(viewed_decoded);
  EXPECT_FALSE(viewed_decoded->confinement);
  EXPECT_EQ(viewed_decoded->mounts_for_bubblewrap, viewed.mounts_for_bubblewrap);

  // The plain request ends in four flags of four bytes: terminal, confinement, mounts, read rules.
  // Cutting 16, 12, 8 or 4 bytes and putting u32(2) there spoils just one of them, and the zeros
  // after it restore the length. The list row is an empty program, then a count with no entries
  // behind it.
  struct Case {
    const char* name;
    std::string payload;
  } const cases[] = {
      {"empty", ""},
      {"cut short", encoded.substr(0, encoded.size() - 1)},
      {"a byte too many", encoded + "x"},
      {"a text longer than the payload", u32(1000) + "abc"},
      {"a list longer than the payload", u32(0) + u32(0x40000000)},
      {"a terminal flag that is no flag",
       encoded.substr(0, encoded.size() - 16) + u32(2) + u32(0) + u32(0) + u32(0)},
      {"a confinement flag that is no flag", encoded.substr(0, encoded.size() - 12) + u32(2) + u32(0) + u32(0)},
      {"a late views flag that is no flag", encoded.substr(0, encoded.size() - 8) + u32(2) + u32(0)},
      {"a read rules flag that is no flag", encoded.substr(0, encoded.size() - 4) + u32(2)},
      {"a confinement cut short", confined_encoded.substr(0, confined_encoded.size() - 1)},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_start(c.payload)) << c.name;
}

TEST(KeeperProtocol, FramesArriveWholeAcrossPartialReads) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string exited = encode_exit({true, 9});
  // Laid out by hand, 12 and 16 bytes with their 8-byte headers, so the header is checked apart
  // from write_frame.
  std::string bytes = u32(static_cast<std::uint32_t>(FrameKind::started)) + u32(4) + encode_int(1234) +
                      u32(static_cast<std::uint32_t>(FrameKind::exited)) + u32(8) + exited;
  FrameReader reader(kMaxReplyPayload);
  std::vector<Frame> frames;
  // One byte at a time: every split of a header or payload is met.
  for (char c : bytes) {
    ASSERT_EQ(::write(pair[1], &c, 1), 1);
    // Only one byte is waiting at each call, so the reader must return without a frame and keep
    // its part; the frames come out after bytes 12 and 28.
    for (Frame& frame : reader.read_available(pair[0])) frames.push_back(std::move(frame));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, FrameKind::started);
  EXPECT_EQ(decode_int(frames[0].payload), 1234);
  EXPECT_EQ(frames[1].kind, FrameKind::exited);
  const std::optional<ExitReport> report = decode_exit(frames[1].payload);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->signaled);
  EXPECT_EQ(report->value, 9);
  EXPECT_FALSE(reader.closed());
  ::close(pair[1]);
  EXPECT_TRUE(reader.read_available(pair[0]).empty());
  EXPECT_TRUE(reader.closed());
  ::close(pair[0]);
}

TEST(KeeperProtocol, AFrameThatIsNotOneOfOursEndsTheReading) {
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"an unknown kind", u32(99) + u32(0)},
      {"a payload above the bound", u32(static_cast<std::uint32_t>(FrameKind::exited)) + u32(1u << 30)},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    FrameReader reader(kMaxReplyPayload);
    EXPECT_TRUE(reader.read_available(pair[0]).empty()) << c.name;
    EXPECT_TRUE(reader.closed()) << c.name;
    // Sent again for read_frame, as the reader was handed the first copy. The oversized row has no
    // payload behind its header, so the length alone must bring the refusal.
    ASSERT_EQ(::write(pair[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    EXPECT_FALSE(read_frame(pair[0], kMaxReplyPayload)) << c.name;
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(KeeperProtocol, DescriptorsTravelWithTheirFrame) {
  int pair[2], pipe[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::pipe(pipe), 0);
  const int passed[] = {pipe[1]};
  const std::string payload(100000, 'p');  // larger than one send may take at once
  std::optional<Frame> frame;
  std::vector<UniqueFd> fds;
  // Runs beside the write, which can fill the socket and wait until somebody reads. The thread
  // fills frame and fds, so they are looked at only after join().
  std::thread reader([&] { frame = read_frame(pair[0], kMaxStartPayload, &fds); });
  ASSERT_TRUE(write_frame(pair[1], FrameKind::start, payload, passed));
  reader.join();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, payload);
  ASSERT_EQ(fds.size(), 1u);
  // The received descriptor refers to the same pipe, so a byte written to it must come out of
  // pipe[0].
  ASSERT_EQ(::write(fds[0].get(), "x", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(pipe[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  for (int fd : {pair[0], pair[1], pipe[0], pipe[1]}) ::close(fd);
}

}  // namespace
}  // namespace zelto::process
