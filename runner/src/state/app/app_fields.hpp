// The App's fields fixed for the process, for a file that uses a few of
// them and none of the rooms: it need not see the whole App (app.hpp), so
// a change to a room does not rebuild it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zelto {
class Clock;
class Notify;
}  // namespace zelto

namespace zelto::http {
class HttpClient;
}

namespace zelto::store {
class LocalStore;
}

namespace zelto::text {
class KnownSecrets;
}

namespace zelto::app {

class App;
struct AppEnvironment;

const std::filesystem::path& home(const App& app);
Clock& clock(const App& app);
store::LocalStore& store(App& app);
const store::LocalStore& store(const App& app);
const AppEnvironment& environment(const App& app);
std::optional<std::string> variable(const App& app, const char* name);
std::uint16_t serving_port(const App& app);
bool serve_running(const App& app);
const std::shared_ptr<http::HttpClient>& http_client(const App& app);
const Notify& sync_wake(const App& app);
// The values of the secrets the App holds now.
const std::shared_ptr<text::KnownSecrets>& known_secrets(const App& app);

}  // namespace zelto::app
