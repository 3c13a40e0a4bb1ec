/** @file
  The boot-service thunks: the EFIAPI members of a platform's boot services,
  runtime services and console output. Module code reaches them without an
  interface pointer, so they act on the current platform (Platform::Current).
  Members that are not modelled point at a stub of the member's own type that
  reports an API error naming the member.
**/
#ifndef HOST_CORE_BOOT_SERVICE_THUNKS_H_
#define HOST_CORE_BOOT_SERVICE_THUNKS_H_

namespace Host {

class Platform;

struct BootServiceThunks {
  /** Points every member of P's boot services, runtime services and console output at its thunk or stub. **/
  static void Install (Platform &P);
  /** The thunks themselves (BootServiceThunks.cpp). **/
  struct Members;
};

/** The current platform; aborts with a message when none is alive (a service called after every platform went). **/
Platform &NeedCurrentPlatform ();

}  // namespace Host

#endif
