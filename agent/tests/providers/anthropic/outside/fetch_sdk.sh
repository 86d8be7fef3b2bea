#!/usr/bin/env bash
# Installs the Messages SDK pinned by package-lock.json beside this file into
# a cache folder (see tools/npm_fetch_locked.sh).
#
#   fetch_sdk.sh CACHE_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec bash "${here}/../../../../../tools/npm_fetch_locked.sh" "${here}" "$1" "the Messages SDK"
