// The sign-ins' share of the App: the handle of the one provider sign-in
// under way and of the one plugin sign-in with its plugin id, each behind a
// lock of its own held only to swap or cancel it (sign_in_handles.hpp).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/guarded.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sign_ins {

struct SignInsRoom {
  Guarded<CancellationToken> provider;
  Guarded<std::optional<std::pair<std::string, CancellationToken>>> plugin;
};

// The App's sign-ins room, for a file that touches it and little else of the
// App: it need not include app.hpp.
SignInsRoom& room(app::App& app);
const SignInsRoom& room(const app::App& app);

}  // namespace zelto::sign_ins
