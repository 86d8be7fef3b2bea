/*
 * Writes small C, Python and JavaScript projects to disk and returns, for each one, the shell
 * command that builds and tests it and the marker that shows success. The toolchain is probed
 * while writing: Python picks its test runner by what can be imported, and the npm project is left
 * out where npm is not found. The commands use relative paths, so they have to be run with the
 * workspace as the current folder.
 */
#include "agent/tests/support/workspace_projects.hpp"

#include <cstdlib>
#include <fstream>

namespace zelto::testing {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
  // Missing parent folders are created first, because ofstream does not create them; an existing
  // file is overwritten.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

bool shell_succeeds(const char* command) { return std::system(command) == 0; }

}  // namespace

std::vector<WorkspaceProject> write_workspace_projects(const std::filesystem::path& workspace) {
  std::vector<WorkspaceProject> projects;
  // Both C projects share this source. The printed "sum 42" is what make check greps for, while
  // the exit status of 0 is what CTest judges.
  const std::string adder = "#include <stdio.h>\nint add(int a, int b) { return a + b; }\n"
                            "int main(void) { printf(\"sum %d\\n\", add(40, 2)); return add(40, 2) == 42 ? 0 : 1; }\n";

  write(workspace / "c" / "adder.c", adder);
  // make requires the tabs before the recipe lines. A failed grep fails the check target, and &&
  // then keeps the marker from being printed.
  write(workspace / "c" / "Makefile",
        "adder: adder.o\n\t$(CC) -o $@ adder.o\n"
        "adder.o: adder.c\n\t$(CC) -O0 -c -o $@ adder.c\n"
        "check: adder\n\t./adder | grep -q 'sum 42'\n");
  projects.push_back({"make", "cd c && make -j2 check && echo make-passed", "make-passed"});

  write(workspace / "cm" / "adder.c", adder);
  write(workspace / "cm" / "CMakeLists.txt",
        "cmake_minimum_required(VERSION 3.16)\nproject(adder C)\nenable_testing()\n"
        "add_executable(adder adder.c)\nadd_test(NAME adds COMMAND adder)\n");
  // The cd for ctest sits in a subshell, so it does not change the folder of the rest of the
  // command.
  projects.push_back({"cmake",
                      "cmake -S cm -B cm/build -G 'Unix Makefiles' && cmake --build cm/build -j2 && "
                      "(cd cm/build && ctest --output-on-failure) && echo cmake-passed",
                      "cmake-passed"});

  write(workspace / "py" / "adder.py", "def add(a, b):\n    return a + b\n");
  // The test_ prefix matters: both pytest and unittest discovery find the file by it, as the
  // command names no file.
  write(workspace / "py" / "test_adder.py",
        "import unittest\nfrom adder import add\n\n"
        "class AdderTest(unittest.TestCase):\n    def test_adds(self):\n        self.assertEqual(add(40, 2), 42)\n");
  // The import is tried with the same python3 that runs the tests, so a pytest belonging to
  // another interpreter does not count.
  const bool pytest = shell_succeeds("python3 -c 'import pytest' >/dev/null 2>&1");
  projects.push_back({pytest ? "pytest" : "unittest",
                      std::string("cd py && python3 -m ") + (pytest ? "pytest -q" : "unittest -v") +
                          " && echo python-passed",
                      "python-passed"});

  if (shell_succeeds("command -v npm >/dev/null 2>&1")) {
    write(workspace / "js" / "package.json",
          "{\"name\": \"adder\", \"version\": \"1.0.0\", \"private\": true, \"scripts\": {\"test\": \"node test.js\"}}\n");
    write(workspace / "js" / "test.js",
          "const assert = require('assert');\nassert.strictEqual(40 + 2, 42);\n");
    projects.push_back({"npm", "cd js && npm test && echo npm-passed", "npm-passed"});
  }
  return projects;
}

}  // namespace zelto::testing
