/** @file
  The API-error sink of the test programs: an API error that module code
  makes while a test runs fails that test (ADD_FAILURE), unless the platform
  was told the test provokes it (Platform::SetApiErrorsFailTests (false)).
  Every error is also printed as the default sink prints it.

  Linking the library TestApiErrorSink installs it for the whole program
  through a GoogleTest environment; nothing needs to call it.
**/
#ifndef TEST_API_ERROR_SINK_GTEST_H_
#define TEST_API_ERROR_SINK_GTEST_H_

#include "Emulator.h"
#include "Core/ApiErrorSink.h"

namespace Host {

class TestApiErrorSink : public ApiErrorSink {
public:
  void Report (const std::string &Text, bool Expected) override;
};

}  // namespace Host

#endif
