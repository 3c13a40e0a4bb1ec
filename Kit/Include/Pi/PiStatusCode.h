/** @file
  Status-code types of the PI specification (volume 3, "Status Codes").
**/
#ifndef KIT_PI_STATUS_CODE_H_
#define KIT_PI_STATUS_CODE_H_

#include <Uefi.h>

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

typedef struct {
  UINT16      HeaderSize;
  UINT16      Size;
  EFI_GUID    Type;
} EFI_STATUS_CODE_DATA;
static_assert (sizeof (EFI_STATUS_CODE_DATA) == 20, "status code data header");

#define EFI_STATUS_CODE_TYPE_MASK   0x000000FF
#define EFI_PROGRESS_CODE           0x00000001
#define EFI_ERROR_CODE              0x00000002
#define EFI_DEBUG_CODE              0x00000003

#define EFI_SOFTWARE                 0x03000000
#define EFI_SOFTWARE_DXE_BS_DRIVER   (EFI_SOFTWARE | 0x00050000)
#define EFI_DC_UNSPECIFIED           0x0

//
// Debug extended data: {9A4E9246-D553-11D5-87E2-00062945C3B9}. The record is
// the 4-byte ErrorLevel, twelve 8-byte argument slots and the format string.
//
#define EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID \
  { 0x9A4E9246, 0xD553, 0x11D5, { 0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9 } }
inline EFI_GUID  gEfiStatusCodeDataTypeDebugGuid = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;

typedef struct {
  UINT32    ErrorLevel;
  //
  // Followed by the twelve argument slots and the format string.
  //
} EFI_DEBUG_INFO;

#define EFI_STATUS_CODE_DEBUG_MAX_ARGUMENTS  12

#endif
