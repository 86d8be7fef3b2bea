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

namespace {

// The secrets in use, process-wide like the installed logger that reads
// them: they outlive any one logger (tests swap loggers), and error texts
// are made where no App is at hand (providers, token endpoints). Never
// freed, so that a detached thread still logging while the process exits
// never reads a destroyed lock.
using Registered = std::vector<std::shared_ptr<const KnownSecrets>>;

struct SecretsInUse {
  std::mutex mutex;
  // Replaced whole on each change, so that readers only copy a pointer
  // under the lock.
  std::shared_ptr<const Registered> registered = std::make_shared<const Registered>();
};

SecretsInUse& secrets_in_use() {
  static SecretsInUse* const in_use = new SecretsInUse;
  return *in_use;
}

std::shared_ptr<const Registered> registered_now() {
  SecretsInUse& in_use = secrets_in_use();
  std::lock_guard lock(in_use.mutex);
  return in_use.registered;
}

}  // namespace

KnownSecretsInUse::KnownSecretsInUse(std::shared_ptr<const KnownSecrets> secrets) : secrets_(std::move(secrets)) {
  SecretsInUse& in_use = secrets_in_use();
  std::lock_guard lock(in_use.mutex);
  Registered registered = *in_use.registered;
  registered.push_back(secrets_);
  in_use.registered = std::make_shared<const Registered>(std::move(registered));
}

KnownSecretsInUse::~KnownSecretsInUse() {
  SecretsInUse& in_use = secrets_in_use();
  std::lock_guard lock(in_use.mutex);
  Registered registered = *in_use.registered;
  if (auto mine = std::find(registered.rbegin(), registered.rend(), secrets_); mine != registered.rend())
    registered.erase(std::next(mine).base());
  in_use.registered = std::make_shared<const Registered>(std::move(registered));
}

std::string scrub_outside_text(std::string_view text, std::span<const std::string> also) {
  const std::shared_ptr<const Registered> registered = registered_now();
  if (also.empty() && registered->empty()) return redact_secrets(text);
  if (also.empty() && registered->size() == 1) return redact_secrets(text, *registered->front()->values());
  std::vector<std::string> values(also.begin(), also.end());
  for (const auto& secrets : *registered) {
    const auto kept = secrets->values();
    values.insert(values.end(), kept->begin(), kept->end());
  }
  return redact_secrets(text, values);
}

}  // namespace zelto::text
