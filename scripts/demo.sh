#!/usr/bin/env bash
# The tool against the local test node: sets up and builds, makes a
# temporary home with a sample genesis file per brand, starts devnode funding
# a fresh mnemonic (in a file only its owner can read), creates the chains of
# all five brands, prints the result and the aliases patch, runs the tool a
# second time to show every chain reused, and stops the node.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

# A build directory of its own, so that the builds of scripts/test.sh keep
# their settings; every option it relies on is stated.
build=${KIV_DEMO_BUILD_DIR:-build/demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_SANITIZE=OFF \
  -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kiv-create-chains devnode -- --quiet
tool=$build/src/cmd/kiv-create-chains/kiv-create-chains
devnode=$build/testing/devnode/devnode

env_name=devnet
work=$(mktemp -d)
node_pid=
cleanup() {
  if [ -n "$node_pid" ]; then
    kill "$node_pid" 2>/dev/null || true
    wait "$node_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
for dir in tirva/meridane/configs/genesis wyt/meridane/configs/genesis \
           tovra/genesis/networks yinz/genesis/networks vimbo/genesis/networks; do
  brand=${dir%%/*}
  mkdir -p "$home/work/$dir/$env_name"
  printf '{"config":{"chainId":"%s-demo"},"alloc":{}}\n' "$brand" > "$home/work/$dir/$env_name/genesis.json"
done

umask 077
"$devnode" --new-mnemonic "$work/mnemonic.txt" --port-file "$work/port" 2> "$work/devnode.log" &
node_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
if [ ! -s "$work/port" ]; then
  cat "$work/devnode.log" >&2
  echo "demo: devnode did not start" >&2
  exit 1
fi
uri="http://127.0.0.1:$(cat "$work/port")"
echo "== local test node at $uri (mnemonic in a file readable only by its owner)"

run_tool() {
  "$tool" --uri "$uri" --env "$env_name" --home "$home" --mnemonic-file "$work/mnemonic.txt" \
    --output "$work/result.json" --apply-aliases "$work/aliases-patch.yaml" 2> >(grep -v 'RPC-DEBUG' >&2)
}

echo "== first run: every brand gets a network and a chain"
run_tool
echo "== result document"
cat "$work/result.json"
echo
echo "== aliases patch"
cat "$work/aliases-patch.yaml"

echo "== second run: every chain is found and reused"
run_tool
cat "$work/result.json"
echo
echo "== done; stopping the node"
