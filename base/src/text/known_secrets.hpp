// The values of the secrets this program holds (provider keys, sign-in
// tokens, the machine's keys), kept so that text from outside which echoes
// one of them is cleaned of it before it is logged or shown, and the one
// function that cleans such text.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::text {

class KnownSecrets {
 public:
  // Replaces the values kept under `group` ("credentials", "machine", …)
  // with `values`; an empty list drops the group. Safe from any thread.
  void set_group(std::string_view group, std::vector<std::string> values);

  // Every kept value, once each.
  std::shared_ptr<const std::vector<std::string>> values() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>, std::less<>> groups_;
  // All groups' values, rebuilt on each change so that readers only copy a
  // pointer under the lock.
  std::shared_ptr<const std::vector<std::string>> all_ = std::make_shared<const std::vector<std::string>>();
};

// While it lives, the values `secrets` keeps are among those
// scrub_outside_text (and so every log line) hides, whichever logger is
// installed before or after it. One per App; tests may hold several.
class KnownSecretsInUse {
 public:
  explicit KnownSecretsInUse(std::shared_ptr<const KnownSecrets> secrets);
  ~KnownSecretsInUse();
  KnownSecretsInUse(const KnownSecretsInUse&) = delete;
  KnownSecretsInUse& operator=(const KnownSecretsInUse&) = delete;

 private:
  std::shared_ptr<const KnownSecrets> secrets_;
};

// How text from outside (error bodies, a server's messages and stderr,
// token endpoints' and the relay's refusals) is cleaned before it becomes a
// log line or an error text a model or a user sees: redact_secrets with the
// values of every known secrets in use hidden, and `also` (the key a request
// carries, which the program may not keep anywhere else). Safe from any
// thread.
std::string scrub_outside_text(std::string_view text, std::span<const std::string> also = {});

}  // namespace zelto::text
