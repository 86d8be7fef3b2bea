#!/usr/bin/env bash
# Installs the npm packages pinned by a package-lock.json (npm ci checks
# every package against its integrity hash; no install script runs) into a
# folder of the dependency cache, outside the source tree. Run by
# tools/setup.sh; tests and benchmarks only read the folder. A second run
# with the same lock file does nothing.
#
#   npm_fetch_locked.sh LOCK_DIR CACHE_DIR WHAT
set -euo pipefail
here="$(cd "$1" && pwd)"
cache="$2"
what="$3"
stamp="${cache}/installed-lock"
if [ -f "${stamp}" ] && cmp -s "${stamp}" "${here}/package-lock.json"; then exit 0; fi
echo "    ${what}"
command -v npm >/dev/null 2>&1 || { echo "npm is not installed: cannot fetch ${what}." >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/zelto-npm.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
cp "${here}/package.json" "${here}/package-lock.json" "${work}/"
if ! (cd "${work}" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >"${work}/npm.log" 2>&1); then
  cat "${work}/npm.log" >&2
  echo "npm ci of ${what} failed." >&2
  exit 1
fi
mkdir -p "$(dirname "${cache}")"
rm -rf "${cache}.old"
[ ! -d "${cache}" ] || mv "${cache}" "${cache}.old"
mv "${work}" "${cache}"
rm -rf "${cache}.old"
cp "${here}/package-lock.json" "${stamp}"
