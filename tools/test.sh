#!/usr/bin/env bash
# Sets up if needed (tools/setup.sh), then runs every test.
#   tools/test.sh [--sanitize address|thread] [ctest arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

setup_args=()
build_dir=build
if [ "${1:-}" = "--sanitize" ]; then
  setup_args=(--sanitize "${2:-}")
  build_dir="build-${2:-}"
  shift $(($# >= 2 ? 2 : 1))
fi
bash tools/setup.sh "${setup_args[@]}"
cd "${build_dir}"
# Two more tests than cores: about half of the tests' time is waiting (for a
# child process, a server, a time limit), so the cores would idle otherwise.
ctest --output-on-failure -j"$(($(nproc) + 2))" "$@"
