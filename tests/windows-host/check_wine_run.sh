#!/usr/bin/env bash
# cmake/wine-run's prefix handling: the arch comes from the prefix's system.reg, a WINEARCH
# that contradicts it stops the run, a prefix that cannot be made stops it, and a program's
# exit code comes through.   check_wine_run.sh WINE_RUN PROGRAM_EXE WORK_DIR
set -uo pipefail
wine_run=$1 program=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0

# expect NAME STATUS TEXT: the last command ended with STATUS and its stderr holds TEXT
# (anything when TEXT is empty).
expect() {
  local name=$1 want_status=$2 want_text=$3
  if [ "$status" -ne "$want_status" ] || { [ -n "$want_text" ] && ! grep -qF -- "$want_text" "$work/err"; }; then
    echo "FAIL $name: status $status (want $want_status), stderr:" >&2
    sed 's/^/  /' "$work/err" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
fake_prefix() { # fake_prefix DIR ARCH_LINE: a prefix holding only a system.reg
  mkdir -p "$1" && printf 'WINE REGISTRY Version 2\r\n;; All keys relative to REGISTRY\\\\Machine\r\n\r\n%s\r\n' "$2" >"$1/system.reg"
}

fake_prefix "$work/p64" '#arch=win64'
WINEPREFIX=$work/p64 WINEARCH=win32 "$wine_run" "$program" 2>"$work/err"; status=$?
expect "WINEARCH win32 on a 64-bit prefix" 1 "WINEARCH is win32 but the prefix $work/p64 is win64"

fake_prefix "$work/p32" '#arch=win32'
WINEPREFIX=$work/p32 WINEARCH=win64 "$wine_run" "$program" 2>"$work/err"; status=$?
expect "WINEARCH win64 on a 32-bit prefix" 1 "WINEARCH is win64 but the prefix $work/p32 is win32"

fake_prefix "$work/none" '#no arch here'
WINEPREFIX=$work/none "$wine_run" "$program" 2>"$work/err"; status=$?
expect "system.reg without an arch" 1 "system.reg names no arch"

WINEPREFIX=$work/bad WINEARCH=win16 "$wine_run" "$program" 2>"$work/err"; status=$?
expect "prefix that cannot be made" 1 "cannot make the win16 wine prefix $work/bad"
[ ! -f "$work/bad/system.reg" ] || { echo "FAIL a system.reg was left in $work/bad" >&2; failures=$((failures + 1)); }

# The caller's own prefix (the one the tests run in), WINEARCH unset: the program runs and
# its exit code (2: no arguments) comes back.
env -u WINEARCH "$wine_run" "$program" >"$work/out" 2>"$work/err"; status=$?
expect "program in the current prefix" 2 ""
grep -q '^usage: file_holder PATH' "$work/out" || { echo "FAIL no usage line from $program" >&2; failures=$((failures + 1)); }

# Wine's own SIGSEGV (status 139) runs the program once more, and says so; a program's own
# fault (its exception code) is not run again, nor one whose standard input was a pipe or a
# file, nor one that already wrote outside its build tree (this tree) and the prefix: to a
# file it names by a Windows or a POSIX path, or in its working folder. A stand-in for wine on
# the PATH answers with the statuses listed in $work/statuses, one per run, and on its first
# run writes to $WRITE when that is set. Every run is counted in ORV_WINE_RUN_LOG.
mkdir -p "$work/bin"
cat >"$work/bin/wine" <<'STANDIN'
#!/usr/bin/env bash
echo run >>"$WORK/runs"
[ -n "${WRITE:-}" ] && [ "$(wc -l <"$WORK/runs")" -eq 1 ] && echo written >>"$WRITE"
status=$(head -n 1 "$WORK/statuses")
sed -i 1d "$WORK/statuses"
exit "$status"
STANDIN
chmod +x "$work/bin/wine"
outside=$(mktemp -d)
trap 'rm -rf "$outside"' EXIT
echo input >"$work/input.txt"
echo earlier >"$outside/earlier.txt"
mkdir -p "$work/inside"
mkdir -p "$work/p32/dosdevices" && ln -sfn / "$work/p32/dosdevices/z:" # drive Z: as wine makes it
win() { printf 'Z:%s' "${1//\//\\}"; } # win PATH: the Windows path of PATH through drive Z:
# standin NAME WANT_STATUS WANT_RUNS WANT_TEXT INPUT WRITE DIR ARGS STATUS...: wine-run against the
# stand-in, standard input from INPUT (a file, "pipe" or /dev/null), the first run writing to
# WRITE (none when empty), run in DIR with ARGS (one word; none when empty).
standin() {
  local name=$1 want_status=$2 want_runs=$3 want_text=$4 input=$5 write=$6 dir=$7 args=()
  [ -n "$8" ] && args=("$8")
  shift 8
  printf '%s\n' "$@" >"$work/statuses"
  : >"$work/runs"
  local run=(env -u WINEARCH WORK="$work" WRITE="$write" WINEPREFIX="$work/p32" ORV_WINE_RUN_LOG="$work/run.log"
             PATH="$work/bin:$PATH" "$wine_run" "$program" "${args[@]}")
  if [ "$input" = pipe ]; then
    echo input | (cd "$dir" && "${run[@]}") 2>"$work/err"; status=$?
  else
    (cd "$dir" && "${run[@]}") <"$input" 2>"$work/err"; status=$?
  fi
  expect "$name" "$want_status" "$want_text"
  local runs
  runs=$(wc -l <"$work/runs")
  [ "$runs" -eq "$want_runs" ] || { echo "FAIL $name: $runs runs, $want_runs expected" >&2; failures=$((failures + 1)); }
}
: >"$work/run.log"
again="running it once more"
standin "wine's own SIGSEGV, then a run that passes" 0 2 "wine itself died of SIGSEGV running $program" /dev/null "" "$work" "" 139 0
standin "wine's own SIGSEGV twice" 139 2 "$again" /dev/null "" "$work" "" 139 139
standin "the program's own fault" 5 1 "" /dev/null "" "$work" "" 5
standin "a pipe on standard input" 139 1 "may have been read" pipe "" "$work" "" 139 0
standin "a file on standard input" 139 1 "may have been read" "$work/input.txt" "" "$work" "" 139 0
standin "a write in its build tree" 0 2 "$again" /dev/null "$work/inside/out.txt" "$work" "$(win "$work/inside/out.txt")" 139 0
standin "a new file named by a Windows path outside" 139 1 "$outside/new.txt" \
  /dev/null "$outside/new.txt" "$work" "$(win "$outside/new.txt")" 139 0
standin "a file named by a POSIX path outside, written over" 139 1 "already wrote outside its build tree" \
  /dev/null "$outside/earlier.txt" "$work" "--out=$outside/earlier.txt" 139 0
standin "a new file in a working folder outside" 139 1 "already wrote outside its build tree ($outside)" \
  /dev/null "$outside/bare.txt" "$outside" "" 139 0
standin "a working folder outside, nothing written" 0 2 "$again" /dev/null "" "$outside" "" 139 0
# What scripts/test counts: a line per run, a line per rerun and per SIGSEGV not run again.
counts=$(cut -f1 "$work/run.log" | sort | uniq -c | awk '{printf "%s %s; ", $2, $1}')
[ "$counts" = "not-rerun 5; ran 10; rerun 4; " ] || { echo "FAIL run log counts: $counts" >&2; failures=$((failures + 1)); }

rm -rf "$work"
[ "$failures" -eq 0 ]
