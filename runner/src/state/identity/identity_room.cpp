/*
 * Builds the App's identity state from records and services the caller hands over, and gives out
 * references into it. The service accessors go through `room` and dereference its pointers
 * unchecked, so both must be non-null.
 */
#include "runner/src/state/identity/identity_room.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/identity/sealer.hpp"

namespace zelto::identity {

IdentityRoom::IdentityRoom(std::optional<IdentityFile> file, std::optional<MachineFile> machine,
                           std::unique_ptr<KeyVault> key_vault, std::unique_ptr<Sealer> sealer)
    : file(std::move(file)), machine(std::move(machine)), key_vault(std::move(key_vault)), sealer(std::move(sealer)) {}

// Defined here because the header only forward-declares the two service classes, and unique_ptr
// can delete only a complete type.
IdentityRoom::~IdentityRoom() = default;

Sealer& sealer(const app::App& app) { return *identity::room(app).sealer; }

KeyVault& key_vault(const app::App& app) { return *identity::room(app).key_vault; }

IdentityRoom& room(app::App& app) { return app.identity; }
const IdentityRoom& room(const app::App& app) { return app.identity; }

}  // namespace zelto::identity
