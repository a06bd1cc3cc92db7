#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages (and the icon
# font from the npm registry). Safe to run again: it does nothing when all is
# present and only refreshes the package lists when something is missing.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  libsqlite3-dev sqlite3
  libcpp-httplib-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  curl
)
# The UI's icon font comes from npm; the browser tests drive Debian's Chromium headless.
# `setup.sh --run` (what ./run.sh uses) leaves the browser out: the program does not need it.
if [[ "${ZENDRA_SKIP_BROWSER:-0}" != "1" ]]; then
  PACKAGES+=(nodejs)
  if [[ "${1:-}" != "--run" ]]; then
    PACKAGES+=(chromium)
  fi
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ "${ZENDRA_SKIP_BROWSER:-0}" != "1" && -f "$ROOT/package.json" ]]; then
  # Debian's nodejs comes without npm; Node.js from elsewhere usually brings its own.
  if ! command -v npm >/dev/null 2>&1; then
    echo "setup: installing npm"
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  # npm ci again whenever the lock file changed since the last install.
  if [[ ! -f "$ROOT/node_modules/.package-lock.json" ||
        "$ROOT/package-lock.json" -nt "$ROOT/node_modules/.package-lock.json" ||
        ! -d "$ROOT/node_modules/@fortawesome/fontawesome-free" ||
        ! -d "$ROOT/node_modules/playwright-core" ]]; then
    echo "setup: installing the npm packages of package-lock.json"
    (cd "$ROOT" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
fi
