#include "base/src/process/spawner.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zelto::process {

struct Spawner::State {
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  // A pidfd to reap, or (with `exited`) to report the end of.
  struct Watched {
    UniqueFd pidfd;
    std::function<void()> exited;
  };
  std::vector<Watched> handed_over;  // waiting to join the poll set

  void notify() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }

  void run() {
    std::vector<Watched> watched;
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake.get(), POLLIN, 0});
      for (const Watched& w : watched) fds.push_back({w.pidfd.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) continue;

      // Report or reap every process that has ended.
      std::vector<Watched> still_running;
      for (std::size_t i = 0; i < watched.size(); ++i) {
        if ((fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
          still_running.push_back(std::move(watched[i]));
        } else if (watched[i].exited) {
          watched[i].exited();
        } else {
          siginfo_t info{};
          ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(watched[i].pidfd.get()), &info,
                   WEXITED | WNOHANG);
        }
      }
      watched = std::move(still_running);

      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] auto n = ::read(wake.get(), &count, sizeof count);
      }
      std::deque<std::function<void()>> ready;
      {
        std::lock_guard lock(mutex);
        ready.swap(jobs);
        for (Watched& w : handed_over) watched.push_back(std::move(w));
        handed_over.clear();
      }
      for (auto& job : ready) job();
    }
  }
};

Spawner::Spawner() : state_(new State) {
  std::thread([state = state_] { state->run(); }).detach();
}

Spawner& Spawner::instance() {
  // Deliberately never destroyed: see the class comment.
  static Spawner* spawner = new Spawner();
  return *spawner;
}

void Spawner::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->notify();
}

void Spawner::reap(UniqueFd pidfd) {
  {
    std::lock_guard lock(state_->mutex);
    state_->handed_over.push_back({std::move(pidfd), nullptr});
  }
  state_->notify();
}

void Spawner::watch_exit(UniqueFd pidfd, std::function<void()> exited) {
  {
    std::lock_guard lock(state_->mutex);
    state_->handed_over.push_back({std::move(pidfd), std::move(exited)});
  }
  state_->notify();
}

}  // namespace zelto::process
