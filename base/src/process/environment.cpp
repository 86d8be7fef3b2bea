/*
 * Holds a child's variables as whole NAME=VALUE strings in one vector and finds them by a linear
 * scan, in which a shared prefix test decides what matches. Setting a variable replaces the first
 * match in its place or appends a new entry, while removal erases every match, so duplicates taken
 * over from environ stay until removed.
 */
#include "base/src/process/environment.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zelto::process {
namespace {

// The '=' must follow the name directly, so PATH does not match PATHS=x. The strict size test
// keeps the index of that '=' in range.
bool names(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

Environment Environment::inherited() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.entries_.emplace_back(*entry);
  return env;
}

std::vector<std::string>::iterator Environment::find(std::string_view name) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const std::string& e) { return names(e, name); });
}

std::vector<std::string>::const_iterator Environment::find(std::string_view name) const {
  return std::find_if(entries_.begin(), entries_.end(), [&](const std::string& e) { return names(e, name); });
}

// The new entry is complete before the old one is touched, so `value` may be a view that get()
// returned.
void Environment::set(std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  if (auto it = find(name); it != entries_.end()) {
    *it = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
  }
}

void Environment::set_default(std::string_view name, std::string_view value) {
  if (find(name) == entries_.end()) set(name, value);
}

void Environment::remove(std::string_view name) {
  std::erase_if(entries_, [&](const std::string& e) { return names(e, name); });
}

// Splits at the first '=': A=b=c reaches `drop` as A and b=c. An entry without '=' is kept.
void Environment::remove_if(const std::function<bool(std::string_view, std::string_view)>& drop) {
  std::erase_if(entries_, [&](const std::string& entry) {
    const std::size_t equals = entry.find('=');
    const std::string_view text = entry;
    return equals != std::string::npos && drop(text.substr(0, equals), text.substr(equals + 1));
  });
}

// The view points into the stored entry, so changing the entries can leave it dangling. A= gives
// an empty view, not nullopt.
std::optional<std::string_view> Environment::get(std::string_view name) const {
  auto it = find(name);
  if (it == entries_.end()) return std::nullopt;
  return std::string_view(*it).substr(name.size() + 1);
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace zelto::process
