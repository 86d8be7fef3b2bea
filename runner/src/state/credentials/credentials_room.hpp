// The credentials room's share of the App: credentials.json behind its own
// lock, taken inside the roster's `state` lock and never together with
// machine.json's, and the service that answers what the Runner asks about
// providers (its methods that take the credentials run under this lock).
#pragma once

#include <memory>

#include "base/src/base/guarded.hpp"
#include "runner/src/state/credentials/credentials.hpp"

namespace zelto::app {
class App;
}

namespace zelto::credentials {

class CredentialsService;

struct CredentialsRoom {
  CredentialsRoom(Credentials record, std::unique_ptr<CredentialsService> service);
  ~CredentialsRoom();

  Guarded<Credentials> record;
  const std::unique_ptr<CredentialsService> service;
};

// The App's credentials room, for a file that touches it and little else of the
// App: it need not include app.hpp.
CredentialsRoom& room(app::App& app);
const CredentialsRoom& room(const app::App& app);

}  // namespace zelto::credentials
