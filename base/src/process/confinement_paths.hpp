// How the places a confinement names relate, by their text, and where a
// hidden place that is not there yet would appear. Both ways of confining a
// command (the child itself, or bubblewrap) must agree on these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/confinement.hpp"

namespace zelto::process {

// Beyond this many entries the folders on the way to a late place show no
// more of what they hold, rather than cost the command's start without
// bound.
inline constexpr std::size_t max_entries_around_late_places = 4096;

// Whether `path` lies strictly below `folder` (both absolute, by their text).
bool lies_below(std::string_view path, std::string_view folder);
bool lies_below_any(std::string_view path, const std::vector<std::string>& folders);

// `folder`/`name`, without a doubled slash below the root.
std::string child_of(std::string_view folder, std::string_view name);

// The hidden folders that exist now and lie in no other hidden folder: the
// ones to cover.
std::vector<std::string> covered_folders(const Confinement& confinement);

// Where each hidden place that is not there now would appear: the first
// missing part below its nearest existing folder, that folder's links
// resolved. A mount cannot cover what does not exist, and whoever runs
// outside may make it while the command runs. Places inside a covered
// folder need nothing more.
std::vector<std::string> late_places(const Confinement& confinement, const std::vector<std::string>& covered);

// The folders the `late` places would appear in, none inside another, the
// root left out: the ones to show as they are at the start.
std::vector<std::string> folders_around(const std::vector<std::string>& late);

// How an entry met while showing such a folder relates to the late places.
enum class LateRelation { apart, late, on_the_way };
LateRelation relation_to(std::string_view path, const std::vector<std::string>& late);

}  // namespace zelto::process
