#!/usr/bin/env bash
# The command that starts Velmora runs the program beside it (libexec/velmora, links resolved)
# in its own place: the same process, the same arguments, the heap's setting made unless the
# environment already decides; without the program it ends with status 127 in its own words.
# A stand-in program in a copy's folder reports what it was started with.
#   launcher_test.sh <velmora launcher>
set -euo pipefail
launcher=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "launcher: $*" >&2; exit 1; }

mkdir -p "$work/bin/libexec" "$work/elsewhere"
cp "$launcher" "$work/bin/velmora"
cat >"$work/bin/libexec/velmora" <<'PROGRAM'
#!/bin/sh
printf '%s|%s|%s|%s\n' "$$" "$GLIBC_TUNABLES" "$VELMORA_SAVED_GLIBC_TUNABLES" "$*"
PROGRAM
chmod +x "$work/bin/libexec/velmora"
ln -s "$work/bin/velmora" "$work/elsewhere/velmora"

if grep -qE '\[(always|madvise)\]' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null; then
  asked="glibc.malloc.hugetlb=1|-"
else
  asked="|"
fi
for start in "$work/bin/velmora" "$work/elsewhere/velmora"; do
  # The same process: the program reports the process id the launcher was started as.
  out=$(env -u GLIBC_TUNABLES -u VELMORA_SAVED_GLIBC_TUNABLES sh -c 'echo "$$"; exec "$0" "$@"' "$start" --pnoa-year 2024)
  pid=$(head -1 <<<"$out")
  [[ $(tail -1 <<<"$out") == "$pid|$asked|--pnoa-year 2024" ]] || fail "started from $start: $out"
done

# A setting of the user's own stands.
out=$(GLIBC_TUNABLES=glibc.malloc.hugetlb=0 "$work/bin/velmora" a)
[[ ${out#*|} == "glibc.malloc.hugetlb=0||a" ]] || fail "the user's setting was not kept: $out"

status=0
rm "$work/bin/libexec/velmora"
"$work/bin/velmora" 2>"$work/err" || status=$?
(( status == 127 )) || fail "without the program the launcher ended with status $status"
grep -q "^velmora: cannot start $work/bin/libexec/velmora: No such file or directory$" "$work/err" ||
  fail "without the program the launcher said: $(cat "$work/err")"
echo "launcher: the program starts in the launcher's place ($asked)"
