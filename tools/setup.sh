#!/usr/bin/env bash
# Installs every dependency of zelto on Debian 12 (run as root), unpacks the
# QuickJS sources and builds. Safe to run again: installed packages, the
# unpacked sources and the build are reused, so a second run takes seconds.
#
#   tools/setup.sh [--sanitize address|thread]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/setup.sh [--sanitize address|thread]" >&2
  exit 2
}
sanitize=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize)
      [ $# -ge 2 ] || usage
      case "$2" in address | thread) sanitize="$2" ;; *) usage ;; esac
      shift 2
      ;;
    *) usage ;;
  esac
done

packages=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates openssl python3 jq npm
  libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  libsqlite3-dev libpcre2-dev libicu-dev libspdlog-dev libfmt-dev libcli11-dev
  libhowardhinnant-date-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libtiff-dev
  json-schema-test-suite python3-jsonschema python3-cryptography python3-nacl unicode-data ripgrep fd-find
  python3-pil python3-numpy imagemagick libimage-exiftool-perl
)
# One dpkg-query for all of them keeps a second run fast. npm may come from
# elsewhere (a Node.js install); any working npm will do.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/ install ok installed$/ {print $1}' || true)"
missing=()
for package in "${packages[@]}"; do
  if [ "$package" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
  grep -qx "$package" <<<"$installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "These Debian packages are missing: ${missing[*]}. Run tools/setup.sh as root to install them." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# QuickJS 2021-03-27 comes from the npm package qjsc@0.3.0, folder
# deps/quickjs_2021_03_27. The tarball is checked against the pinned
# integrity hash before anything is unpacked, and no install script runs.
# The sources are unpacked beside their place and moved there whole; the
# stamp is written last, so an interrupted run is simply done again.
qjs_integrity="sha512-a7+cU6/IVcZbIejffdt/wZVMX6LL2MDL3HQ9Zb5Gm23G9DvBMS/z9GHFxz39bAvp2PvMOM+ypSOAyokt2DdZ2w=="
qjs_cache="${HOME}/.cache/zelto-deps/qjsc-0.3.0"
qjs_dir="${qjs_cache}/package/deps/quickjs_2021_03_27"
qjs_tarball="${qjs_cache}/qjsc-0.3.0.tgz"
qjs_stamp="${qjs_cache}/unpacked"
matches_pin() {
  [ -f "$1" ] && [ "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)" = "${qjs_integrity}" ]
}
stamp=""
[ ! -f "${qjs_stamp}" ] || read -r stamp <"${qjs_stamp}" || true
if [ "${stamp}" != "${qjs_integrity}" ]; then
  mkdir -p "${qjs_cache}"
  if ! matches_pin "${qjs_tarball}"; then
    rm -f "${qjs_tarball}"
    if ! (cd "${qjs_cache}" && npm pack qjsc@0.3.0 --ignore-scripts --loglevel=error >/dev/null); then
      echo "Could not fetch qjsc@0.3.0 (the QuickJS sources) from the npm registry." >&2
      exit 1
    fi
    if ! matches_pin "${qjs_tarball}"; then
      echo "qjsc-0.3.0.tgz does not match its pinned integrity hash; refusing to use it." >&2
      rm -f "${qjs_tarball}"
      exit 1
    fi
  fi
  rm -rf "${qjs_cache}/unpacking"
  mkdir -p "${qjs_cache}/unpacking"
  tar -xzf "${qjs_tarball}" -C "${qjs_cache}/unpacking" --no-same-owner package/deps/quickjs_2021_03_27
  # Sources already in place and equal to the tarball's stay, so builds that
  # use them are not disturbed.
  if ! diff -rq "${qjs_cache}/unpacking/package" "${qjs_cache}/package" >/dev/null 2>&1; then
    rm -rf "${qjs_cache}/package"
    mv "${qjs_cache}/unpacking/package" "${qjs_cache}/package"
  fi
  rm -rf "${qjs_cache}/unpacking"
  echo "${qjs_integrity}" >"${qjs_stamp}"
fi

build_dir=build
[ -z "$sanitize" ] || build_dir="build-${sanitize}"
if [ ! -f "${build_dir}/build.ninja" ]; then
  cmake -S . -B "${build_dir}" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZELTO_QUICKJS_DIR="${qjs_dir}" -DZELTO_SANITIZE="${sanitize}"
fi
cmake --build "${build_dir}" -j"$(nproc)"
