// Whether and how this computer can confine a command: the child confining
// itself (user namespaces, Landlock and seccomp), or bubblewrap. Without
// either local review lets nothing run unreviewed.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/src/base/async/task.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_review {

inline constexpr std::string_view confinement_unavailable_text =
    "unavailable (neither namespaces with Landlock nor bubblewrap can start here); local review passes nothing and "
    "every command goes to Auto-review";
inline constexpr std::string_view confinement_in_child_text =
    "namespaces, Landlock and seccomp; commands local review passes run confined";
inline constexpr std::string_view confinement_bubblewrap_text =
    "bubblewrap; commands local review passes run confined";

enum class ConfinementMechanism : std::uint8_t { none, in_child, bubblewrap };

// The doctor's text for what the probe found.
std::string_view confinement_text(ConfinementMechanism mechanism);

// Runs `true` confined as a passed command would run: by the child itself
// first, else by bwrap from the login shell's PATH; none when neither starts.
Task<ConfinementMechanism> probe_command_confinement();

// probe_command_confinement, asked once per App and then remembered.
Task<bool> command_confinement_available(app::App& app);

}  // namespace zelto::local_review
