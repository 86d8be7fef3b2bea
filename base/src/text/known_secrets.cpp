#include "base/src/text/known_secrets.hpp"

#include <algorithm>

#include "base/src/text/secret_scrubbing.hpp"

namespace zelto::text {

void KnownSecrets::set_group(std::string_view group, std::vector<std::string> values) {
  std::erase_if(values, [](const std::string& value) { return value.size() < shortest_known_secret; });
  std::lock_guard lock(mutex_);
  if (values.empty()) {
    if (auto found = groups_.find(group); found != groups_.end()) groups_.erase(found);
  } else {
    groups_.insert_or_assign(std::string(group), std::move(values));
  }
  std::vector<std::string> all;
  for (const auto& [name, kept] : groups_) all.insert(all.end(), kept.begin(), kept.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  all_ = std::make_shared<const std::vector<std::string>>(std::move(all));
}

std::shared_ptr<const std::vector<std::string>> KnownSecrets::values() const {
  std::lock_guard lock(mutex_);
  return all_;
}

std::string KnownSecrets::redact(std::string_view text) const {
  const auto kept = values();
  return redact_secrets(text, *kept);
}

std::string redact_secrets(std::string_view text, const KnownSecrets* known) {
  return known != nullptr ? known->redact(text) : redact_secrets(text);
}

}  // namespace zelto::text
