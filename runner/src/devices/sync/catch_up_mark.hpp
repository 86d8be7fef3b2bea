// The once-only catch-up from the start of the relay's listing: a data
// folder whose cursor an earlier version moved past records it could not
// store owes one, and is marked once it completes.
#pragma once

#include <string_view>

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view caught_up_from_start_mark = "caught_up_from_start";

// True while the folder has a cursor and no mark. A folder without a cursor
// owes nothing (its first sync reads the relay from the start) and is
// marked here; a store that cannot say is asked again next time.
bool owes_catch_up_from_start(app::App& app);
void mark_caught_up_from_start(app::App& app);

}  // namespace zelto::sync
