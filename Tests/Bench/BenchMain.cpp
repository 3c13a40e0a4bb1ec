// HostBench [Google Benchmark options]    the benchmarks
// HostBench --type203-once=N              one type 203 search over N records (for callgrind)
#include "Type203Bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

int
main (int argc, char **argv)
{
  static const char  kOnce[] = "--type203-once=";

  if ((argc == 2) && (strncmp (argv[1], kOnce, sizeof (kOnce) - 1) == 0)) {
    return Type203SearchOnce ((size_t)strtoul (argv[1] + sizeof (kOnce) - 1, nullptr, 10));
  }

  benchmark::Initialize (&argc, argv);
  if (benchmark::ReportUnrecognizedArguments (argc, argv)) {
    return 1;
  }

  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}
