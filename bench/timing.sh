# Timing helpers shared by the benchmark scripts (sourced, not run).
# REPEAT (default 3) runs per measurement; the best one counts.
repeat=${REPEAT:-3}

# best_ns COMMAND...: the shortest wall time of $repeat runs, in ns; the
# command's standard output is discarded.
best_ns() {
  local best="" start end t
  for _ in $(seq "$repeat"); do
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
# ratio OURS PEER: peer / ours for times (above 1: ours is faster).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }

# relative OURS PEER: ours / peer (below 1: ours is faster).
relative() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# measure COMMAND...: wall, user+sys CPU seconds and peak RSS in MB of the
# run with the shortest wall time of MEASURE_REPEAT runs (default 1: wall
# times on a shared machine move 10-15% between identical runs, and one
# run is what the slow single-thread rows can afford). The caller's $work
# holds the scratch files; a failing command ends the script with its
# error output.
measure() {
  local best="" line
  for _ in $(seq "${MEASURE_REPEAT:-1}"); do
    if ! /usr/bin/time -o "$work/time.txt" -f "%e %U %S %M" "$@" > /dev/null 2> "$work/stderr.txt"; then
      cat "$work/stderr.txt" >&2
      exit 1
    fi
    line=$(awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 / 1024 }' "$work/time.txt")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
  done
  echo "$best"
}

# run_once COMMAND...: wall ns, user+system CPU ms and peak RSS MB of one
# run, standard output discarded. The caller's $work holds the scratch files;
# a failing command ends the script with its error output.
run_once() {
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -o "$work/time.txt" -f "%U %S %M" "$@" > /dev/null 2> "$work/stderr.txt"; then
    cat "$work/stderr.txt" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v ns=$(( end - start )) '{ printf "%d %d %d\n", ns, ($1 + $2) * 1000, $3 / 1024 }' "$work/time.txt"
}

# median_of: the median of the numbers on standard input, one per line.
median_of() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# faster WALL-CPU-MB CANDIDATE: the one with the shorter wall time.
faster() {
  if [ -z "$1" ] || awk -v a="${2%% *}" -v b="${1%% *}" 'BEGIN { exit !(a < b) }'; then echo "$2"; else echo "$1"; fi
}

# chunks N: N chunks of about equal length of the contigs of $reference.fai,
# each a comma-separated region list (the peers' parallel runs).
chunks() {
  awk -v n="$1" '{ name[NR] = $1; len[NR] = $2; total += $2 }
    END { size = int((total + n - 1) / n); left = size; line = ""
      for (c = 1; c <= NR; ++c) for (s = 1; s <= len[c]; ) {
        e = s + left - 1; if (e > len[c]) e = len[c]
        line = line (line == "" ? "" : ",") name[c] ":" s "-" e
        left -= e - s + 1; s = e + 1
        if (left == 0) { print line; line = ""; left = size } }
      if (line != "") print line }' "$reference.fai"
}

# verdict CONDITION: "met" for 1, else "MISSED" (a target's line).
verdict() { if [ "$1" = 1 ]; then echo met; else echo MISSED; fi; }
# le A B: 1 when A <= B, else 0.
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

# interleaved_rounds RUN CONFIG...: ROUNDS (default 1) rounds, each over
# the configurations in the order given, so that a change of the machine's
# load falls on every configuration alike; `RUN CONFIG` runs one and prints
# measure's line. Each configuration's fastest round goes into the
# caller's associative array best.
interleaved_rounds() {
  local run=$1 round config result
  shift
  for round in $(seq "${ROUNDS:-1}"); do
    for config in "$@"; do
      result=$("$run" "$config")
      best[$config]=$(faster "${best[$config]:-}" "$result")
      echo "round $round: $config: $result (wall s, CPU s, MB); load $(cut -d' ' -f1 /proc/loadavg)" >&2
    done
  done
}
