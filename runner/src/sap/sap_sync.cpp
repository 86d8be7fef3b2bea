#include "runner/src/sap/sap_sync.hpp"

namespace zelto::sap {

void start_sap_sync(SapState&, app::App&) {}

}  // namespace zelto::sap
