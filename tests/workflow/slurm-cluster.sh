#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for the workflow's test: its own
# munge key and socket, controller and node daemon on free ports, every file
# in the folder given.
#
#   slurm-cluster.sh start DIR   starts it; prints SLURM_CONF=DIR/slurm.conf,
#                                or fails with the reason on standard error
#   slurm-cluster.sh stop DIR    ends the daemons it started (by their pids)
#
# Needs root (slurmd runs the jobs as their user, munged must own its key)
# and Debian's munge and slurm-wlm.
set -euo pipefail

command=${1:-}
dir=${2:-}
[ -n "$command" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
dir=$(cd "$dir" && pwd)

# Each daemon takes a second or two to end: they are told all at once, then
# waited for.
stop() {
  local name pid pids=()
  for name in slurmd slurmctld munged; do
    [ -s "$dir/$name.pid" ] || continue
    pid=$(cat "$dir/$name.pid")
    kill "$pid" 2>/dev/null || true
    pids+=("$pid")
  done
  for pid in ${pids[@]+"${pids[@]}"}; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -f "$dir/slurmd.pid" "$dir/slurmctld.pid" "$dir/munged.pid"
}

# Two TCP ports of the loopback that nothing listens on, one a line. The
# system's python3: a version manager's shim first on the search path costs
# a second of CPU of its own.
free_ports() {
  command -p python3 -c 'import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1]); print(b.getsockname()[1])'
}

# Waits until the node takes jobs, or fails naming the logs.
wait_for_node() {
  for _ in $(seq 150); do
    if sinfo -h -N -o '%T' 2>/dev/null | grep -Eq '^(idle|mixed|allocated)'; then return 0; fi
    sleep 0.2
  done
  echo "slurm-cluster: the node did not come up; sinfo says: $(sinfo -h -N -o '%N %T %E' 2>&1)" >&2
  tail -n 5 "$dir/slurmctld.log" "$dir/slurmd.log" >&2 2>/dev/null || true
  return 1
}

start() {
  [ "$(id -u)" -eq 0 ] || { echo "slurm-cluster: needs root (slurmd and munged run as root)" >&2; return 1; }
  local tool
  for tool in munged mungekey slurmctld slurmd sbatch sinfo; do
    command -v "$tool" > /dev/null || { echo "slurm-cluster: $tool is not installed (munge, slurm-wlm)" >&2; return 1; }
  done
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool"
  chmod 700 "$dir/munge"
  mungekey --create --keyfile="$dir/munge/munge.key" --force
  munged --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munge/munge.seed" \
    < /dev/null > /dev/null 2>&1

  local node
  node=$(slurmd -C | head -n 1)  # NodeName=HOST CPUs=... RealMemory=...: what this machine has
  local host=${node#NodeName=}
  host=${host%% *}
  local ports
  mapfile -t ports < <(free_ports)
  [ "${#ports[@]}" -eq 2 ] || { echo "slurm-cluster: found no free ports" >&2; return 1; }
  cat > "$dir/slurm.conf" <<CONF
ClusterName=korvintatest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/builtin
ReturnToService=2
MpiDefault=none
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$dir/slurm.conf
  # The daemons log into the folder; their own streams would keep a caller's
  # pipes open.
  slurmctld -i < /dev/null > /dev/null 2>&1
  slurmd < /dev/null > /dev/null 2>&1
  wait_for_node
  echo "SLURM_CONF=$dir/slurm.conf"
}

case "$command" in
  start) start || { stop; exit 1; } ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR" >&2; exit 2 ;;
esac
