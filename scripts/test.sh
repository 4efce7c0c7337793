#!/usr/bin/env bash
# Sets up, builds and runs every test. The tests build with AddressSanitizer
# and UndefinedBehaviorSanitizer (build/asan); the tool and the benchmarks
# build as Release (build/release); cmake's plain default configuration is
# built too (build/plain); the store's tests also build with ThreadSanitizer
# (build/tsan). The sanitizer builds link the project's packages as shared
# libraries: every test program runs the whole start-up routine, so linked
# statically each would hold all of the project, and the test programs
# together would take tens of gigabytes of disk.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh

jobs=$(nproc)
# Every option each build relies on is stated, so that a cache left by an
# earlier configuration cannot change what is built.
# Line tables only (-g1): enough for the sanitizers' reports.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON -DKIV_SHARED=ON \
  -DKIV_BUILD_TESTS=ON -DKIV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build/asan -j "$jobs" -- --quiet

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_SANITIZE=OFF -DKIV_SHARED=OFF \
  -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs" -- --quiet

# cmake's plain defaults, as a newcomer builds (tests on, no sanitizer, no
# build type): configured afresh each time, built, its tests not run.
rm -f build/plain/CMakeCache.txt
cmake -S . -B build/plain -G Ninja >/dev/null
cmake --build build/plain -j "$jobs" -- --quiet
# CI only needs to know that it builds; its disk goes back.
if [ "${CI:-}" = true ]; then rm -rf build/plain; fi

# ThreadSanitizer: only the store's tests and its cache's (ctest label
# "store"), in a build of just those.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_TSAN=ON -DKIV_SANITIZE=OFF -DKIV_SHARED=ON \
  -DKIV_BUILD_TESTS=ON -DKIV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build/tsan -j "$jobs" --target kiv_store_tests -- --quiet
# Without address-space randomisation, so that no kernel's mmap layout can
# clash with ThreadSanitizer's fixed shadow ranges.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest --test-dir build/tsan -L store --output-on-failure -j "$jobs" --timeout 600

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Fuzz targets run briefly first, so that ctest's summary closes the output.
if [ "${CI:-}" = true ]; then fuzz_seconds=30; else fuzz_seconds=${KIV_FUZZ_SECONDS:-5}; fi
bash scripts/fuzz.sh "$fuzz_seconds"

ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600
