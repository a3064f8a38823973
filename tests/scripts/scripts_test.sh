#!/usr/bin/env bash
# scripts_test.sh SOURCE WORK
#   What the tree's own scripts tell a user: scripts/isolate's usage line for
#   -h and for no command, and the line scripts/setup prints before it
#   installs, run against stand-ins of dpkg-query, apt-get and sudo that
#   report one package missing and install nothing.
set -uo pipefail
src=$(readlink -f "$1")
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
work=$(readlink -f "$work")
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# isolate: -h prints the usage on standard output and succeeds; no command,
# or an option it does not have, prints it on standard error and fails.
usage="usage: scripts/isolate COMMAND [ARG...] | --check"
for args in "-h" "--help" "" "-x"; do
  out=$("$src/scripts/isolate" $args 2>"$work/err"); rc=$?
  err=$(cat "$work/err")
  case "$args" in
    -h | --help) want_rc=0; shown=$out; other=$err ;;
    *) want_rc=2; shown=$err; other=$out ;;
  esac
  [ "$rc" -eq "$want_rc" ] || fail "isolate $args: status $rc, not $want_rc"
  [ "${shown%%  (*}" = "$usage" ] || fail "isolate $args: printed '$shown'"
  [ "$(printf '%s\n' "$shown" | wc -l)" -eq 1 ] || fail "isolate $args: more than one line: '$shown'"
  [ -z "$other" ] || fail "isolate $args: also printed '$other'"
done

# A command's own -h is the command's; "--" ends isolate's options, as it
# always did, and "--" alone is no command.
out=$("$src/scripts/isolate" sh -c 'echo "$1"' sh -h 2>&1) || fail "isolate sh ... -h: status $?: $out"
[ "$out" = "-h" ] || fail "isolate sh ... -h: printed '$out'"
out=$("$src/scripts/isolate" -- sh -c 'echo run' 2>&1) || fail "isolate -- sh: status $?: $out"
[ "$out" = "run" ] || fail "isolate -- sh: printed '$out'"
for args in "--" "-- ''" "''"; do
  out=$(eval "\"\$src/scripts/isolate\" $args" 2>&1); rc=$?
  [ "$rc" -eq 2 ] && [ "${out%%  (*}" = "$usage" ] || fail "isolate $args: status $rc, printed '$out'"
done

# setup: one package missing. The stand-ins log what apt-get was asked.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
[ "$last" = fonts-baekmuk ] && exit 1
printf 'install ok installed'
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$APT_LOG"
STUB
cat > "$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/"*
# The service policy that setup puts in place while apt-get runs goes to a
# file of the test's (the machine's own is never touched), which stands for
# a machine's own policy.
export QV_SETUP_POLICY_RC="$work/sbin/policy-rc.d"
mkdir -p "$work/sbin"
machine_policy=$'#!/bin/sh\n# the machine\'s own\nexit 101'
printf '%s\n' "$machine_policy" > "$QV_SETUP_POLICY_RC"
out=$(PATH="$work/bin:$PATH" APT_LOG="$work/apt.log" "$src/scripts/setup" 2>"$work/err"); rc=$?
[ "$rc" -eq 0 ] || fail "setup: status $rc: $(cat "$work/err")"
want="setup: apt-get update, then apt-get install of the Debian packages this tree lacks (quiet, may take minutes): fonts-baekmuk"
[ "$out" = "$want" ] || fail "setup printed '$out'"
grep -q "^apt-get .*install .*fonts-baekmuk$" "$work/apt.log" 2>/dev/null || fail "setup did not install: $(cat "$work/apt.log" 2>/dev/null)"

[ "$(cat "$QV_SETUP_POLICY_RC" 2>/dev/null)" = "$machine_policy" ] || fail "setup did not put the machine's policy back"

# Two setups at once, the second while the first's apt-get runs: the
# second's apt-get would find the package system locked and fail. Each
# puts back the policy the machine had, which is still there after both.
# The stand-in apt-get of the first starts the second, then goes on once
# the second has ended or waits for the first to end (its flock).
mkfifo "$work/events"
cat > "$work/bin/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >> "$APT_LOG"
[ "$1" = update ] && exit 0
if [ -n "${FIRST_RUN:-}" ]; then
  : > "$WORK/installing"
  ( unset FIRST_RUN; SECOND_RUN=1 "$SETUP" > "$WORK/second.log" 2>&1; echo "ended $?" > "$WORK/events" ) &
  read -r event < "$WORK/events"
  echo "$event" > "$WORK/first_saw"
  rm -f "$WORK/installing"
  exit 0
fi
[ -e "$WORK/installing" ] && { echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2; exit 100; }
exit 0
STUB
cat > "$work/bin/flock" <<'STUB'
#!/bin/sh
[ -n "${SECOND_RUN:-}" ] && echo waiting > "$WORK/events"
exec /usr/bin/flock "$@"
STUB
chmod +x "$work/bin/"*
printf '%s\n' "$machine_policy" > "$QV_SETUP_POLICY_RC"
PATH="$work/bin:$PATH" APT_LOG="$work/apt3.log" WORK="$work" SETUP="$src/scripts/setup" FIRST_RUN=1 \
  "$src/scripts/setup" > "$work/first.log" 2>&1; rc=$?
[ "$rc" -eq 0 ] || fail "the first of two setups: status $rc: $(cat "$work/first.log")"
if [ "$(cat "$work/first_saw" 2>/dev/null)" = waiting ]; then
  read -r event < "$work/events"
else
  event=$(cat "$work/first_saw" 2>/dev/null)
fi
[ "$event" = "ended 0" ] || fail "the second of two setups: $event: $(cat "$work/second.log")"
[ "$(cat "$QV_SETUP_POLICY_RC" 2>/dev/null)" = "$machine_policy" ] ||
  fail "after two setups at once the machine's policy is '$(cat "$QV_SETUP_POLICY_RC" 2>&1)'"
[ "$(ls -A "$work/sbin")" = policy-rc.d ] || fail "setup left $(ls -A "$work/sbin")"

# With nothing missing it is quick and quiet.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
out=$(PATH="$work/bin:$PATH" APT_LOG="$work/apt2.log" "$src/scripts/setup" 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ -z "$out" ] && [ ! -e "$work/apt2.log" ] || fail "setup with nothing missing: status $rc, '$out'"

[ "$failed" -eq 0 ] && echo "scripts: every line as expected"
exit "$failed"
