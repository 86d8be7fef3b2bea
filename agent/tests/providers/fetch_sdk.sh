#!/usr/bin/env bash
# Installs the SDK pinned by the package-lock.json of a provider's outside
# check into a cache folder (see tools/npm_fetch_locked.sh).
#
#   fetch_sdk.sh PACKAGE_DIR CACHE_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
exec bash "${root}/tools/npm_fetch_locked.sh" "$1" "$2" "the SDK in $1"
