// CMOS of the emulated platform: both banks behind their index/data port pairs.
#include "Core/Platform.h"

namespace Host {

void
Cmos::Set32 (UINT8 Offset, UINT32 Value)
{
  // The cast wraps the offset within 256 bytes: from 0xFE on, the four bytes land at 0xFE, 0xFF,
  // 0x00 and 0x01.
  for (UINT32 Index = 0; Index < 4; Index++) {
    mBytes[(UINT8)(Offset + Index)] = (UINT8)(Value >> (8 * Index));
  }
}

void
Cmos::SetIndex (UINT16 Port, UINT8 Value)
{
  if (Port == 0x70) {
    mLowerIndex = Value;
  } else if (Port == 0x72) {
    mUpperIndex = Value;
  }
}

size_t
Cmos::DataReads (UINT8 Offset) const
{
  size_t  Count = 0;

  for (UINT8 O : mDataReadOffsets) {
    Count += (O == Offset) ? 1 : 0;
  }

  return Count;
}

bool
Cmos::Read (UINT16 Port, UINT8 *Value)
{
  switch (Port) {
    case 0x70:
      *Value = mLowerIndex;
      break;
    case 0x71:
      // Only the offset drops bit 7: with index 0x8D the byte at 0x0D is read, while port 0x70
      // still reads back 0x8D.
      mDataReadOffsets.push_back (mLowerIndex & 0x7F);
      *Value = mBytes[mLowerIndex & 0x7F];
      break;
    case 0x72:
      *Value = mUpperIndex;
      break;
    case 0x73:
      // Bit 7 is forced on, so the recorded offset is the one Get and DataReads use for the upper
      // bank.
      mDataReadOffsets.push_back (0x80 | (mUpperIndex & 0x7F));
      *Value = mBytes[0x80 | (mUpperIndex & 0x7F)];
      break;
    // Other ports return before the log entry, leaving *Value untouched.
    default:
      return false;
  }

  mLog.push_back ({ Port, false, *Value });
  return true;
}

bool
Cmos::Write (UINT16 Port, UINT8 Value)
{
  switch (Port) {
    case 0x70:
      mLowerIndex = Value;
      break;
    case 0x71:
      mBytes[mLowerIndex & 0x7F] = Value;
      break;
    case 0x72:
      mUpperIndex = Value;
      break;
    case 0x73:
      mBytes[0x80 | (mUpperIndex & 0x7F)] = Value;
      break;
    default:
      return false;
  }

  mLog.push_back ({ Port, true, Value });
  return true;
}

}  // namespace Host
