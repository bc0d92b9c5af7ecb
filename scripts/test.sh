#!/usr/bin/env bash
# Set-up, build and every test; then the tests once more in a build of its
# own with AddressSanitizer and UndefinedBehaviorSanitizer. At the end, also
# when a phase fails, it prints the wall and CPU time of each phase, so every
# CI log shows where the time went.
set -euo pipefail
cd "$(dirname "$0")/.."

# CI builds carry no debug info (about a third of a cold build's CPU time);
# a developer's own run keeps whatever the build folders were configured
# with (RelWithDebInfo, with -g, unless said otherwise).
#
# CI runs each test once: the unit and peer tests and the fuzz shards in the
# sanitizer pass, which sees more faults in them, and the tests that pass
# leaves out (slow, unsanitized) in the plain pass, whose build then compiles
# only the test files that hold them. A developer's own run builds and runs
# every test in the plain build.
ci_options=()
plain_options=(-DKORVINTA_UNSANITIZED_TESTS_ONLY=OFF)
if [ "${CI:-}" = true ]; then
  ci_options=(-DKORVINTA_DEBUG_INFO=OFF)
  plain_options=(-DKORVINTA_UNSANITIZED_TESTS_ONLY=ON)
fi

# The CPU seconds (user, system) of this shell's finished children, as
# `times` reports them: every program a phase ran has been waited for by
# then, and each waited for its own children, so they all count. `times`
# runs in this shell, not in a command substitution's subshell, which has
# no children of its own.
cpu_file=$(mktemp)
cpu_seconds=""
# Sets cpu_seconds to "USER SYSTEM" of the children finished so far.
read_children_cpu() {
  times > "$cpu_file"
  cpu_seconds=$(awk 'END {
    for (i = 1; i <= 2; ++i) { split($i, p, "m"); sub("s", "", p[2]); s[i] = p[1] * 60 + p[2] }
    printf "%.1f %.1f\n", s[1], s[2]
  }' "$cpu_file")
}

phase_report=()
# phase NAME COMMAND...: runs the command and notes its wall, user and
# system seconds.
phase() {
  local name=$1
  shift
  local start_wall before after
  start_wall=$(date +%s.%N)
  read_children_cpu
  before=$cpu_seconds
  local status=0
  "$@" || status=$?
  read_children_cpu
  after=$cpu_seconds
  phase_report+=("$(awk -v name="$name" -v w0="$start_wall" -v w1="$(date +%s.%N)" \
                        -v b="$before" -v a="$after" -v status="$status" 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    printf "%-22s %9.0f %9.0f %9.0f%s\n", name, w1 - w0, y[1] - x[1], y[2] - x[2],
           status == 0 ? "" : "   (failed, status " status ")"
  }')")
  return "$status"
}

print_phases() {
  rm -f "$cpu_file"
  echo
  echo "scripts/test.sh phases on $(nproc) cores (seconds):"
  printf '%-22s %9s %9s %9s\n' phase wall user system
  local line
  for line in ${phase_report[@]+"${phase_report[@]}"}; do echo "$line"; done
}
trap print_phases EXIT

phase set-up bash scripts/setup.sh --tests
phase build bash scripts/build.sh build "${plain_options[@]}" ${ci_options[@]+"${ci_options[@]}"}
# Picard, the peer of several tests, runs on the JVM, whose default
# collector and second JIT tier cost a third more CPU than they save on runs
# of seconds like these; the results are the same. Whatever the caller set
# stays.
export JAVA_TOOL_OPTIONS=${JAVA_TOOL_OPTIONS:-"-XX:+UseSerialGC -XX:TieredStopAtLevel=1"}
phase ctest ctest --test-dir build -j"$(nproc)" --output-on-failure

# The benchmark drivers compiled in the plain build; the sanitizer pass
# runs none of them.
phase sanitizer-build bash scripts/build.sh build-sanitize -DKORVINTA_SANITIZE=ON -DKORVINTA_BENCHMARKS=OFF \
  ${ci_options[@]+"${ci_options[@]}"}
# A sanitizer report ends the program with status 86, which none of ours
# gives: the test that ran it fails, whatever status it expected.
#
# The tests of the slow label (suites ending in Slow: end-to-end runs over
# the shared sample data, tens of seconds each and several times that under
# the sanitizers) and of the unsanitized label (what only a build without the
# sanitizers can show) ran in the plain pass above; this pass runs every
# other test: the unit and peer labels and the fuzz shards (labelled slow and
# fuzz, tests/CMakeLists.txt). Each algorithm still runs end to end
# under the sanitizers there, through the real binary on the small
# fixtures of tests/data (the unit and peer suites of its test folder).
#
# AddressSanitizer's other options keep every check and the leak check;
# they cut what the processes of this pass cost the kernel: a quarantine of
# freed blocks of 16 MB instead of 256 MB, so that a process reuses its freed
# memory (and that memory's shadow) instead of faulting in new pages until
# 256 MB have passed through it, and allocation and free stacks kept for a
# report 10 frames deep instead of 30. A use after free is still caught
# while the block is among the last 16 MB freed. On a fuzz shard: a fifth
# less CPU and page faults. The shadow of a large block (htslib's codec
# buffers, a megabyte and more for every CRAM container) is cleared in
# place instead of by mapping fresh pages over it, which the next block
# then faulted in again: on the CRAM output suite a third fewer page faults
# and a fifth less system time; the checks are the same.
ASAN_OPTIONS=exitcode=86:quarantine_size_mb=16:malloc_context_size=10:clear_shadow_mmap_threshold=1073741824 \
  UBSAN_OPTIONS=halt_on_error=1:exitcode=86:print_stacktrace=1 \
  phase sanitizer-ctest ctest --test-dir build-sanitize -j"$(nproc)" --output-on-failure \
  -L '^(unit|peer|fuzz)$'
