#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing. With --bench, also
# the tools the benchmarks compare against (optional: a benchmark skips a missing one).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libboost1.81-dev libzip-dev libfmt-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev libpng-dev
)
# Only for the benchmarks: aria2c beside the download kit.
bench_packages=(aria2)
[ "${1:-}" = "--bench" ] && packages+=("${bench_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
