// Descriptors passed between processes over a Unix socket, beside the first
// bytes of a message.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <vector>

#include "base/src/process/unique_fd.hpp"

namespace zelto::process {

// The most a start passes: its report pipe, three standard descriptors and
// a ruleset built ahead.
inline constexpr std::size_t kMaxPassedDescriptors = 5;

// Sends `bytes` with the descriptors attached (at most
// kMaxPassedDescriptors); the count of bytes sent (on a stream socket maybe
// fewer than asked), or -1 with errno.
ssize_t send_with_descriptors(int socket, std::span<const char> bytes, std::span<const int> fds);

// Receives up to `bytes.size()` bytes and the descriptors that came with
// them, close-on-exec: the count of bytes (0 at end of file, -1 with errno).
// Descriptors beyond kMaxPassedDescriptors are closed and the whole set is
// dropped.
ssize_t receive_with_descriptors(int socket, std::span<char> bytes, std::vector<UniqueFd>& fds, int flags = 0);

}  // namespace zelto::process
