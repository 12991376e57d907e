#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything and runs the whole test suite.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
cmake --build "$build"
cd "$build"
ctest --output-on-failure -j2 --timeout 300
