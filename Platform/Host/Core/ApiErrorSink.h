/** @file
  Where API errors go once the call log has recorded them. The platform does
  not know who watches a run: a tool prints the error, a test program fails
  the running test. The default sink prints one line on stderr:
    host emulator API error: <message> [while running <image>]
**/
#ifndef HOST_CORE_API_ERROR_SINK_H_
#define HOST_CORE_API_ERROR_SINK_H_

#include <string>

namespace Host {

class ApiErrorSink {
public:
  virtual ~ApiErrorSink () = default;

  /**
    One API error. Text is the message with the running image named.
    Expected is true when the platform was told that this run provokes API
    errors on purpose (Platform::SetApiErrorsFailTests (false)).
  **/
  virtual void Report (const std::string &Text, bool Expected) = 0;

  /** The sink API errors go to: the one installed last, else the default. **/
  static ApiErrorSink &Current ();
  /** Installs Sink (NULL: the default again); returns the one it replaces. The caller keeps Sink alive. **/
  static ApiErrorSink *Install (ApiErrorSink *Sink);
  /** The default sink: prints the line above on stderr. **/
  static ApiErrorSink &Default ();
  /** Prints the default sink's line (for sinks that add to it). **/
  static void Print (const std::string &Text);
};

}  // namespace Host

#endif
