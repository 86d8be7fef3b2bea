// Whether this computer can confine a command (user namespaces for
// bubblewrap). Without it local review lets nothing run unreviewed.
#pragma once

#include "base/src/base/async/task.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_review {

inline constexpr std::string_view confinement_unavailable_text =
    "unavailable (bubblewrap cannot start here); local review passes nothing and every command goes to Auto-review";
inline constexpr std::string_view confinement_available_text =
    "bubblewrap; commands local review passes run confined";

// Runs `true` confined as a passed command would run: false when bwrap is
// missing from the login shell's PATH or cannot start.
Task<bool> probe_command_confinement();

// probe_command_confinement, asked once per App and then remembered.
Task<bool> command_confinement_available(app::App& app);

}  // namespace zelto::local_review
