/*
 * Sends and receives bytes on a socket together with open descriptors, carried as one SCM_RIGHTS
 * control message. Both directions share the limit kMaxPassedDescriptors, and either may move
 * fewer bytes than asked, so callers must handle the rest.
 */
#include "base/src/process/passed_descriptors.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace zelto::process {

ssize_t send_with_descriptors(int socket, std::span<const char> bytes, std::span<const int> fds) {
  if (fds.empty() || fds.size() > kMaxPassedDescriptors || bytes.empty()) {
    errno = EINVAL;
    return -1;
  }
  iovec data{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // Covers only the descriptors given, not the whole buffer, which is sized for the maximum.
  message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
  std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  for (;;) {
    const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t receive_with_descriptors(int socket, std::span<char> bytes, std::vector<UniqueFd>& fds, int flags) {
  iovec data{bytes.data(), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | flags);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  // Held here until the set is known to be complete, so the caller's vector never gets part of
  // one.
  std::vector<UniqueFd> received;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the header too: with three descriptors, taking off CMSG_LEN(0) leaves 12
    // bytes, and 12 / 4 is 3.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      received.emplace_back(fd);
    }
  }
  // The kernel closed what did not fit; a set that lost some is no set.
  if ((message.msg_flags & MSG_CTRUNC) == 0) {
    for (UniqueFd& fd : received) fds.push_back(std::move(fd));
  }
  // The bytes are returned even when the descriptors were dropped, so a caller expecting some must
  // check `fds`.
  return n;
}

}  // namespace zelto::process
