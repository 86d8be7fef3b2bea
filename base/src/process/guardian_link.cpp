/*
 * Starts the guardian and draws keepers from it over a socket, one message for each keeper or
 * refusal. Each message received adds to a debt, which is paid with one byte per keeper asked for,
 * normally after the command has started. When the socket fails, the guardian is killed and reaped
 * and the debt dropped, and the next take_keeper starts another. One mutex covers the descriptors
 * and the debt, and is released while waiting for a keeper.
 */
#include "base/src/process/guardian_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/src/process/exec_plan.hpp"
#include "base/src/process/guardian.hpp"
#include "base/src/process/passed_descriptors.hpp"
#include "base/src/process/pidfd.hpp"

namespace zelto::process {

// The caller holds mutex_. `keeper` is filled only for Reading::keeper and `error` only for
// Reading::refused.
GuardianLink::Reading GuardianLink::receive_keeper(int flags, UniqueFd& keeper, int& error) {
  std::int32_t code = 0;
  std::vector<UniqueFd> fds;
  const ssize_t n =
      receive_with_descriptors(socket_.get(), std::span(reinterpret_cast<char*>(&code), sizeof code), fds, flags);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Reading::not_yet;
  if (n != sizeof code) return Reading::gone;  // or not speaking as a guardian does
  // A refusal counts too: it uses up an offer just as a keeper does, and the guardian makes no
  // further one until asked.
  ++owed_;
  if (code != 0) {
    // No command starts: ask again at once.
    error = code;
    ask_for_next_locked();
    return Reading::refused;
  }
  if (fds.size() != 1) return Reading::gone;
  keeper = std::move(fds.front());
  return Reading::keeper;
}

void GuardianLink::ask_for_next() {
  std::lock_guard lock(mutex_);
  ask_for_next_locked();
}

// With owed_ at 2 this sends two bytes, lowering the count only after each is sent. A failed send
// drops the guardian and with it the rest of the debt.
void GuardianLink::ask_for_next_locked() {
  while (owed_ > 0 && socket_) {
    const char more = 1;
    if (::send(socket_.get(), &more, 1, MSG_NOSIGNAL) != 1) {
      replace_locked();
      return;
    }
    --owed_;
  }
}

Result<UniqueFd> GuardianLink::take_keeper() {
  std::unique_lock lock(mutex_);
  bool asked_for_this_one = false;
  // A new guardian offers a keeper of its own accord: that one is awaited.
  bool offered_at_start = false;
  for (int restarts = 0;;) {
    if (!socket_) {
      // One call starts at most two guardians: restarts is 0 and then 1 at those starts, and a
      // third pass without a socket finds 2 and fails.
      if (restarts++ == 2) return fail("the process guardian ended as it started");
      if (!start_guardian()) return fail(std::string("the process guardian did not start: ") + std::strerror(errno));
      offered_at_start = true;
    }
    UniqueFd keeper;
    int error = 0;
    switch (receive_keeper(MSG_DONTWAIT, keeper, error)) {
      case Reading::keeper:
        if (asked_for_this_one) --owed_;  // its replacement was asked for already
        return keeper;
      case Reading::refused:
        return fail(std::strerror(error));
      case Reading::gone:
        replace_locked();
        continue;
      case Reading::not_yet:
        break;
    }
    // None ready: every keeper taken is replaced only once its command has
    // started, so this one asks for itself rather than wait for theirs. The
    // wait holds no lock, so that those starts can ask meanwhile.
    if (!asked_for_this_one && !offered_at_start) {
      const char more = 1;
      if (::send(socket_.get(), &more, 1, MSG_NOSIGNAL) != 1) {
        replace_locked();
        continue;
      }
      asked_for_this_one = true;
    }
    // Another thread may close socket_ during the unlocked wait. The duplicate keeps the poll on
    // the same socket, whatever happens to the original number. Waking proves nothing about who
    // gets the keeper, so the loop reads again under the lock.
    const UniqueFd watched(::fcntl(socket_.get(), F_DUPFD_CLOEXEC, 0));
    lock.unlock();
    pollfd readable{watched.get(), POLLIN, 0};
    ::poll(&readable, 1, -1);
    lock.lock();
  }
}

// Gives up at once if the mutex is taken, and never starts a guardian, which is left to the
// spawner thread.
std::optional<UniqueFd> GuardianLink::take_ready_keeper() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !socket_) return std::nullopt;
  UniqueFd keeper;
  int error = 0;
  if (receive_keeper(MSG_DONTWAIT, keeper, error) != Reading::keeper) return std::nullopt;
  return keeper;
}

bool GuardianLink::start_guardian() {
  int pair[2];
  // A packet socket keeps message boundaries, so a read never joins two offers or splits a code.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd ours(pair[0]), theirs(pair[1]);
  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_device) return false;

  char program[] = "/proc/self/exe";
  char name[] = "zelto-guardian";
  std::string flag = guardian_flag();
  std::string parent = std::to_string(::getpid());
  char* argv[] = {name, flag.data(), parent.data(), nullptr};
  ExecPlan plan;
  plan.program = program;
  plan.argv = argv;
  plan.envp = environ;
  plan.standard[0] = plan.standard[1] = plan.standard[2] = null_device.get();
  // Becomes descriptor 3, where the guardian looks for its socket. Our copy closes on return, so
  // the guardian's end shows up here as a closed socket.
  plan.extra = theirs.get();
  plan.death_signal = SIGTERM;
  const Started started = start_program(plan);
  if (!started.ok()) {
    // take_keeper builds its message from errno, so the child's error has to be put there.
    errno = started.error;
    return false;
  }
  pidfd_ = UniqueFd(open_pidfd(started.pid));
  socket_ = std::move(ours);
  return true;
}

void GuardianLink::replace() {
  std::lock_guard lock(mutex_);
  replace_locked();
}

void GuardianLink::forget_if_gone() {
  std::lock_guard lock(mutex_);
  if (!pidfd_) return;
  pollfd ended{pidfd_.get(), POLLIN, 0};
  // A pidfd turns readable once its process has ended; with a zero timeout, a running guardian
  // gives 0 and is kept.
  if (::poll(&ended, 1, 0) == 1) replace_locked();
}

void GuardianLink::replace_locked() {
  socket_.reset();
  // A new guardian offers its first keeper unasked, so no debt carries over to it.
  owed_ = 0;
  if (!pidfd_) return;
  // It is gone or going (its end of the socket went); reap it.
  signal_pidfd(pidfd_.get(), SIGKILL);
  // This blocks with the mutex held; the SIGKILL before it keeps the wait short. The pidfd must
  // stay open until the reaping is done.
  siginfo_t info{};
  ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED);
  pidfd_.reset();
}

}  // namespace zelto::process
