// Installs the test programs' API-error sink for the whole program.
#include "ApiErrorSinkGTest.h"

#include <gtest/gtest.h>

namespace Host {

void
TestApiErrorSink::Report (const std::string &Text, bool Expected)
{
  ApiErrorSink::Print (Text);
  if (!Expected && (::testing::UnitTest::GetInstance ()->current_test_info () != nullptr)) {
    ADD_FAILURE () << "host emulator API error: " << Text;
  }
}

namespace {

class ApiErrorSinkEnvironment : public ::testing::Environment {
public:
  void SetUp () override { mPrevious = ApiErrorSink::Install (&mSink); }
  void TearDown () override { ApiErrorSink::Install (mPrevious); }

private:
  TestApiErrorSink  mSink;
  ApiErrorSink      *mPrevious = nullptr;
};

// GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment *const  gEnvironment =
  ::testing::AddGlobalTestEnvironment (new ApiErrorSinkEnvironment);

}  // namespace

}  // namespace Host
