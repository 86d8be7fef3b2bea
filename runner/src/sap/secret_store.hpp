// Where the gateway session keeps its refresh token: named text items.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::sap {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item's text; none when there is no such item.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Stores the item, replacing an older value.
  virtual Status set(std::string_view name, std::string_view value) = 0;
  // Removes the item; an item that is not there is success.
  virtual Status remove(std::string_view name) = 0;
};

}  // namespace zelto::sap
