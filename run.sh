#!/usr/bin/env bash
# Sets up the machine, builds an optimised program and starts it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
scripts/setup.sh --run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZENDRA_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target zendra-loan-book
exec build/release/src/host/zendra-loan-book "$@"
