#include "runner/src/state/credentials/credentials_room.hpp"

#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::credentials {

CredentialsRoom::CredentialsRoom(Credentials record, std::unique_ptr<CredentialsService> service)
    : record(std::move(record)), service(std::move(service)) {}

CredentialsRoom::~CredentialsRoom() = default;

CredentialsService& credentials_service(const app::App& app) { return *credentials::room(app).service; }

}  // namespace zelto::credentials
