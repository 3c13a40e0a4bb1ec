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
#include <Protocol/FirmwareVolume2.h>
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
  Reads variable Name of the global vendor into a pool copy (*Data, *Size;
  the caller frees it). EFI_NOT_FOUND only when no such variable exists; any
  other failure (a device or security error, no pool, a variable that kept
  growing between reads) is returned as it is, so that a variable that is
  there but unreadable is never taken for a free one. The first read goes
  into a buffer of Expected bytes (the size the caller expects), so that a
  variable that fits costs one GetVariable call (each one an SMI into the
  SMM variable service) instead of a size probe and a read; a larger one is
  read again at its size.
**/
STATIC
EFI_STATUS
ReadGlobalVariable (
  IN CONST CHAR16  *Name,
  IN UINTN         Expected,
  OUT UINT8        **Data,
  OUT UINTN        *Size
  )
{
  UINTN       DataSize = Expected;
  EFI_STATUS  Status   = EFI_BUFFER_TOO_SMALL;

  *Data = NULL;
  *Size = 0;
  // Two reads at most: the expected size, then the size the first one reported.
  for (UINTN Read = 0; Read < 2; Read++) {
    UINT8  *Buffer = static_cast<UINT8 *>(AllocatePool (DataSize));

    if (Buffer == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }

    UINTN  Allocated = DataSize;

    Status = gRT->GetVariable (const_cast<CHAR16 *>(Name), &gEfiGlobalVariableGuid, NULL, &DataSize, Buffer);
    if (!EFI_ERROR (Status)) {
      *Data = Buffer;
      *Size = DataSize;
      return EFI_SUCCESS;
    }

    FreePool (Buffer);
    if ((Status != EFI_BUFFER_TOO_SMALL) || (DataSize <= Allocated)) {
      return Status;
    }
  }

  return Status;
}

/**
  The file path list of the load option in the Size bytes of Option (NULL
  when the option is too short or its list runs past the variable or lacks
  its end node), with its length in *PathLength.
**/
STATIC
CONST UINT8 *
OptionFilePath (
  IN CONST UINT8  *Option,
  IN UINTN        Size,
  OUT UINTN       *PathLength
  )
{
  *PathLength = 0;
  if (Size < LOAD_OPTION_DESCRIPTION_OFFSET) {
    return NULL;
  }

  UINTN  Length = ReadLe16 (Option, LOAD_OPTION_FILE_PATH_LIST_OFFSET);
  UINTN  At     = LOAD_OPTION_DESCRIPTION_OFFSET;

  while ((At + 1 < Size) && (ReadLe16 (Option, At) != 0)) {
    At += sizeof (CHAR16);
  }

  At += sizeof (CHAR16);
  if ((At > Size) || (Length > Size - At)) {
    return NULL;
  }

  if (GetDevicePathSizeBounded (reinterpret_cast<CONST EFI_DEVICE_PATH_PROTOCOL *>(Option + At), Length) == 0) {
    return NULL;
  }

  *PathLength = Length;
  return Option + At;
}

/**
  The last node before the end of a file path list that OptionFilePath
  accepted, when it is FvFile(ApplicationFile); else NULL. A load option
  whose list ends so is an option of this helper, wherever its volume was.
**/
STATIC
CONST UINT8 *
ApplicationFileNode (
  IN CONST UINT8     *Path,
  IN CONST EFI_GUID  *ApplicationFile
  )
{
  CONST UINT8  *Last = NULL;

  for (CONST UINT8 *Node = Path; !IsDevicePathEndType (Node); Node = (CONST UINT8 *)NextDevicePathNode (Node)) {
    Last = Node;
  }

  if ((Last != NULL) && (DevicePathType (Last) == MEDIA_DEVICE_PATH) &&
      (DevicePathSubType (Last) == MEDIA_PIWG_FW_FILE_DP) && (DevicePathNodeLength (Last) == FV_FILE_NODE_SIZE) &&
      (CompareMem (Last + sizeof (EFI_DEVICE_PATH_PROTOCOL), ApplicationFile, sizeof (EFI_GUID)) == 0))
  {
    return Last;
  }

  return NULL;
}

/**
  TRUE when the helper's option with file path list Path (ending in the file
  node FileNode) still starts the application: its volume is a firmware
  volume of this boot, the whole list but that node is the volume's path,
  and the volume holds ApplicationFile as an application. Only the file's
  type is read, never its contents.
**/
STATIC
BOOLEAN
ApplicationFileResolves (
  IN CONST UINT8     *Path,
  IN CONST UINT8     *FileNode,
  IN CONST EFI_GUID  *ApplicationFile
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)Path;
  EFI_HANDLE                Volume     = NULL;
  VOID                      *Interface = NULL;

  if (EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Volume)) ||
      ((CONST UINT8 *)Remaining != FileNode) ||
      EFI_ERROR (HandleProtocolInterface (gBS, Volume, &gEfiFirmwareVolume2ProtocolGuid, &Interface)))
  {
    return FALSE;
  }

  EFI_FIRMWARE_VOLUME2_PROTOCOL  *Fv            = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(Interface);
  UINTN                          FileSize       = 0;
  EFI_FV_FILETYPE                Type           = 0;
  EFI_FV_FILE_ATTRIBUTES         Attributes     = 0;
  UINT32                         Authentication = 0;

  return !EFI_ERROR (Fv->ReadFile (Fv, ApplicationFile, NULL, &FileSize, &Type, &Attributes, &Authentication)) &&
         (Type == EFI_FV_FILETYPE_APPLICATION);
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
  the helper's, else the first number no variable uses (EFI_NOT_FOUND from
  GetVariable). A number whose variable cannot be read is neither: the
  search stops there with the read's status (Unreadable names the variable),
  since writing it could overwrite another application's option.
  EFI_OUT_OF_RESOURCES when all 65,536 are taken.
**/
STATIC
EFI_STATUS
FreeOptionNumber (
  IN CONST EFI_GUID  *ApplicationFile,
  IN UINTN           OptionSize,
  OUT UINT16         *Number,
  OUT CHAR16         (&Unreadable)[12]
  )
{
  for (UINT32 Candidate = 0; Candidate <= 0xFFFF; Candidate++) {
    UINT8  *Existing = NULL;
    UINTN  Size      = 0;
    UINTN  PathLength;

    OptionName ((UINT16)Candidate, Unreadable);

    EFI_STATUS  Status = ReadGlobalVariable (Unreadable, OptionSize, &Existing, &Size);

    if (Status == EFI_NOT_FOUND) {
      *Number = (UINT16)Candidate;
      return EFI_SUCCESS;
    }

    if (EFI_ERROR (Status)) {
      return Status;
    }

    CONST UINT8  *Path = OptionFilePath (Existing, Size, &PathLength);
    BOOLEAN      Ours  = (Path != NULL) && (ApplicationFileNode (Path, ApplicationFile) != NULL);

    FreePool (Existing);
    if (Ours) {
      *Number = (UINT16)Candidate;
      return EFI_SUCCESS;
    }
  }

  return EFI_OUT_OF_RESOURCES;
}

/** TRUE when Number is one of the Count numbers of the SysPrepOrder list Order. **/
STATIC
BOOLEAN
IsListed (
  IN CONST UINT8  *Order,
  IN UINTN        Count,
  IN UINT16       Number
  )
{
  for (UINTN Index = 0; Index < Count; Index++) {
    if (ReadLe16 (Order, Index * sizeof (UINT16)) == Number) {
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

  UINTN        OwnPathLength = 0;
  CONST UINT8  *OwnPath      = OptionFilePath (Option, OptionSize, &OwnPathLength);

  //
  // A variable that is there but cannot be read may be the platform's own
  // SysPrepOrder or option: nothing is written then, and the Ready To Boot
  // fallback does the work in this boot.
  //
  auto  Unreadable = [&] (CONST CHAR16 *Variable, EFI_STATUS ReadStatus) -> EFI_STATUS {
                       DebugErrorForm ("%a: %s unreadable, nothing registered! Status = %r\n", Name, Variable,
                         ReadStatus);
                       return ReadStatus;
                     };

  UINT8   *Order    = NULL;
  UINTN   OrderSize = 0;
  CHAR16  OptionVariable[12];

  Status = ReadGlobalVariable (u"SysPrepOrder", ORDER_READ_SIZE, &Order, &OrderSize);
  if (EFI_ERROR (Status) && (Status != EFI_NOT_FOUND)) {
    return Unreadable (u"SysPrepOrder", Status);
  }

  ON_SCOPE_EXIT {
    FreePool (Order);
  };

  UINTN  Count = OrderSize / sizeof (UINT16);

  //
  // A listed option of the helper is kept while it still starts the
  // application: one that names this volume, or another volume that still
  // holds the file (a second copy of the helper in another volume), so that
  // two copies never rewrite each other's option. A cleared
  // LOAD_OPTION_ACTIVE bit is the administrator's, and is kept as well. Only
  // an option whose file no longer resolves is rewritten in place, still
  // inactive if it was.
  //
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8  *Existing = NULL;
    UINTN  Size      = 0;
    UINTN  PathLength;

    OptionName (ReadLe16 (Order, Index * sizeof (UINT16)), OptionVariable);
    Status = ReadGlobalVariable (OptionVariable, OptionSize, &Existing, &Size);
    if (Status == EFI_NOT_FOUND) {
      continue;     // a dangling entry: the boot manager skips it
    }

    if (EFI_ERROR (Status)) {
      return Unreadable (OptionVariable, Status);
    }

    ON_SCOPE_EXIT {
      FreePool (Existing);
    };

    CONST UINT8  *Path     = OptionFilePath (Existing, Size, &PathLength);
    CONST UINT8  *FileNode = (Path == NULL) ? NULL : ApplicationFileNode (Path, ApplicationFile);

    if (FileNode == NULL) {
      continue;     // another application's option, or a malformed one
    }

    BOOLEAN  Active = (ReadLe32 (Existing, LOAD_OPTION_ATTRIBUTES_OFFSET) & LOAD_OPTION_ACTIVE) != 0;
    BOOLEAN  Here   = (PathLength == OwnPathLength) && (CompareMem (Path, OwnPath, PathLength) == 0);

    if (Here || ApplicationFileResolves (Path, FileNode, ApplicationFile)) {
      DebugPlainForm (DEBUG_INFO, "%a: %s is registered%a%a\n", Name, OptionVariable,
        Here ? "" : ", from another volume", Active ? "" : ", inactive");
      return EFI_SUCCESS;
    }

    if (!Active) {
      WriteLe32 (Option, LOAD_OPTION_ATTRIBUTES_OFFSET, ReadLe32 (Option, LOAD_OPTION_ATTRIBUTES_OFFSET) &
        ~(UINT32)LOAD_OPTION_ACTIVE);
    }

    Status = gRT->SetVariable (OptionVariable, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, OptionSize,
                    Option);
    DebugPlainForm (DEBUG_INFO, "%a: %s rewritten: %r\n", Name, OptionVariable, Status);
    return Status;
  }

  UINT16  Number = 0;

  Status = FreeOptionNumber (ApplicationFile, OptionSize, &Number, OptionVariable);
  if (Status == EFI_OUT_OF_RESOURCES) {
    DebugErrorForm ("%a: no free SysPrep#### number! Status = %r\n", Name, Status);
    return Status;
  }

  if (EFI_ERROR (Status)) {
    return Unreadable (OptionVariable, Status);
  }

  OptionName (Number, OptionVariable);
  Status = gRT->SetVariable (OptionVariable, &gEfiGlobalVariableGuid, LOAD_OPTION_VARIABLE_ATTRIBUTES, OptionSize,
                  Option);
  if (EFI_ERROR (Status)) {
    DebugErrorForm ("%a: SetVariable %s failed! Status = %r\n", Name, OptionVariable, Status);
    return Status;
  }

  //
  // A dangling entry (an option deleted, its number left in SysPrepOrder) may
  // be the number just written: it is listed already, and listing it twice
  // would make the boot manager start the application twice on every boot.
  //
  if (IsListed (Order, Count, Number)) {
    DebugPlainForm (DEBUG_INFO, "%a: %s registered, SysPrepOrder has %u option(s)\n", Name, OptionVariable,
      (UINT32)Count);
    return EFI_SUCCESS;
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
