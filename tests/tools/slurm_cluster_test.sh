#!/bin/sh
# Starts a one-node Slurm cluster with tools/slurm-cluster in a temporary
# directory and checks that it runs real work: a four-task job array whose
# tasks each write a file, and a join job held by --dependency=afterok until
# all of them have succeeded. A second array with a failing task checks that
# its join is held for good, and a job still running at the end checks that
# stopping the cluster ends it with the daemons.
#
#   tests/tools/slurm_cluster_test.sh [PATH/TO/tools/slurm-cluster]
set -u
cluster="${1:-$(dirname "$0")/../../tools/slurm-cluster}"
# Short, as the cluster's sockets live in it.
dir="$(mktemp -d /tmp/glimra-slurm.XXXXXX)"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Whether process $1 exists and has not ended (a zombie has).
running() {
  [ -r "/proc/$1/stat" ] || return 1
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)"
  [ -n "$state" ] && [ "$state" != Z ]
}

show_logs() {
  for log in "$dir"/log/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log"
    tail -n 30 "$log"
  done
}

stopped=no
cleanup() {
  status=$?
  [ "$stopped" = yes ] || "$cluster" stop "$dir" || true
  [ "$status" -eq 0 ] || show_logs
  rm -rf "$dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Waits up to about $1 seconds for the command $2... to succeed.
wait_for() {
  tries=$(($1 * 10))
  shift
  until "$@"; do
    [ "$tries" -gt 0 ] || return 1
    tries=$((tries - 1))
    sleep 0.1
  done
}

job_state() {
  scontrol show job "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p' | head -n 1
}

job_reason() {
  scontrol show job "$1" 2>/dev/null | sed -n 's/.* Reason=\([^ ]*\).*/\1/p' | head -n 1
}

# Whether job $1 has ended, well or not.
ended() {
  case "$(job_state "$1")" in
    COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY | BOOT_FAIL | DEADLINE | PREEMPTED) return 0 ;;
  esac
  return 1
}

reason_is() {
  [ "$(job_reason "$1")" = "$2" ]
}

# sbatch --parsable prints "ID" or "ID;CLUSTER".
submit() {
  sbatch --parsable "$@" | cut -d';' -f1
}

if ! lines="$("$cluster" start "$dir")"; then
  echo "FAIL: tools/slurm-cluster start"
  exit 1
fi
eval "$lines"
[ "${SLURM_CONF:-}" = "$dir/slurm.conf" ] || fail "start printed no SLURM_CONF for $dir: $lines"
scontrol ping | grep -q "is UP" || fail "the controller does not answer a ping"
node_state="$(sinfo -h -N -o %t)"
[ "$node_state" = idle ] || fail "the node is '$node_state' after start, not idle"
for daemon in munged slurmctld slurmd; do
  pid="$(cat "$dir/run/$daemon.pid" 2>/dev/null)"
  [ -n "$pid" ] && running "$pid" || fail "no running $daemon recorded in $dir/run"
done
daemons="$(cat "$dir"/run/*.pid)"

mkdir -p "$dir/work"
# Each task waits (for a bounded time) until the test has seen the join
# held while the array runs.
cat >"$dir/work/chunk.sh" <<'EOF'
#!/bin/sh
touch "started-$SLURM_ARRAY_TASK_ID"
tries=600
while [ ! -e go ] && [ "$tries" -gt 0 ]; do
  tries=$((tries - 1))
  sleep 0.1
done
[ -e go ] || exit 1
echo "chunk $SLURM_ARRAY_TASK_ID of job $SLURM_ARRAY_JOB_ID" >"chunk-$SLURM_ARRAY_TASK_ID.txt"
EOF
cat >"$dir/work/join.sh" <<'EOF'
#!/bin/sh
cat chunk-0.txt chunk-1.txt chunk-2.txt chunk-3.txt >joined.txt.part
mv joined.txt.part joined.txt
EOF
cat >"$dir/work/flaky.sh" <<'EOF'
#!/bin/sh
[ "$SLURM_ARRAY_TASK_ID" != 1 ] || exit 3
touch "flaky-$SLURM_ARRAY_TASK_ID.txt"
EOF
cat >"$dir/work/flaky-join.sh" <<'EOF'
#!/bin/sh
touch flaky-joined.txt
EOF
cat >"$dir/work/long.sh" <<'EOF'
#!/bin/sh
echo $$ >long.pid
sleep 300
EOF
chmod +x "$dir"/work/*.sh

array="$(submit --array=0-3 --output="$dir/work/chunk-%a.log" --chdir="$dir/work" "$dir/work/chunk.sh")"
case "$array" in '' | *[!0-9]*) fail "sbatch gave no array id: '$array'"; exit 1 ;; esac
join="$(submit --dependency=afterok:"$array" --output="$dir/work/join.log" --chdir="$dir/work" "$dir/work/join.sh")"
flaky="$(submit --array=0-2 --output="$dir/work/flaky-%a.log" --chdir="$dir/work" "$dir/work/flaky.sh")"
flaky_join="$(submit --dependency=afterok:"$flaky" --output="$dir/work/flaky-join.log" --chdir="$dir/work" "$dir/work/flaky-join.sh")"
echo "submitted array $array, its join $join, array $flaky with a failing task, its join $flaky_join"

started() {
  for file in "$dir"/work/started-*; do
    [ -e "$file" ] && return 0
  done
  return 1
}
if wait_for 30 started; then
  state="$(job_state "$join")"
  reason="$(job_reason "$join")"
  [ "$state $reason" = "PENDING Dependency" ] ||
    fail "while the array runs, its join is $state ($reason), not PENDING (Dependency)"
else
  fail "no task of the array $array started within 30 seconds"
  squeue
fi
touch "$dir/work/go"

wait_for 30 ended "$join"
state="$(job_state "$join")"
if [ "$state" = COMPLETED ]; then
  expected="$(for task in 0 1 2 3; do echo "chunk $task of job $array"; done)"
  if [ "$(cat "$dir/work/joined.txt" 2>/dev/null)" != "$expected" ]; then
    fail "the join wrote '$(cat "$dir/work/joined.txt" 2>/dev/null)', not the four chunks in order"
  fi
  for task in 0 1 2 3; do
    state="$(job_state "${array}_$task")"
    [ "$state" = COMPLETED ] || fail "task $task of the array is $state, not COMPLETED"
  done
else
  fail "the join job $join is $state ($(job_reason "$join")), not COMPLETED within 30 seconds"
  squeue
fi

if wait_for 30 reason_is "$flaky_join" DependencyNeverSatisfied; then
  state="$(job_state "${flaky}_1")"
  [ "$state" = FAILED ] || fail "the failing task is $state, not FAILED"
  [ ! -e "$dir/work/flaky-joined.txt" ] || fail "the join of an array with a failed task ran"
  state="$(job_state "$flaky_join")"
  [ "$state" = PENDING ] || fail "the join of an array with a failed task is $state, not PENDING"
else
  fail "the join of an array with a failed task is $(job_state "$flaky_join") ($(job_reason "$flaky_join")), not held with DependencyNeverSatisfied within 30 seconds"
fi

# A job still running when the cluster stops must end with it.
long="$(submit --output="$dir/work/long.log" --chdir="$dir/work" "$dir/work/long.sh")"
long_pid=""
if wait_for 30 test -s "$dir/work/long.pid"; then
  long_pid="$(cat "$dir/work/long.pid")"
else
  fail "the long job $long is $(job_state "$long") ($(job_reason "$long")) and did not start within 30 seconds"
fi

if "$cluster" stop "$dir"; then
  stopped=yes
else
  fail "tools/slurm-cluster stop"
fi
for pid in $daemons $long_pid; do
  ! running "$pid" || fail "process $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)) still runs after stop"
done
# Nothing may be left working in the cluster's directory either (the
# daemons and job steps all do).
left="$(ls -l /proc/[0-9]*/cwd 2>/dev/null |
  awk -v dir="$dir" -v self="/proc/$$/cwd" '$(NF - 2) != self && ($NF == dir || index($NF, dir "/") == 1)')"
[ -z "$left" ] || fail "processes still work in $dir after stop: $left"
if SLURM_CONF="$dir/slurm.conf" scontrol ping 2>/dev/null | grep -q "is UP"; then
  fail "the controller still answers after stop"
fi

[ "$failures" -eq 0 ] || exit 1
echo "The cluster ran the array and its joins, and stopped."
