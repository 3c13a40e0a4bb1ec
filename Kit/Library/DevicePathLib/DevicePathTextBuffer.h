/** @file
  Growable pool buffers used by the device path text conversions: a UCS-2
  text under construction and a device path under construction. Both grow by
  doubling, so long paths cost linear time, and both remember a failed
  allocation: every later append is ignored and the owner sees Failed.
**/
#ifndef DEVICE_PATH_TEXT_BUFFER_H_
#define DEVICE_PATH_TEXT_BUFFER_H_

#include <Library/DevicePathLib.h>

//
// Upper bound on the characters of one text form; text of a path within
// DEVICE_PATH_SIZE_LIMIT always fits.
//
#define DEVICE_PATH_TEXT_LIMIT  (4 * DEVICE_PATH_SIZE_LIMIT)

struct TEXT_BUFFER {
  CHAR16   *Text;
  UINTN    Length;     // characters written, NUL excluded
  UINTN    Capacity;   // characters allocated
  BOOLEAN  Failed;

  VOID    Release ();
  VOID    Truncate (UINTN NewLength);
  VOID    AppendChar (CHAR16 Char);
  VOID    AppendAscii (CONST CHAR8 *String);
  VOID    AppendChars (CONST CHAR16 *Chars, UINTN Count);
  /** "0x" and the value in upper-case hex, no leading zeros ("0x0" for 0). **/
  VOID    AppendHex (UINT64 Value);
  /** The value in decimal. **/
  VOID    AppendDecimal (UINT64 Value);
  /** Exactly two upper-case hex digits. **/
  VOID    AppendHexByte (UINT8 Value);
  /** Each byte as two hex digits, no separator. **/
  VOID    AppendHexDump (CONST UINT8 *Bytes, UINTN Count);
  /** A GUID stored in its binary form, as 8-4-4-4-12 upper-case hex. **/
  VOID    AppendGuid (CONST UINT8 *GuidBytes);
  /** Hands the NUL-terminated text to the caller (NULL after a failure). **/
  CHAR16  *Detach ();

private:
  VOID    Fail ();
  BOOLEAN Reserve (UINTN Extra);
};

//
// The bytes from Size up to Capacity are kept zero, so that a node appended
// needs only its header written.
//
struct NODE_BUFFER {
  UINT8    *Bytes;
  UINTN    Size;
  UINTN    Capacity;
  BOOLEAN  Failed;

  VOID   Release ();
  /**
    Appends a zeroed node of Length bytes (header included) with its header
    filled in, and returns it; NULL when Length is not 4..0xFFFF, the path would
    pass DEVICE_PATH_SIZE_LIMIT, or memory runs out (Failed is then set).
    The pointer is valid until the next append; what is written through it
    stays inside the node's Length bytes.
  **/
  UINT8  *AppendNode (UINT8 Type, UINT8 SubType, UINTN Length)
  {
    if (Failed || (Length < 4) || (Length > 0xFFFF) || (Size + Length > DEVICE_PATH_SIZE_LIMIT)) {
      return NULL;
    }

    if ((Size + Length > Capacity) && !Grow (Size + Length)) {
      return NULL;
    }

    UINT8  *Node = Bytes + Size;

    Node[0] = Type;
    Node[1] = SubType;
    WriteLe16 (Node, 2, (UINT16)Length);
    Size += Length;
    return Node;
  }

private:
  /** Room for at least Needed bytes, the new bytes zeroed; FALSE (and Failed) when memory runs out. **/
  BOOLEAN  Grow (UINTN Needed);
};

#endif
