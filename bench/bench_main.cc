// The benchmarks' main: the start-up routine runs first, as in the program.
#include <benchmark/benchmark.h>

#include "startup/startup.h"

int main(int argc, char** argv) {
  kiv::startup::Init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
