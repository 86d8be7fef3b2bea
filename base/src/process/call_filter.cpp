#include "base/src/process/call_filter.hpp"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zelto::process {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kFilterArch = AUDIT_ARCH_X86_64;
// System calls of the x32 interface carry this bit.
constexpr std::uint32_t kForeignCallBit = 0x40000000;
#elif defined(__aarch64__)
constexpr std::uint32_t kFilterArch = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kForeignCallBit = 0;
#endif

}  // namespace

std::vector<sock_filter> command_call_filter(bool allow_local_sockets) {
  std::vector<sock_filter> program;
#if defined(__x86_64__) || defined(__aarch64__)
  auto statement = [&](std::uint16_t code, std::uint32_t k) { program.push_back(BPF_STMT(code, k)); };
  auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false) {
    program.push_back(BPF_JUMP(code, k, if_true, if_false));
  };
  constexpr std::uint32_t refuse = SECCOMP_RET_ERRNO | EPERM;
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, kFilterArch, 1, 0);
  statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  if (kForeignCallBit != 0) {
    jump(BPF_JMP | BPF_JGE | BPF_K, kForeignCallBit, 0, 1);
    statement(BPF_RET | BPF_K, refuse);
  }
  std::vector<std::uint32_t> refused = {SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register,
                                        SYS_keyctl,         SYS_add_key,        SYS_request_key,
                                        SYS_connect};
  if (!allow_local_sockets) refused.push_back(SYS_socket);
  for (const std::uint32_t call : refused) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1);
    statement(BPF_RET | BPF_K, refuse);
  }
  // socket() and socketpair(): only AF_UNIX, only a stream or a sequenced
  // packet socket (a datagram one sends to any address it names, connected
  // or not). Family and type are ints: their low halves decide.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0);
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 0, 8);
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]));
  jump(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 5);
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]));
  statement(BPF_ALU | BPF_AND | BPF_K, 0xf);  // the type without SOCK_NONBLOCK and SOCK_CLOEXEC
  jump(BPF_JMP | BPF_JEQ | BPF_K, SOCK_STREAM, 1, 0);
  jump(BPF_JMP | BPF_JEQ | BPF_K, SOCK_SEQPACKET, 0, 1);
  statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  statement(BPF_RET | BPF_K, refuse);
  // ioctl's request is an unsigned int: its low half is all the kernel reads.
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioctl, 0, 5);
  statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1]));
  jump(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 2, 0);
  jump(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 1, 0);
  statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  statement(BPF_RET | BPF_K, refuse);
  statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
#else
  (void)allow_local_sockets;
#endif
  return program;
}

std::string command_call_filter_bytes(bool allow_local_sockets) {
  const std::vector<sock_filter> program = command_call_filter(allow_local_sockets);
  return std::string(reinterpret_cast<const char*>(program.data()), program.size() * sizeof(sock_filter));
}

}  // namespace zelto::process
