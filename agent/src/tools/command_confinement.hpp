// Running a shell command inside an operating-system confinement: the
// whole file system read-only, at most one folder writable, some folders and
// files replaced by empty ones, no network, and no reach into the other
// processes. The child confines itself before its exec where the kernel
// lets it (namespaces, Landlock and seccomp); elsewhere bubblewrap does it,
// at the price of a program more to start.
//
// The Runner's command gate puts a confinement into a bash call's arguments
// when it lets the command run without anyone's review. Each field only
// takes rights away from a command that would otherwise run with all of the
// user's, so a confinement sent by a model can do no harm.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "base/src/process/child_process.hpp"
#include "base/src/process/confinement.hpp"

namespace zelto::tools {

inline constexpr std::string_view confinement_argument = "confinement";
inline constexpr std::string_view confinement_program = "bwrap";
// Bounds on what a confinement names, so arguments of any size stay cheap.
inline constexpr std::size_t max_confinement_paths = 64;
inline constexpr std::size_t max_confinement_path_bytes = 4096;

using CommandConfinement = process::Confinement;

// A confinement to start a command in, and where bubblewrap is (empty when
// the login shell's PATH has none).
struct ConfinedStart {
  CommandConfinement confinement;
  std::string bubblewrap;
};

json::Value confinement_to_json(const CommandConfinement& confinement);

// The confinement under `confinement_argument`, none when the key is
// absent. An error for anything else than an object of absolute paths
// within the bounds: a command whose confinement cannot be read must not
// run at all.
Result<std::optional<CommandConfinement>> confinement_of_arguments(const json::Value& arguments);

// Who makes the mounts of a command under bubblewrap: the child before it
// execs bubblewrap, in namespaces of its own (see bubblewrap_mounts.hpp);
// or bubblewrap, one by one, each reading the whole mount table again, so
// showing the folders around late places entry by entry costs in the square
// of the entries (where bubblewrap is set-uid, the child has no namespaces).
enum class BubblewrapMounts { arranged_by_the_child, made_by_bubblewrap };

// The words after the confinement program that run a command in
// `working_dir` confined, the call filter read from descriptor 3. Paths
// that do not exist are left out (nothing there to hide or to write), but
// the folder each would appear in is shown as it is at the start.
std::vector<std::string> confinement_words(const CommandConfinement& confinement, std::string_view working_dir,
                                           BubblewrapMounts mounts);

// `options` as bubblewrap at `bubblewrap` runs them confined: its words
// before the program, the call filter on its descriptor 3, the mounts made
// as `mounts` says.
process::SpawnOptions under_bubblewrap(process::SpawnOptions options, const CommandConfinement& confinement,
                                       std::string bubblewrap, BubblewrapMounts mounts);

// Starts `options` confined: by the child itself, or, where that cannot
// start, under bubblewrap (its mounts arranged by the child where it can,
// else made by bubblewrap). Fails when none starts it.
Task<Result<process::ChildProcess>> spawn_confined(process::SpawnOptions options, const ConfinedStart& confined);

}  // namespace zelto::tools
