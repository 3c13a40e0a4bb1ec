/** @file
  The SysPrep#### load option that makes the boot manager start the helper's
  application. The UEFI boot manager starts the SysPrep#### options that
  SysPrepOrder lists, each with LoadImage and StartImage at TPL_APPLICATION,
  after it has connected its devices and before it starts a Boot#### option
  (before Ready To Boot). Boot#### and BootOrder are never touched.
**/
#include "StorageConnect.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/ProtocolLookup.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>

STATIC CONST CHAR16  mDescription[] = u"Storage controller connect";

// A load option variable as the firmware stores it, NV + BS + RT.
#define LOAD_OPTION_VARIABLE_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

// A PIWG firmware-file node: header and the file's GUID.
#define FV_FILE_NODE_SIZE  (sizeof (EFI_DEVICE_PATH_PROTOCOL) + sizeof (EFI_GUID))

// Room for SysPrepOrder's first read: 16 option numbers.
#define ORDER_READ_SIZE  (16 * sizeof (UINT16))

/**
  A pool copy of variable Name of the global vendor, or NULL when absent or
  unreadable. The first read goes into a buffer of Expected bytes (the size
  the caller expects), so that a variable that fits costs one GetVariable
  call (each one an SMI into the SMM variable service) instead of a size probe
  and a read; a larger one is read again at its size.
**/
STATIC
UINT8 *
ReadGlobalVariable (
  IN CONST CHAR16  *Name,
  IN UINTN         Expected,
  OUT UINTN        *Size
  )
{
  UINTN  DataSize = Expected;

  *Size = 0;
  // Two reads at most: the expected size, then the size the first one reported.
  for (UINTN Read = 0; (Read < 2) && (DataSize != 0); Read++) {
    UINT8  *Data = static_cast<UINT8 *>(AllocatePool (DataSize));

    if (Data == NULL) {
      return NULL;
    }

    UINTN       Allocated = DataSize;
    EFI_STATUS  Status    = gRT->GetVariable (const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, NULL, &DataSize,
                              Data);

    if (!EFI_ERROR (Status) && (DataSize != 0)) {
      *Size = DataSize;
      return Data;
    }

    FreePool (Data);
    if ((Status != EFI_BUFFER_TOO_SMALL) || (DataSize <= Allocated)) {
      return NULL;
    }
  }

  return NULL;
}

/**
  TRUE when the load option's file path list ends in FvFile(ApplicationFile):
  an option of this helper, wherever its volume was. Every read stays inside
  the Size bytes of Option.
**/
STATIC
BOOLEAN
IsOptionForFile (
  IN CONST UINT8     *Option,
  IN UINTN           Size,
  IN CONST EFI_GUID  *ApplicationFile
  )
{
  if (Size < LOAD_OPTION_DESCRIPTION_OFFSET) {
    return FALSE;
  }

  UINTN  PathLength = ReadLe16 (Option, LOAD_OPTION_FILE_PATH_LIST_OFFSET);
  UINTN  At         = LOAD_OPTION_DESCRIPTION_OFFSET;

  while ((At + 1 < Size) && (ReadLe16 (Option, At) != 0)) {
    At += sizeof (CHAR16);
  }

  At += sizeof (CHAR16);
  if ((At > Size) || (PathLength > Size - At)) {
    return FALSE;
  }

  CONST UINT8  *Path = Option + At;

  if (GetDevicePathSizeBounded (reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Path), PathLength) == 0) {
    return FALSE;
  }

  CONST UINT8  *Last = NULL;

  for (CONST UINT8 *Node = Path; !IsDevicePathEndType (Node); Node = (CONST UINT8 *)NextDevicePathNode (Node)) {
    Last = Node;
  }

  return (Last != NULL) && (DevicePathType (Last) == MEDIA_DEVICE_PATH) &&
         (DevicePathSubType (Last) == MEDIA_PIWG_FW_FILE_DP) && (DevicePathNodeLength (Last) == FV_FILE_NODE_SIZE) &&
         (CompareMem (Last + sizeof (EFI_DEVICE_PATH_PROTOCOL), ApplicationFile, sizeof (EFI_GUID)) == 0);
}

/**
  The load option (pool) that starts ApplicationFile of the volume whose
  device path is Volume: active, the description, Volume/FvFile(file), no
  optional data.
**/
STATIC
UINT8 *
BuildOption (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Volume,
  IN CONST EFI_GUID                  *ApplicationFile,
  OUT UINTN                          *Size
  )
{
  UINTN  VolumeSize = GetDevicePathSize (Volume);

  *Size = 0;
  if (VolumeSize < sizeof (EFI_DEVICE_PATH_PROTOCOL)) {
    return NULL;
  }

  UINTN  PathLength = VolumeSize + FV_FILE_NODE_SIZE;   // the volume's end node moves behind the file node
  UINTN  OptionSize = LOAD_OPTION_DESCRIPTION_OFFSET + sizeof (mDescription) + PathLength;
  UINT8  *Option    = static_cast<UINT8 *>(AllocateZeroPool (OptionSize));

  if ((Option == NULL) || (PathLength > 0xFFFF)) {
    FreePool (Option);
    return NULL;
  }

  WriteLe32 (Option, LOAD_OPTION_ATTRIBUTES_OFFSET, LOAD_OPTION_ACTIVE);
  WriteLe16 (Option, LOAD_OPTION_FILE_PATH_LIST_OFFSET, (UINT16)PathLength);
  CopyMem (Option + LOAD_OPTION_DESCRIPTION_OFFSET, mDescription, sizeof (mDescription));

  UINT8  *Path = Option + LOAD_OPTION_DESCRIPTION_OFFSET + sizeof (mDescription);
  UINTN  Nodes = VolumeSize - sizeof (EFI_DEVICE_PATH_PROTOCOL);

  CopyMem (Path, Volume, Nodes);
  Path[Nodes]     = MEDIA_DEVICE_PATH;
  Path[Nodes + 1] = MEDIA_PIWG_FW_FILE_DP;
  WriteLe16 (Path, Nodes + 2, FV_FILE_NODE_SIZE);
  CopyMem (Path + Nodes + sizeof (EFI_DEVICE_PATH_PROTOCOL), ApplicationFile, sizeof (EFI_GUID));
  Path[Nodes + FV_FILE_NODE_SIZE]     = END_DEVICE_PATH_TYPE;
  Path[Nodes + FV_FILE_NODE_SIZE + 1] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  WriteLe16 (Path, Nodes + FV_FILE_NODE_SIZE + 2, sizeof (EFI_DEVICE_PATH_PROTOCOL));
  *Size = OptionSize;
  return Option;
}

/** "SysPrep" and four upper-case hex digits. **/
STATIC
VOID
OptionName (
  IN UINT16   Number,
  OUT CHAR16  (&Name)[12]
  )
{
  UnicodeSPrintAsciiFormat (Name, sizeof (Name), "SysPrep%04X", (UINT32)Number);
}

/**
  The number for the helper's option: an unlisted SysPrep#### that is already
  the helper's, else the first number no variable uses. FALSE when all 65,536
  are taken.
**/
STATIC
BOOLEAN
FreeOptionNumber (
  IN CONST EFI_GUID  *ApplicationFile,
  IN UINTN           OptionSize,
  OUT UINT16         *Number
  )
{
  for (UINT32 Candidate = 0; Candidate <= 0xFFFF; Candidate++) {
    CHAR16  Name[12];
    UINTN   Size = 0;

    OptionName ((UINT16)Candidate, Name);

    UINT8  *Existing = ReadGlobalVariable (Name, OptionSize, &Size);

    if (Existing == NULL) {
      *Number = (UINT16)Candidate;
      return TRUE;
    }

    BOOLEAN  Ours = IsOptionForFile (Existing, Size, ApplicationFile);

    FreePool (Existing);
    if (Ours) {
      *Number = (UINT16)Candidate;
      return TRUE;
    }
  }

  return FALSE;
}

EFI_STATUS
RegisterSysPrepOption (
  IN EFI_HANDLE      ImageHandle,
  IN CONST EFI_GUID  *ApplicationFile
  )
{
  CONST CHAR8  *Name  = "RegisterSysPrepOption";
  VOID         *Image = NULL;
  EFI_STATUS   Status = HandleProtocolInterface (gBS, ImageHandle, &gEfiLoadedImageProtocolGuid, &Image);

  if (EFI_ERROR (Status)) {
    DebugErrorForm ("%a: no loaded image protocol! Status = %r\n", Name, Status);
    return Status;
  }

  // The application is a file of the volume this driver came from.
  EFI_DEVICE_PATH_PROTOCOL  *Volume = DevicePathFromHandle (static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Image)->DeviceHandle);
  UINTN                     OptionSize = 0;
  UINT8                     *Option    = Volume == NULL ? NULL : BuildOption (Volume, ApplicationFile, &OptionSize);

  if (Option == NULL) {
    DebugErrorForm ("%a: no device path of the firmware volume! Status = %r\n", Name, EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }

  ON_SCOPE_EXIT {
    FreePool (Option);
  };

  UINTN   OrderSize = 0;
  UINT8   *Order    = ReadGlobalVariable (u"SysPrepOrder", ORDER_READ_SIZE, &OrderSize);
  UINTN   Count     = OrderSize / sizeof (UINT16);
  CHAR16  OptionVariable[12];

  ON_SCOPE_EXIT {
    FreePool (Order);
  };

  //
  // A listed option of the helper: kept as it is when it names this volume's
  // file, else rewritten in place (the volume's path changed).
  //
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT16  Number = ReadLe16 (Order, Index * sizeof (UINT16));
    UINTN   Size   = 0;

    OptionName (Number, OptionVariable);

    UINT8  *Existing = ReadGlobalVariable (OptionVariable, OptionSize, &Size);

    if (Existing == NULL) {
      continue;
    }

    BOOLEAN  Ours = IsOptionForFile (Existing, Size, ApplicationFile);
    BOOLEAN  Same = Ours && (Size == OptionSize) && (CompareMem (Existing, Option, Size) == 0);

    FreePool (Existing);
    if (Same) {
      DebugPlainForm (DEBUG_INFO, "%a: %s is registered\n", Name, OptionVariable);
      return EFI_SUCCESS;
    }

    if (Ours) {
      Status = gRT->SetVariable (OptionVariable, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, OptionSize,
                      Option);
      DebugPlainForm (DEBUG_INFO, "%a: %s rewritten: %r\n", Name, OptionVariable, Status);
      return Status;
    }
  }

  UINT16  Number = 0;

  if (!FreeOptionNumber (ApplicationFile, OptionSize, &Number)) {
    DebugErrorForm ("%a: no free SysPrep#### number! Status = %r\n", Name, EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }

  OptionName (Number, OptionVariable);
  Status = gRT->SetVariable (OptionVariable, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, OptionSize,
                  Option);
  if (EFI_ERROR (Status)) {
    DebugErrorForm ("%a: SetVariable %s failed! Status = %r\n", Name, OptionVariable, Status);
    return Status;
  }

  // Appended: the platform's own SysPrep#### applications keep their turn.
  UINTN  NewSize  = (Count + 1) * sizeof (UINT16);
  UINT8  *NewList = static_cast<UINT8 *>(AllocatePool (NewSize));

  if (NewList == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  ON_SCOPE_EXIT {
    FreePool (NewList);
  };
  if (Count != 0) {
    CopyMem (NewList, Order, Count * sizeof (UINT16));
  }

  WriteLe16 (NewList, Count * sizeof (UINT16), Number);
  Status = gRT->SetVariable (const_cast<CHAR16 *>(u"SysPrepOrder"), &gEfiGlobalVariableGuid,
                  LOAD_OPTION_VARIABLE_ATTRIBUTES, NewSize, NewList);
  if (EFI_ERROR (Status)) {
    DebugErrorForm ("%a: SetVariable SysPrepOrder failed! Status = %r\n", Name, Status);
    return Status;
  }

  DebugPlainForm (DEBUG_INFO, "%a: %s registered, SysPrepOrder has %u option(s)\n", Name, OptionVariable,
    (UINT32)(Count + 1));
  return EFI_SUCCESS;
}
