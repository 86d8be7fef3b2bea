/*
 * Builds the credentials room and reaches it, and its service, through the App.
 */
#include "runner/src/state/credentials/credentials_room.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::credentials {

CredentialsRoom::CredentialsRoom(Credentials record, std::unique_ptr<CredentialsService> service)
    : record(std::move(record)), service(std::move(service)) {}

// Defined here, where CredentialsService is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
CredentialsRoom::~CredentialsRoom() = default;

CredentialsService& credentials_service(const app::App& app) { return *credentials::room(app).service; }

CredentialsRoom& room(app::App& app) { return app.credentials; }
const CredentialsRoom& room(const app::App& app) { return app.credentials; }

}  // namespace zelto::credentials
