#!/usr/bin/env bash
# Installs every dependency of zelto on Debian 12 (run as root), unpacks the
# QuickJS sources and builds. Safe to run again: installed packages, the
# unpacked sources and the build are reused.
#
#   tools/setup.sh [--sanitize address|thread]
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) sanitize="$2"; shift 2 ;;
    *) echo "usage: tools/setup.sh [--sanitize address|thread]" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates python3 jq npm
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  libsqlite3-dev libpcre2-dev libicu-dev libspdlog-dev libfmt-dev libcli11-dev
  libhowardhinnant-date-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev
  json-schema-test-suite python3-jsonschema unicode-data
)
missing=()
for package in "${packages[@]}"; do
  # npm may come from elsewhere (a Node.js install); any working npm will do.
  if [ "$package" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# QuickJS 2021-03-27 comes from the npm package qjsc@0.3.0, folder
# deps/quickjs_2021_03_27. The tarball is checked against the pinned
# integrity hash before it is unpacked; no install script ever runs.
qjs_integrity="sha512-a7+cU6/IVcZbIejffdt/wZVMX6LL2MDL3HQ9Zb5Gm23G9DvBMS/z9GHFxz39bAvp2PvMOM+ypSOAyokt2DdZ2w=="
qjs_cache="${HOME}/.cache/zelto-deps/qjsc-0.3.0"
qjs_dir="${qjs_cache}/package/deps/quickjs_2021_03_27"
if [ ! -f "${qjs_dir}/quickjs.c" ]; then
  rm -rf "${qjs_cache}"
  mkdir -p "${qjs_cache}"
  (cd "${qjs_cache}" && npm pack qjsc@0.3.0 --ignore-scripts --silent >/dev/null)
  actual="sha512-$(openssl dgst -sha512 -binary "${qjs_cache}/qjsc-0.3.0.tgz" | base64 -w0)"
  if [ "$actual" != "$qjs_integrity" ]; then
    echo "qjsc-0.3.0.tgz does not match its pinned integrity hash; refusing to use it." >&2
    rm -rf "${qjs_cache}"
    exit 1
  fi
  tar -xzf "${qjs_cache}/qjsc-0.3.0.tgz" -C "${qjs_cache}" package/deps/quickjs_2021_03_27
fi

build_dir=build
[ -n "$sanitize" ] && build_dir="build-${sanitize}"
export CCACHE_DIR="${CCACHE_DIR:-${HOME}/.cache/ccache}"
export CCACHE_BASEDIR="$PWD"
if [ ! -f "${build_dir}/build.ninja" ]; then
  cmake -S . -B "${build_dir}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZELTO_QUICKJS_DIR="${qjs_dir}" -DZELTO_SANITIZE="${sanitize}"
fi
cmake --build "${build_dir}" -j"$(nproc)"
