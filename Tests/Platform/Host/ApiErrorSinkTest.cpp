// API errors: recorded by the platform and handed to the installed sink, which
// prints the line the scenario runner's tests look for.
#include "Emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Keeps the errors it is handed, in order, instead of printing them. The constructor installs the
// object and remembers the sink it replaced, and the destructor puts that one back, so nested
// recorders must be destroyed in reverse order of creation.
class RecordingSink : public Host::ApiErrorSink {
public:
  RecordingSink () : mPrevious (Host::ApiErrorSink::Install (this)) {}
  ~RecordingSink () override { Host::ApiErrorSink::Install (mPrevious); }

  void Report (const std::string &Text, bool Expected) override { Seen.emplace_back (Text, Expected); }

  std::vector<std::pair<std::string, bool>>  Seen;

private:
  Host::ApiErrorSink  *mPrevious;
};

TEST (ApiErrorSink, GetsEachErrorWithTheRunningImageAndWhetherItWasProvoked)
{
  Host::Platform  P;
  RecordingSink   Sink;

  P.Log ().SetRunningImage ("StorageInventoryDxe");
  // Raised while API errors still fail tests, so the sink is told false; the same call after
  // SetApiErrorsFailTests (false) gives true.
  P.BootServices ()->FreePool (nullptr);
  P.Log ().SetRunningImage ("");
  P.SetApiErrorsFailTests (false);
  P.BootServices ()->FreePool (nullptr);

  const std::vector<std::pair<std::string, bool>>  Expected = {
    { "FreePool (NULL) [while running StorageInventoryDxe]", false },
    { "FreePool (NULL)", true },
  };
  EXPECT_EQ (Sink.Seen, Expected);
  // The platform keeps its own list of the texts besides what it hands to the sink.
  EXPECT_EQ (P.ApiErrors (), (std::vector<std::string>{ Expected[0].first, Expected[1].first }));
}

TEST (ApiErrorSink, TheDefaultPrintsOneLineOnStderr)
{
  testing::internal::CaptureStderr ();
  // Called directly, without a platform: the prefix and the newline come from the sink.
  Host::ApiErrorSink::Default ().Report ("FreePool (NULL) [while running Probe]", false);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "host emulator API error: FreePool (NULL) [while running Probe]\n");
}

}  // namespace
