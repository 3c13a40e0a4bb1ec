/** @file
  Scenario-runner report of the processor information SMM service: the
  management record it fills for each socket, with the text fields it handed
  to the data-extract service.
**/
#ifndef HOST_SMM_PROCESSOR_REPORT_H_
#define HOST_SMM_PROCESSOR_REPORT_H_

#include "Core/Platform.h"

#include <ostream>

namespace Host {

/** Prints the record of each socket (1, 2, ... until the service refuses one). **/
void PrintProcessorRecords (Platform &P, std::ostream &Out);

}  // namespace Host

#endif
