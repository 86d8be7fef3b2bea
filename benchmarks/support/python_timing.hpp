// Runs a python3 timing script of a benchmark's peer and reads the one
// number it prints.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zelto::bench {

// Writes `script` into `folder` as `name` and runs it
// with `arguments`; 0 when it printed no number.
inline double run_python_number(const std::string& script, const std::filesystem::path& folder,
                                const std::string& name, const std::string& arguments) {
  const std::filesystem::path script_path = folder / name;
  std::ofstream(script_path) << script;
  const std::string command = "python3 " + script_path.string() + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double number = 0;
  if (std::fscanf(pipe, "%lf", &number) != 1) number = 0;
  ::pclose(pipe);
  return number;
}

}  // namespace zelto::bench
