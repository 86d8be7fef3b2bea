/*
 * Finds Landlock read rules by the late places and shown folders a confinement yields, building
 * them on a miss. Both lookups work out that pair first, then search the kept list, which sheds
 * outdated rules before comparing. The mutex is not held during a build, so a long folder walk
 * blocks no other lookup, but two threads may build equal rules at once.
 */
#include "base/src/process/read_rules_cache.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>

#include "base/src/process/confined_mounts.hpp"
#include "base/src/process/confinement_paths.hpp"

namespace zelto::process {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The file times are of the system's wall clock, so it is that clock they
// are held against.
bool settled(const ReadRules& rules, std::int64_t listed_at, std::chrono::nanoseconds margin) {
  return std::all_of(rules.listed.begin(), rules.listed.end(), [&](const ListedFolder& folder) {
    // With a margin of 50 ms, a folder changed 30 ms before `listed_at` fails, as does one stamped
    // later than it, whose difference is negative.
    return listed_at - nanoseconds(folder.modified) >= margin.count() &&
           listed_at - nanoseconds(folder.changed) >= margin.count();
  });
}

std::int64_t wall_clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace

ReadRulesCache::Wanted ReadRulesCache::wanted_for(const Confinement& confinement) {
  const std::vector<std::string> covered = covered_folders(confinement);
  Wanted wanted{late_places(confinement, covered), {}};
  if (!wanted.late.empty()) wanted.shown_folders = shown_folders_put_back(confinement, covered);
  return wanted;
}

std::shared_ptr<const ReadRules> ReadRulesCache::kept(const Wanted& wanted) {
  // Rules fallen behind go at once: they hold the inodes of what they
  // allow, a deleted file's among them.
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [](const auto& kept) { return !still_as_listed(*kept); });
  for (const auto& kept : kept_) {
    if (kept->late == wanted.late && kept->shown_folders == wanted.shown_folders) return kept;
  }
  return nullptr;
}

std::optional<std::shared_ptr<const ReadRules>> ReadRulesCache::kept_for(const Confinement& confinement) {
  const Wanted wanted = wanted_for(confinement);
  // The nullptr becomes an optional holding a null pointer, so a caller must test the optional
  // before the pointer.
  if (wanted.late.empty()) return nullptr;
  if (std::shared_ptr<const ReadRules> rules = kept(wanted)) return rules;
  return std::nullopt;
}

std::shared_ptr<const ReadRules> ReadRulesCache::rules_for(const Confinement& confinement) {
  Wanted wanted = wanted_for(confinement);
  if (wanted.late.empty()) return nullptr;
  if (std::shared_ptr<const ReadRules> rules = kept(wanted)) return rules;
  auto rules = std::make_shared<ReadRules>();
  rules->late = std::move(wanted.late);
  rules->shown_folders = std::move(wanted.shown_folders);
  // Read before the build, so a folder changed between here and its own fstat cannot pass as
  // settled.
  const std::int64_t listed_at = wall_clock_now();
  if (build_read_rules(*rules) != 0) return nullptr;
  if (!settled(*rules, listed_at, settled_)) return rules;
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto& kept) {
    return kept->late == rules->late && kept->shown_folders == rules->shown_folders;
  });  // built beside this one
  // Equal rules went first, so replacing them evicts no others. A hit in kept() moves nothing: the
  // front is the oldest insertion, not the least used.
  if (kept_.size() == kKept) kept_.erase(kept_.begin());
  kept_.push_back(rules);
  return rules;
}

}  // namespace zelto::process
