// The read rules of confined commands, built once and kept for the
// process: listing the way to each late place costs a system call or more
// per entry beside it, which every confined start would otherwise pay.
// Kept rules serve a start only for the same late places and only while
// every folder they listed is the same folder, unchanged since (its inode,
// modification and change times); any change makes them again. A ruleset
// keeps out whatever it does not hold, so rules that fell behind could only
// refuse something new, never allow it; and the child checks that its own
// late places are the ones the rules were built for.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/src/process/confinement.hpp"
#include "base/src/process/read_rules.hpp"

namespace zelto::process {

class ReadRulesCache {
 public:
  // A file system stamps a change with a clock that advances a tick at a
  // time (at most 10 ms), so a folder changed within the last ticks may
  // change again without its times moving: rules that listed a folder
  // changed less than `settled` ago are used once and not kept.
  explicit ReadRulesCache(std::chrono::nanoseconds settled = std::chrono::milliseconds(50)) : settled_(settled) {}

  // Rules for a command confined so, as its folders are now; none where
  // there is nothing to keep out or Landlock cannot build them, for the
  // child to find out itself. Blocking: it may list folders.
  std::shared_ptr<const ReadRules> rules_for(const Confinement& confinement);

  // The same without building: the kept rules (none where there is nothing
  // to keep out), or no answer where rules_for() must build them. A stat
  // per hidden place and per listed folder, never a listing: cheap enough
  // for the thread that goes on to send the start, which a hop to another
  // thread and back would cost more than.
  std::optional<std::shared_ptr<const ReadRules>> kept_for(const Confinement& confinement);

 private:
  // The late places a command confined so has now, and the folders shown
  // beside them.
  struct Wanted {
    std::vector<std::string> late;
    std::vector<std::string> shown_folders;
  };
  static Wanted wanted_for(const Confinement& confinement);
  // The kept rules for `wanted`, once those fallen behind are gone.
  std::shared_ptr<const ReadRules> kept(const Wanted& wanted);

  // Few sets of late places differ within one process: the same home's
  // missing credential places for every bot.
  static constexpr std::size_t kKept = 8;

  const std::chrono::nanoseconds settled_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<const ReadRules>> kept_;  // the latest last
};

}  // namespace zelto::process
