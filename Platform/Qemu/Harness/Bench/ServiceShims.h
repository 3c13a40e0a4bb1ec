/** @file
  The platform services the benchmark times apart from the replaced calls
  (see ServiceShims.cpp).
**/
#ifndef BENCH_SERVICE_SHIMS_H_
#define BENCH_SERVICE_SHIMS_H_

#include <Uefi.h>

namespace Bench {

/** Replaces (Install) or restores the platform services' members. **/
VOID ReplaceServices (BOOLEAN Install);

} // namespace Bench

#endif
