#!/usr/bin/env bash
# Builds the two installable packages into dist/: the Debian package
# (brivex-printer_<version>_amd64.deb) and the Windows installer
# (BrivexPrinter-<version>-x64.msi), with a SHA256SUMS file. Each comes from a build of
# its own (build/package-linux, build/package-windows) with tests, benchmarks and tools
# off. The version is BRIVEX_VERSION from the environment, or the project's default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVEX_BUILD_TESTS=OFF -DBRIVEX_BUILD_BENCH=OFF -DBRIVEX_BUILD_TOOLS=OFF
          -DBRIVEX_WERROR=ON)
if [[ -n "${BRIVEX_VERSION:-}" ]]; then settings+=("-DBRIVEX_VERSION=$BRIVEX_VERSION"); else settings+=(-UBRIVEX_VERSION); fi
jobs=$(nproc)

echo "=== Debian package"
cmake -S . -B build/package-linux -G Ninja "${settings[@]}" >/dev/null
cmake --build build/package-linux -j "$jobs" --target package

echo "=== Windows installer"
cmake -S . -B build/package-windows -G Ninja --toolchain cmake/mingw-w64.cmake "${settings[@]}" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/package-windows -j "$jobs" --target msi

version=$(sed -n 's/^BRIVEX_VERSION:STRING=//p' build/package-linux/CMakeCache.txt)
rm -rf dist
mkdir -p dist
cp "build/package-linux/brivex-printer_${version}_amd64.deb" "build/package-windows/BrivexPrinter-${version}-x64.msi" dist/
(cd dist && sha256sum -- *.deb *.msi > SHA256SUMS)
ls -l dist
