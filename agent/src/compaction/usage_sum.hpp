// Adding up the usage of several summary requests.
#pragma once

#include "agent/src/messages/usage.hpp"

namespace zelto::agent {

// Count by count (saturating) and cost by cost; the reasoning count is
// present when either side has it.
void add_usage(Usage& total, const Usage& more);

}  // namespace zelto::agent
