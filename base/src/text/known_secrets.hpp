// The values of the secrets this program holds (provider keys, sign-in
// tokens, the machine's keys), kept so that text from outside which echoes
// one of them is cleaned of it before it is logged or shown.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::text {

class KnownSecrets {
 public:
  // Replaces the values kept under `group` ("credentials", "machine", …)
  // with `values`; an empty list drops the group. Safe from any thread.
  void set_group(std::string_view group, std::vector<std::string> values);

  // redact_secrets of `text` with every kept value hidden as well. Safe
  // from any thread; no lock is held while the text is searched.
  std::string redact(std::string_view text) const;

  // Every kept value, once each.
  std::shared_ptr<const std::vector<std::string>> values() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::string>, std::less<>> groups_;
  // All groups' values, rebuilt on each change so that readers only copy a
  // pointer under the lock.
  std::shared_ptr<const std::vector<std::string>> all_ = std::make_shared<const std::vector<std::string>>();
};

// `known->redact(text)`, or redact_secrets alone when `known` is null.
std::string redact_secrets(std::string_view text, const KnownSecrets* known);

}  // namespace zelto::text
