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
out=$(PATH="$work/bin:$PATH" APT_LOG="$work/apt.log" "$src/scripts/setup" 2>"$work/err"); rc=$?
[ "$rc" -eq 0 ] || fail "setup: status $rc: $(cat "$work/err")"
want="setup: apt-get update, then apt-get install of the Debian packages this tree lacks (quiet, may take minutes): fonts-baekmuk"
[ "$out" = "$want" ] || fail "setup printed '$out'"
grep -q "^apt-get .*install .*fonts-baekmuk$" "$work/apt.log" 2>/dev/null || fail "setup did not install: $(cat "$work/apt.log" 2>/dev/null)"

# With nothing missing it is quick and quiet.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
out=$(PATH="$work/bin:$PATH" APT_LOG="$work/apt2.log" "$src/scripts/setup" 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ -z "$out" ] && [ ! -e "$work/apt2.log" ] || fail "setup with nothing missing: status $rc, '$out'"

[ "$failed" -eq 0 ] && echo "scripts: every line as expected"
exit "$failed"
