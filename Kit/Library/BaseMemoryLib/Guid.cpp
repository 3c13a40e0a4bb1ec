/** @file
  GUID comparison and copy.
**/
#include <Library/BaseMemoryLib.h>

/** TRUE when the two GUIDs are equal byte for byte. **/
BOOLEAN
CompareGuid (
  CONST GUID  *Guid1,
  CONST GUID  *Guid2
  )
{
  return (BOOLEAN)(CompareMem (Guid1, Guid2, sizeof (GUID)) == 0);
}

/** Copies SourceGuid to DestinationGuid. Returns DestinationGuid. **/
GUID *
CopyGuid (
  GUID        *DestinationGuid,
  CONST GUID  *SourceGuid
  )
{
  CopyMem (DestinationGuid, SourceGuid, sizeof (GUID));
  return DestinationGuid;
}
