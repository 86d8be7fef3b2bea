// The environment a child process starts with: an ordered list of
// NAME=VALUE entries, names compared exactly (Linux names are
// case-sensitive).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelto::process {

// (name, value) pairs of operating-system strings, in order.
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

class Environment {
 public:
  Environment() = default;

  // A copy of this process's own environment.
  static Environment inherited();

  // Replaces the value of `name`, or appends it when missing.
  void set(std::string_view name, std::string_view value);
  // Sets `name` only when it is missing.
  void set_default(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // Removes every variable for which `drop(name, value)` holds.
  void remove_if(const std::function<bool(std::string_view name, std::string_view value)>& drop);
  std::optional<std::string_view> get(std::string_view name) const;

  // "NAME=VALUE" entries, as execve takes them.
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string>::iterator find(std::string_view name);
  std::vector<std::string>::const_iterator find(std::string_view name) const;

  std::vector<std::string> entries_;
};

// The value of a variable of this process, as bytes; none when unset.
std::optional<std::string> environment_variable(const char* name);

}  // namespace zelto::process
