// The ids of the permission requests that wait for an answer, for tests
// that answer them.
#pragma once

#include <string>
#include <vector>

namespace zelto::app {
class App;
}

namespace zelto::testing {

std::vector<std::string> pending_permission_ids(app::App& app);

}  // namespace zelto::testing
