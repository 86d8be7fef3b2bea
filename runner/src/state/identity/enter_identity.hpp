// The steps that creating and restoring an identity share once its records
// are in the App.
#pragma once

#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity {

// The roster replaced by an empty one, then the store emptied (its error).
Status empty_roster_and_store(app::App& app);

// This Device's record into the roster, saved unless saving is muted; a
// failed save is returned with the record taken out again.
Status enter_this_device(app::App& app);

// identity.changed with has_identity true, then a snapshot.
void announce_identity(app::App& app);

}  // namespace zelto::identity
