// One type 203 search over Count records, for an instruction count under
// valgrind --tool=callgrind --toggle-collect=GetSmbiosHandlesFromType203*.
#ifndef TESTS_BENCH_TYPE203_BENCH_H_
#define TESTS_BENCH_TYPE203_BENCH_H_

#include <cstddef>

/** Runs the search once; 0 when it examined every record. **/
int Type203SearchOnce (size_t Count);

#endif
