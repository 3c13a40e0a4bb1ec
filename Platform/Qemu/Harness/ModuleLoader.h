/** @file
  Loads and starts a module image that lies in the root folder of the volume
  the harness itself was loaded from.
**/
#ifndef MODULE_LOADER_H_
#define MODULE_LOADER_H_

#include <Uefi.h>

/**
  Builds the image's device path (the harness volume's path and a file path
  node for \FileName), then LoadImage and StartImage. Prints one LOAD line.
  Returns the first failing status, or the status the image's entry returned.
**/
EFI_STATUS LoadAndStartModule (CONST CHAR16 *FileName);

#endif
