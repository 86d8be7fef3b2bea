/*
 * Writes the script and its input to a scratch folder, runs the interpreter through popen and
 * collects its standard output. Standard error goes to a file in the same folder, which is read
 * only to explain a failure. The folder lives until the function returns, so that file is still
 * there when the message is built.
 */
#include "base/tests/support/python_oracle.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace zelto::testing {
namespace {

namespace fs = std::filesystem;

// A file in a fresh temporary folder, removed with the folder.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "zelto-oracle-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path write(const std::string& name, std::string_view bytes) const {
    fs::path path = path_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the script starts.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

Result<std::string> run_python_oracle(std::string_view script, std::string_view input) {
  ScratchFolder folder;
  fs::path script_path = folder.write("oracle.py", script);
  fs::path input_path = folder.write("input", input);
  fs::path error_path = folder.path() / "stderr";
  std::string command = "/usr/bin/python3 '" + script_path.string() + "' '" + input_path.string() + "' 2>'" +
                        error_path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return fail("cannot start /usr/bin/python3");
  std::string output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // Waits for the command to end, so its error file is complete before it is read.
  int status = pclose(pipe);
  // Death by a signal counts as failure too; WEXITSTATUS has meaning only after a normal exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return fail("the oracle script failed (status " + std::to_string(status) + "): " + read_all(error_path));
  }
  return output;
}

}  // namespace zelto::testing
