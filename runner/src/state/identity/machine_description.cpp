/*
 * Works out what to call this Linux computer. read_machine_facts gathers raw texts, each of which
 * may be missing, and describe_machine turns them into a description without touching the system,
 * so it can be run on made-up facts. The result lives in one slot per process, filled either by a
 * preset or by the first request, and does not change afterwards.
 */
#include "runner/src/state/identity/machine_description.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "base/src/text/white_space.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::identity {

namespace {

// Makes blank equal to missing, so the value_or chains below move on to the next source. The trim
// also drops the line break that ends a text read from /sys.
std::optional<std::string> present(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed(text::trim_unicode(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The value of PRETTY_NAME in an os-release text: shell-style, optionally
// quoted, with backslash escapes inside double quotes.
std::optional<std::string> pretty_name(std::string_view os_release) {
  constexpr std::string_view key = "PRETTY_NAME=";
  std::size_t start = 0;
  // `<=` lets an empty last line through, where substr at the very end is still valid. The loop
  // ends because `start` moves to one past the line's end: for a 5-character text without a line
  // break, from 0 to 6.
  while (start <= os_release.size()) {
    // Without a further line break find gives npos, and min turns that into the end of the text.
    const std::size_t end = std::min(os_release.find('\n', start), os_release.size());
    std::string_view line = os_release.substr(start, end - start);
    if (line.starts_with(key)) {
      std::string_view raw = line.substr(key.size());
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      // At least two characters are required so that a lone quote is not taken as both opening and
      // closing; it is returned as it stands.
      if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
        const char quote = raw.front();
        raw = raw.substr(1, raw.size() - 2);
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i) {
          // Skips the backslash and keeps the character after it: "A \"B\"" becomes A "B". A
          // backslash at the very end has nothing to escape and is kept, and single quotes leave
          // backslashes alone.
          if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
          value += raw[i];
        }
        return value;
      }
      return std::string(raw);
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> read_text(const char* path) {
  Result<std::string> bytes = data_folder::read_file_bytes(path);
  if (!bytes.ok()) return std::nullopt;
  return std::move(*bytes);
}

struct DescriptionSlot {
  std::mutex mutex;
  std::optional<MachineDescription> description;
};

// A function-local static is built on first use, and that construction is thread-safe.
DescriptionSlot& slot() {
  static DescriptionSlot instance;
  return instance;
}

}  // namespace

MachineDescription describe_machine(const MachineFacts& facts) {
  MachineDescription description;
  description.os = "linux";
  const auto version = facts.os_release ? present(pretty_name(*facts.os_release)) : std::nullopt;
  description.os_version = version.value_or("linux");
  // With a blank product name and the architecture "aarch64" the model is "aarch64"; if the
  // computer and host names are missing too, the name on the next line is "aarch64" as well.
  description.model = present(facts.product_name).value_or(present(facts.architecture).value_or("x86_64"));
  description.name = present(facts.computer_name).value_or(present(facts.host_name).value_or(description.model));
  return description;
}

MachineFacts read_machine_facts() {
  MachineFacts facts;
  if (const char* name = std::getenv("COMPUTERNAME")) facts.computer_name = std::string(name);
  std::array<char, 256> host{};
  // One byte less than the buffer is offered, so the last byte stays zero and the text is
  // terminated even when a long name is cut off.
  if (::gethostname(host.data(), host.size() - 1) == 0) facts.host_name = std::string(host.data());
  facts.os_release = read_text("/etc/os-release");
  // Tried only when the first file cannot be read, not when it lacks a PRETTY_NAME.
  if (!facts.os_release) facts.os_release = read_text("/usr/lib/os-release");
  facts.product_name = read_text("/sys/class/dmi/id/product_name");
  utsname system{};
  if (::uname(&system) == 0) facts.architecture = std::string(system.machine);
  return facts;
}

MachineDescription this_machine_description() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // Computed under the lock, so threads arriving together wait for one reading of the facts
  // instead of each doing their own.
  if (!s.description) s.description = describe_machine(read_machine_facts());
  return *s.description;
}

void preset_machine_description(MachineDescription description) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // A description computed by an earlier this_machine_description call fills the slot too, so a
  // preset must come before the first request to have an effect.
  if (!s.description) s.description = std::move(description);
}

}  // namespace zelto::identity
