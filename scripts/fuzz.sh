#!/usr/bin/env bash
# Runs every fuzz target built in build/asan for a short, bounded time.
# Usage: scripts/fuzz.sh [SECONDS]   (default 30 per target)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
list="$root/build/asan/fuzz_targets.txt"
[ -f "$list" ] || { echo "fuzz: no $list; run scripts/test.sh first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
while read -r bin corpus || [ -n "${bin:-}" ]; do
  [ -n "$bin" ] || continue
  name=$(basename "$bin")
  echo "fuzz: $name for ${seconds}s" >&2
  if ! (cd "$work" && "$bin" -max_total_time="$seconds" ${corpus:+"$corpus"}); then
    echo "fuzz: $name FAILED" >&2
    status=1
  fi
done <"$list"
exit $status
