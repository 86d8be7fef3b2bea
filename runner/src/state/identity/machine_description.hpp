// The description of this computer that goes into this Device's record and
// its machine file: its name, operating system, system version and model.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::identity {

struct MachineDescription {
  std::string name;
  std::string os;
  std::string os_version;
  std::string model;

  friend bool operator==(const MachineDescription&, const MachineDescription&) = default;
};

// What the description is made of, as read from this computer.
struct MachineFacts {
  std::optional<std::string> computer_name;  // COMPUTERNAME
  std::optional<std::string> host_name;
  std::optional<std::string> os_release;     // the text of os-release
  std::optional<std::string> product_name;   // the DMI product name
  std::optional<std::string> architecture;   // uname's machine
};

// os "linux"; os_version the PRETTY_NAME of os-release (its quotes and
// escapes undone), else "linux"; model the product name, else the
// architecture, else "x86_64"; name COMPUTERNAME, else the host name, else
// the model. Every text is trimmed, and a blank one counts as missing.
MachineDescription describe_machine(const MachineFacts& facts);

// The facts of this computer.
MachineFacts read_machine_facts();

// A copy of this process's description: the preset one when one was
// installed, else the one computed on first use.
MachineDescription this_machine_description();

// Installs a description unless one was preset already (the first wins).
void preset_machine_description(MachineDescription description);

}  // namespace zelto::identity
