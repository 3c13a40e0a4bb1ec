// Where API errors go: the installed sink, else one line on stderr.
#include "Core/ApiErrorSink.h"

#include <cstdio>

namespace Host {

namespace {

class StderrSink : public ApiErrorSink {
public:
  void Report (const std::string &Text, bool Expected) override { Print (Text); }
};

ApiErrorSink  *gInstalled = nullptr;

}  // namespace

void
ApiErrorSink::Print (const std::string &Text)
{
  fprintf (stderr, "host emulator API error: %s\n", Text.c_str ());
}

ApiErrorSink &
ApiErrorSink::Default ()
{
  static StderrSink  Sink;

  return Sink;
}

ApiErrorSink &
ApiErrorSink::Current ()
{
  return (gInstalled != nullptr) ? *gInstalled : Default ();
}

ApiErrorSink *
ApiErrorSink::Install (ApiErrorSink *Sink)
{
  ApiErrorSink  *Previous = gInstalled;

  gInstalled = Sink;
  return Previous;
}

}  // namespace Host
