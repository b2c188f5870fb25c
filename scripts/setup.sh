#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need on Debian 12.
# Installs only what is missing and is safe to run any number of times.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libutf8proc-dev libcups2-dev libstb-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  cups cups-daemon cups-client curl wrk valgrind tzdata ccache
  # The Windows executable (cross build) and its smoke test under Wine.
  g++-mingw-w64-x86-64-posix mingw-w64 wine wine64
  # The fuzz targets (libFuzzer with clang 19).
  clang-19 libclang-rt-19-dev
  # The browser tests of the management UI.
  chromium
  systemd util-linux  # systemd-analyze checks the service unit; unshare, setpriv run the service test
  # The packages: the Debian package (CPack, dpkg-shlibdeps, lintian) and the Windows
  # installer (wixl, a WiX-compatible MSI compiler).
  dpkg-dev lintian wixl
  # The format check of the C++ sources (.clang-format).
  clang-format
)
# The management UI is built with Node (20 or later is preinstalled on the build
# machines; Debian's own nodejs otherwise).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The UI's Node packages, exactly as pinned in web/package-lock.json. Reinstalled only
# when the lock file changed since the last install.
web_dir="$(cd "$(dirname "$0")/.." && pwd)/web"
lock_sum=$(sha256sum "$web_dir/package-lock.json" | cut -d' ' -f1)
stamp="$web_dir/node_modules/.brivex-lock-sum"
if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$lock_sum" ]]; then
  echo "setup: installing the management UI's Node packages (npm ci)"
  (cd "$web_dir" && npm ci --no-audit --no-fund)
  echo "$lock_sum" > "$stamp"
fi
