# Sourced by the scripts: a set-up or build step that says what it does, shows that it is still
# at work, says how long it took, and when it fails says which step it was, what it ran and what
# to do.
#
#   run_step WHAT ADVICE COMMAND...
#
# prints "TAG: WHAT", runs COMMAND with its output in build/logs/TAG-<n>.log, prints a line
# every 15 s while it runs (the time so far and the log's last line), then "TAG: WHAT: done in
# N s". When COMMAND fails: the step, the command, the log's last lines and ADVICE (what to do),
# and run_step returns COMMAND's status. TAG is ORV_STEP_TAG (the script's name by default);
# orv_step_log names the last step's log.

orv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ORV_STEP_TAG=${ORV_STEP_TAG:-$(basename "$0")}
orv_step_count=0

# The log's last line that says anything, carriage returns (progress bars) taken as line ends.
orv_last_line() {
  tail -c 4000 "$1" 2>/dev/null | tr '\r' '\n' | grep -v '^[[:space:]]*$' | tail -n 1 | cut -c 1-110 || true
}

run_step() {
  local what=$1 advice=$2
  shift 2
  orv_step_count=$((orv_step_count + 1))
  mkdir -p "$orv_root/build/logs"
  local log=$orv_root/build/logs/$ORV_STEP_TAG-$orv_step_count.log start=$SECONDS next=15 status=0
  orv_step_log=$log
  echo "$ORV_STEP_TAG: $what"
  # The command runs as a job of its own (set -m): a script's background command would ignore
  # Ctrl-C and go on (an apt-get holding dpkg's lock, a build) after the script has stopped.
  # Ctrl-C or a TERM reaches the script, which passes it on to the whole job and stops.
  local monitor=$-
  set -m
  "$@" >"$log" 2>&1 </dev/null &
  local pid=$!
  [[ $monitor == *m* ]] || set +m
  trap 'echo "$ORV_STEP_TAG: stopped: $what" >&2; kill -INT -- "-$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 130' INT
  trap 'echo "$ORV_STEP_TAG: stopped: $what" >&2; kill -TERM -- "-$pid" 2>/dev/null; wait "$pid" 2>/dev/null; exit 143' TERM
  while kill -0 "$pid" 2>/dev/null; do
    sleep 1 || true # a signal that ends it is taken by the traps above
    if [ $((SECONDS - start)) -ge "$next" ] && kill -0 "$pid" 2>/dev/null; then
      local last
      last=$(orv_last_line "$log")
      echo "$ORV_STEP_TAG:   ... $((SECONDS - start)) s: ${last:-(no output yet)}"
      next=$((next + 15))
    fi
  done
  wait "$pid" || status=$?
  trap - INT TERM
  if [ "$status" -eq 0 ]; then
    echo "$ORV_STEP_TAG: $what: done in $((SECONDS - start)) s"
    return 0
  fi
  {
    echo "$ORV_STEP_TAG: FAILED after $((SECONDS - start)) s: $what"
    echo "$ORV_STEP_TAG:   it ran: $*"
    echo "$ORV_STEP_TAG:   its last lines (all of them in ${log#"$orv_root"/}):"
    tail -n 25 "$log" | sed 's/^/    /'
    echo "$ORV_STEP_TAG:   what to do: $advice"
  } >&2
  return "$status"
}
