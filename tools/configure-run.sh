#!/usr/bin/env bash
# Configures the build that ./run makes: the program alone, without the tests
# (they need packages of their own, which ./test installs and configures).
#   tools/configure-run.sh BUILD_DIR [more cmake arguments]
# The check in tests/setup configures through this script too, so that it sees
# exactly what ./run asks of the machine.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
shift
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOST_BUILD_TESTS=OFF "$@"
