// This process's memory as the kernel counts it, for the benchmarks that
// print a peak beside their times.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace zelto::bench {

// A field of /proc/self/status ("VmRSS", "VmHWM") in KiB; -1 when absent.
inline long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Makes the peak resident set the current one; false where the kernel does
// not allow it.
inline bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace zelto::bench
