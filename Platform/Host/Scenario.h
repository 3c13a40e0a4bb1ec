/** @file
  Scenario files in one include: the loader (LoadScenario, LoadScenarioFile)
  and the value readers that section readers use.
**/
#ifndef HOST_SCENARIO_H_
#define HOST_SCENARIO_H_

#include "ScenarioLoader.h"
#include "Scenario/Values.h"

#endif
