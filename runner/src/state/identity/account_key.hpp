// The identity's 32-byte account key, under which every Device of the
// identity seals and opens the synced blobs and files.
#pragma once

#include <array>
#include <cstdint>

namespace zelto::identity {

using AccountKey = std::array<std::uint8_t, 32>;

}  // namespace zelto::identity
