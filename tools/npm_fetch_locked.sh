#!/usr/bin/env bash
# Installs the npm packages pinned by the package-lock.json of an outside
# check into a cache folder outside the source tree (npm ci checks every
# package against its integrity hash; no install script runs). When the npm
# registry cannot be reached the folder stays empty and the check reports
# itself skipped.
#
#   npm_fetch_locked.sh CHECK_DIR CACHE_DIR WHAT
set -euo pipefail
here="$(cd "$1" && pwd)"
cache="$2"
what="$3"
stamp="${cache}/installed-lock"
if [ -f "${stamp}" ] && cmp -s "${stamp}" "${here}/package-lock.json"; then exit 0; fi
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is not installed; the ${what} check will be skipped."
  exit 0
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/zelto-npm.XXXXXX")"
trap 'rm -rf "${work}"' EXIT
cp "${here}/package.json" "${here}/package-lock.json" "${work}/"
if ! (cd "${work}" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >"${work}/npm.log" 2>&1); then
  if ! npm ping >/dev/null 2>&1; then
    echo "The npm registry is not reachable; the ${what} check will be skipped."
    exit 0
  fi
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
