#!/usr/bin/env bash
# The test emulator's start retry (scripts/wine-run): only a run that
# printed nothing and failed quickly is started once more, and each retry is
# logged; the program's streams and status pass through unchanged.
#
# A stand-in for Wine runs shell programs directly. Each case's program
# counts its runs in a file, so it can behave differently the second time.
#   wine_run_test.sh PATH_TO_WINE_RUN
set -u
wine_run=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat > "$work/stand-in" <<'STANDIN'
#!/usr/bin/env bash
exec "$@"
STANDIN
chmod +x "$work/stand-in"

# name | program body (run number in $run) | status | runs | retries logged | stdout | stderr
# The program's body sees $run: 1 on the first run, 2 on the second.
cases=(
  "silent_failure_once_is_retried|[ \$run = 1 ] && exit 5; echo second run|0|2|1|second run|"
  "silent_failure_twice_is_retried_once|exit 5|5|2|1||"
  "printed_then_failed_is_not_retried|echo started; exit 1|1|1|0|started|"
  "error_stream_then_failed_is_not_retried|echo trouble >&2; exit 1|1|1|0||trouble"
  "slow_silent_failure_is_not_retried|sleep 1.5; exit 5|5|1|0||"
  "silent_success_is_not_retried|exit 0|0|1|0||"
  "streams_and_status_pass_through|echo one; echo two >&2; echo three; exit 42|42|1|0|one
three|two"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r -d '' name body want_status want_runs want_retries want_out want_err <<< "$entry" || true
  want_err=${want_err%$'\n'}
  dir="$work/$name"
  mkdir -p "$dir"
  cat > "$dir/program" <<PROGRAM
#!/usr/bin/env bash
echo x >> "$dir/runs"
run=\$(wc -l < "$dir/runs")
$body
PROGRAM
  chmod +x "$dir/program"
  TOLBEK_WINE="$work/stand-in" TOLBEK_START_FAILURE_MS=1000 TOLBEK_START_RETRY_LOG="$dir/retries" \
    "$wine_run" "$dir/program" > "$dir/out" 2> "$dir/err"
  status=$?
  runs=$(cat "$dir/runs" 2>/dev/null | wc -l)
  retries=$(cat "$dir/retries" 2>/dev/null | wc -l)
  # The retry's own note on standard error is not the program's output.
  err=$(grep -v '^wine-run: ' "$dir/err")
  out=$(cat "$dir/out")
  check() {
    if [ "$2" != "$3" ]; then
      echo "FAIL $name: $1 is '$2', expected '$3'"
      failures=$((failures + 1))
    fi
  }
  check status "$status" "$want_status"
  check runs "$runs" "$want_runs"
  check "logged retries" "$retries" "$want_retries"
  check stdout "$out" "$want_out"
  check stderr "$err" "$want_err"
  notes=$(grep -c '^wine-run: ' "$dir/err")
  check "retry notes" "$notes" "$want_retries"
done
if [ "$failures" != 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "wine-run: all ${#cases[@]} cases as expected"
