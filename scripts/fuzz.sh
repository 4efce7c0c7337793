#!/usr/bin/env bash
# Runs every fuzz target built in build/asan for a short, bounded time, all at
# once (each is single-threaded).
# Usage: scripts/fuzz.sh [SECONDS]   (default 30 per target)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
list="$root/build/asan/fuzz_targets.txt"
[ -f "$list" ] || { echo "fuzz: no $list; run scripts/test.sh first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
names=()
while read -r bin corpus || [ -n "${bin:-}" ]; do
  [ -n "$bin" ] || continue
  name=$(basename "$bin")
  mkdir -p "$work/$name"
  (cd "$work/$name" && "$bin" -max_total_time="$seconds" ${corpus:+"$corpus"} >"$work/$name.log" 2>&1) &
  pids+=($!)
  names+=("$name")
done <"$list"
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]}: $(tail -n 1 "$work/${names[$i]}.log")"
  else
    echo "fuzz: ${names[$i]} FAILED" >&2
    cat "$work/${names[$i]}.log" >&2
    status=1
  fi
done
exit $status
