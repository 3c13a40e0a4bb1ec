/** @file
  A minimal PLATFORM_STORAGE_PROTOCOL for OVMF, which has none: it prints
  every ReportNvmeDrive call and keeps nothing.
**/
#ifndef PLATFORM_STORAGE_PROVIDER_H_
#define PLATFORM_STORAGE_PROVIDER_H_

#include <Uefi.h>

/** Installs the provider on a new handle. Returns the install status (the caller reports it). **/
EFI_STATUS PlatformStorageProviderInstall (VOID);

#endif
