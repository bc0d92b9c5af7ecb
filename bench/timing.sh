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
chunks() { awk '{ print $1, 1, $2 }' "$reference.fai" | span_chunks "$1" -; }

# span_chunks N [SPANS]: N chunks of about equal length of the spans
# ("contig start end", 1-based, inclusive; default $work/spans), each a
# comma-separated region list.
span_chunks() {
  awk -v n="$1" '{ name[NR] = $1; from[NR] = $2; to[NR] = $3; total += $3 - $2 + 1 }
    END { size = int((total + n - 1) / n); left = size; line = ""
      for (c = 1; c <= NR; ++c) for (s = from[c]; s <= to[c]; ) {
        e = s + left - 1; if (e > to[c]) e = to[c]
        line = line (line == "" ? "" : ",") name[c] ":" s "-" e
        left -= e - s + 1; s = e + 1
        if (left == 0) { print line; line = ""; left = size } }
      if (line != "") print line }' "${2:-$work/spans}"
}

# bench_spans NAME REGION: the spans a bench covers into $work/spans
# ("contig start end", 1-based, inclusive) and $work/spans.bed: those of
# REGION (comma-separated chr:B-E or chr), or every contig of $reference
# when it is empty. NAME is the script's, for the error. Sets bases (their
# length) and span_list (chr:B-E,...).
bench_spans() {
  if [ -z "$2" ]; then
    awk '{ print $1, 1, $2 }' "$reference.fai" > "$work/spans"
  else
    tr ',' '\n' <<< "$2" | awk -v name="$1" 'NR == FNR { len[$1] = $2; next }
      $0 != "" { split($0, f, /[:-]/)
        if (!(f[1] in len)) { print name ": unknown contig " f[1] > "/dev/stderr"; exit 1 }
        s = f[2] == "" ? 1 : f[2]; e = f[3] == "" ? len[f[1]] : f[3]; if (e > len[f[1]]) e = len[f[1]]
        print f[1], s, e }' "$reference.fai" - > "$work/spans"
  fi
  awk '{ printf "%s\t%d\t%d\n", $1, $2 - 1, $3 }' "$work/spans" > "$work/spans.bed"
  bases=$(awk '{ s += $3 - $2 + 1 } END { print s }' "$work/spans")
  span_list=$(awk '{ print $1 ":" $2 "-" $3 }' "$work/spans" | paste -sd,)
}

# verdict CONDITION: "met" for 1, else "MISSED" (a target's line).
verdict() { if [ "$1" = 1 ]; then echo met; else echo MISSED; fi; }
# le A B: 1 when A <= B, else 0.
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }

# key CONFIG: a configuration's name ("WHO THREADS PIECES...") as a file
# name, for its outputs in $work.
key() { tr ' /' '._' <<< "$1"; }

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

# keep_timers OUT: the stage timer lines ("name: N calls U user S sys R
# real") of the last measured run's standard error, into OUT.
keep_timers() { grep -E '^"?[A-Za-z_]+"?: [0-9]+ calls' "$work/stderr.txt" > "$1" || true; }
# timers_of TIMERS CPU: per timer of the caller's $timer_names, its user +
# system seconds summed over the threads (from keep_timers' file TIMERS)
# and its share of the run's CPU seconds.
timers_of() {
  awk -v names="$timer_names" -v cpu="$2" 'BEGIN { n = split(names, list, " ") }
    { name = $1; sub(/:$/, "", name); gsub(/"/, "", name); t[name] = $4 + $6 }
    END { for (i = 1; i <= n; ++i) {
        if (list[i] in t) printf " %8.2f %5.1f%%", t[list[i]], (cpu > 0 ? 100 * t[list[i]] / cpu : 0)
        else printf " %8s %6s", "-", "-" }
      printf "\n" }' "$1"
}
