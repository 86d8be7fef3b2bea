// The SAP bridge's background work for one state, started by the first SAP
// method a local client calls.
#pragma once

namespace zelto::app {
class App;
}

namespace zelto::sap {

class SapState;

// Starts the background task the first time for this state. There is no
// background work yet: it does nothing.
void start_sap_sync(SapState& sap, app::App& app);

}  // namespace zelto::sap
