/** @file
  The fixtures' per-boot settings from QEMU's firmware configuration device.
**/
#include "FixtureSettings.h"

#include "QemuFwCfg.h"

#include "Shared/MarkedLines.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

// Looks up text files under one name prefix in the firmware configuration device and compares
// their trimmed values with fixed words. One path builds a service's full file name and asks
// whether it is left out; the other walks the whole directory and reports what it finds. Both trim
// through the same helper, so they see a value alike. Nothing is cached: each call reads the
// device again.
#define FIXTURE_SETTING_VALUE  32

STATIC CONST CHAR8  *CONST  mServices[] = { "platformStorage", "dataExtract", "statusCode", "smmStatusCode" };

/** Reads a setting's value without its trailing blanks and line ends. **/
STATIC
VOID
ReadValue (
  CONST QEMU_FW_CFG_FILE  *File,
  CHAR8                   *Value,
  UINTN                   ValueSize
  )
{
  UINTN  Length = QemuFwCfgReadText (File, Value, ValueSize);

  // Testing Length first keeps an empty or all-blank value from indexing before the buffer.
  // "absent\r\n" shrinks from 8 characters to 6 and then compares equal to "absent".
  while ((Length > 0) && ((Value[Length - 1] == ' ') || (Value[Length - 1] == '\n') || (Value[Length - 1] == '\r') ||
                          (Value[Length - 1] == '\t')))
  {
    Value[--Length] = 0;
  }
}

STATIC
BOOLEAN
KnownService (
  CONST CHAR8  *Name
  )
{
  for (UINTN Index = 0; Index < ARRAY_SIZE (mServices); Index++) {
    if (AsciiStrCmp (Name, mServices[Index]) == 0) {
      return TRUE;
    }
  }

  return FALSE;
}

BOOLEAN
FixtureServiceLeftOut (
  CONST CHAR8  *Service
  )
{
  CHAR8             Name[QEMU_FW_CFG_NAME_SIZE + 1];
  CHAR8             Value[FIXTURE_SETTING_VALUE];
  QEMU_FW_CFG_FILE  File;
  UINTN             Prefix = AsciiStrLen (FIXTURE_SETTINGS_PREFIX);
  UINTN             Length = AsciiStrLen (Service);

  // The prefix has 14 characters, so a service name may have up to 42; a longer one cannot match a
  // directory entry and counts as not left out.
  if (Prefix + Length > QEMU_FW_CFG_NAME_SIZE) {
    return FALSE;
  }

  CopyMem (Name, FIXTURE_SETTINGS_PREFIX, Prefix);
  // The extra byte copies the terminator that the name comparison relies on.
  CopyMem (Name + Prefix, Service, Length + 1);
  if (EFI_ERROR (QemuFwCfgFindFile (Name, &File))) {
    return FALSE;
  }

  ReadValue (&File, Value, sizeof (Value));
  return AsciiStrCmp (Value, "absent") == 0;
}

VOID
FixtureReportSettings (
  VOID
  )
{
  QEMU_FW_CFG_FILE  File;
  CHAR8             Value[FIXTURE_SETTING_VALUE];
  UINTN             Prefix = AsciiStrLen (FIXTURE_SETTINGS_PREFIX);

  for (UINT32 Index = 0; !EFI_ERROR (QemuFwCfgFileAt (Index, &File)); Index++) {
    if (AsciiStrnCmp (File.Name, FIXTURE_SETTINGS_PREFIX, Prefix) != 0) {
      continue;
    }

    CONST CHAR8  *Service = File.Name + Prefix;

    // Reading the value changes the device's selection, which does not disturb the loop because
    // QemuFwCfgFileAt selects the directory afresh for each index.
    ReadValue (&File, Value, sizeof (Value));
    if (KnownService (Service) && ((AsciiStrCmp (Value, "absent") == 0) || (AsciiStrCmp (Value, "present") == 0))) {
      MarkedLinePrint ("SETTING name=%a value=%a", Service, Value);
      continue;
    }

    MarkedLineBegin ("SETTING-UNKNOWN name=");
    MarkedLineHexString (File.Name);
    MarkedLineText (" value=");
    MarkedLineHexString (Value);
    MarkedLineEnd ();
  }
}
