/** @file
  Growable pool buffers of the device path text conversions.
**/
#include "DevicePathTextBuffer.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

// Builds UCS-2 text and device path nodes in pool buffers that double in size as they fill. The
// text appenders go through Reserve, which makes room or, through Fail, drops the text and sets
// Failed, so callers can chain appends and test only the result of Detach. Release frees the
// storage but leaves Failed as it was, and Detach passes the finished text to the caller.
VOID
TEXT_BUFFER::Release ()
{
  if (Text != NULL) {
    FreePool (Text);
  }

  Text     = NULL;
  Length   = 0;
  Capacity = 0;
}

VOID
TEXT_BUFFER::Fail ()
{
  Release ();
  Failed = TRUE;
}

BOOLEAN
TEXT_BUFFER::Reserve (UINTN Extra)
{
  if (Failed) {
    return FALSE;
  }

  //
  // One character more than asked for keeps room for the final NUL.
  //
  if ((Extra > DEVICE_PATH_TEXT_LIMIT) || (Length + Extra + 1 > DEVICE_PATH_TEXT_LIMIT)) {
    Fail ();
    return FALSE;
  }

  // The first allocation is 64 characters. With Length 60 and Extra 10, 71 are needed, so the
  // capacity becomes 128.
  if (Length + Extra + 1 <= Capacity) {
    return TRUE;
  }

  UINTN  NewCapacity = (Capacity == 0) ? 64 : Capacity;
  while (NewCapacity < Length + Extra + 1) {
    NewCapacity *= 2;
  }

  CHAR16  *NewText = static_cast<CHAR16 *>(AllocatePool (NewCapacity * sizeof (CHAR16)));
  if (NewText == NULL) {
    Fail ();
    return FALSE;
  }

  for (UINTN Index = 0; Index < Length; Index++) {
    NewText[Index] = Text[Index];
  }

  // The old block is freed only after its characters are copied, so a pointer into Text taken
  // before an append may dangle afterwards.
  if (Text != NULL) {
    FreePool (Text);
  }

  Text     = NewText;
  Capacity = NewCapacity;
  return TRUE;
}

VOID
TEXT_BUFFER::Truncate (UINTN NewLength)
{
  // Only shortens: a larger NewLength is ignored, and the capacity stays for later appends.
  if (!Failed && (NewLength < Length)) {
    Length = NewLength;
  }
}

VOID
TEXT_BUFFER::AppendChar (CHAR16 Char)
{
  if (Reserve (1)) {
    Text[Length++] = Char;
  }
}

VOID
TEXT_BUFFER::AppendAscii (CONST CHAR8 *String)
{
  UINTN  Count = 0;

  while (String[Count] != '\0') {
    Count++;
  }

  if (Reserve (Count)) {
    for (UINTN Index = 0; Index < Count; Index++) {
      // Going through UINT8 keeps a byte of 0x80 or above from being sign-extended.
      Text[Length++] = (CHAR16)(UINT8)String[Index];
    }
  }
}

VOID
TEXT_BUFFER::AppendChars (CONST CHAR16 *Chars, UINTN Count)
{
  if (Reserve (Count)) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Text[Length++] = Chars[Index];
    }
  }
}

static CONST CHAR8  mHexDigits[] = "0123456789ABCDEF";

VOID
TEXT_BUFFER::AppendHex (UINT64 Value)
{
  CHAR8  Digits[2 + 16 + 1];
  UINTN  Count = 0;

  // Digits come out lowest first and are written back in reverse: 0x1A is stored as 'A', '1'. The
  // do loop gives zero its one digit.
  do {
    Digits[Count++] = mHexDigits[Value & 0xF];
    Value         >>= 4;
  } while (Value != 0);

  AppendAscii ("0x");
  if (Reserve (Count)) {
    while (Count > 0) {
      Text[Length++] = (CHAR16)Digits[--Count];
    }
  }
}

VOID
TEXT_BUFFER::AppendDecimal (UINT64 Value)
{
  // The largest UINT64, 18446744073709551615, has exactly 20 digits.
  CHAR8  Digits[20];
  UINTN  Count = 0;

  do {
    Digits[Count++] = (CHAR8)('0' + (Value % 10));
    Value          /= 10;
  } while (Value != 0);

  if (Reserve (Count)) {
    while (Count > 0) {
      Text[Length++] = (CHAR16)Digits[--Count];
    }
  }
}

VOID
TEXT_BUFFER::AppendHexByte (UINT8 Value)
{
  if (Reserve (2)) {
    Text[Length++] = (CHAR16)mHexDigits[Value >> 4];
    Text[Length++] = (CHAR16)mHexDigits[Value & 0xF];
  }
}

VOID
TEXT_BUFFER::AppendHexDump (CONST UINT8 *Bytes, UINTN Count)
{
  // Checking Count first keeps 2 * Count from wrapping.
  if ((Count > DEVICE_PATH_TEXT_LIMIT / 2) || !Reserve (2 * Count)) {
    Fail ();
    return;
  }

  for (UINTN Index = 0; Index < Count; Index++) {
    AppendHexByte (Bytes[Index]);
  }
}

VOID
TEXT_BUFFER::AppendGuid (CONST UINT8 *GuidBytes)
{
  UINT32  Data1 = ReadLe32 (GuidBytes, 0);
  UINT16  Data2 = ReadLe16 (GuidBytes, 4);
  UINT16  Data3 = ReadLe16 (GuidBytes, 6);

  // The first three fields are stored little-endian but printed high byte first: bytes 53 47 C1 E0
  // give E0C14753. The last eight bytes print in stored order.
  for (INTN Shift = 24; Shift >= 0; Shift -= 8) {
    AppendHexByte ((UINT8)(Data1 >> Shift));
  }

  AppendChar (u'-');
  AppendHexByte ((UINT8)(Data2 >> 8));
  AppendHexByte ((UINT8)Data2);
  AppendChar (u'-');
  AppendHexByte ((UINT8)(Data3 >> 8));
  AppendHexByte ((UINT8)Data3);
  AppendChar (u'-');
  AppendHexDump (GuidBytes + 8, 2);
  AppendChar (u'-');
  AppendHexDump (GuidBytes + 10, 6);
}

CHAR16 *
TEXT_BUFFER::Detach ()
{
  // Reserving zero characters still allocates room for the NUL, so an empty text yields an empty
  // string, not NULL.
  if (!Reserve (0)) {
    return NULL;
  }

  Text[Length] = 0;
  CHAR16  *Result = Text;
  // The caller now owns the block; clearing the fields keeps a later Release from freeing it.
  Text     = NULL;
  Length   = 0;
  Capacity = 0;
  return Result;
}

VOID
NODE_BUFFER::Release ()
{
  if (Bytes != NULL) {
    FreePool (Bytes);
  }

  Bytes    = NULL;
  Size     = 0;
  Capacity = 0;
}

BOOLEAN
NODE_BUFFER::Grow (UINTN Needed)
{
  UINTN  NewCapacity = (Capacity == 0) ? 64 : Capacity;
  while (NewCapacity < Needed) {
    NewCapacity *= 2;
  }

  UINT8  *NewBytes = static_cast<UINT8 *>(AllocatePool (NewCapacity));
  if (NewBytes == NULL) {
    Release ();
    Failed = TRUE;
    return FALSE;
  }

  if (Bytes != NULL) {
    CopyMem (NewBytes, Bytes, Size);
    FreePool (Bytes);
  }

  // AppendNode writes only the header and relies on this zeroed tail for the node's body.
  ZeroMem (NewBytes + Size, NewCapacity - Size);

  Bytes    = NewBytes;
  Capacity = NewCapacity;
  return TRUE;
}
