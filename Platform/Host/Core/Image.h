/** @file
  One module image as the image runner (Platform::RunImage) loaded it.
**/
#ifndef HOST_CORE_IMAGE_H_
#define HOST_CORE_IMAGE_H_

#include <Uefi.h>

#include <string>

namespace Host {

/** One image loaded by RunImage. **/
struct Image {
  std::string          Name;
  std::string          Path;         ///< the original .so
  EFI_HANDLE           Handle  = nullptr;
  void                 *Dl     = nullptr;
  EFI_STATUS           Status  = EFI_SUCCESS;
  bool                 DeadLooped = false;
};

}  // namespace Host

#endif
