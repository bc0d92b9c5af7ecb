#!/usr/bin/env bash
# Set-up, build and every test; then every test once more in a build of its
# own with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
ctest --test-dir build -j"$(nproc)" --output-on-failure

bash scripts/build.sh build-sanitize -DKORVINTA_SANITIZE=ON
# A sanitizer report ends the program with status 86, which none of ours
# gives: the test that ran it fails, whatever status it expected.
ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=halt_on_error=1:exitcode=86:print_stacktrace=1 \
  ctest --test-dir build-sanitize -j"$(nproc)" --output-on-failure
