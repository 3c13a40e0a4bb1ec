/** @file
  CMOS RAM behind the RTC index/data ports, with a log of every access.
**/
#ifndef HOST_CORE_CMOS_H_
#define HOST_CORE_CMOS_H_

#include <Uefi.h>

#include <array>
#include <vector>

namespace Host {

/** One byte-wide port access. **/
struct PortAccess {
  UINT16    Port  = 0;
  bool      Write = false;
  UINT8     Value = 0;
};

/**
  CMOS: 256 bytes. Offsets 0x00-0x7F are the lower bank behind 0x70 (index,
  bit 7 is the NMI mask and not part of the offset) and 0x71 (data); offsets
  0x80-0xFF are the upper bank behind 0x72 (index; the upper bank decodes the
  low 7 bits, so writing 0xC0 or 0x40 selects offset 0xC0) and 0x73 (data).
  Index ports read back the last value written; they start at 0x0D (lower)
  and 0xAA (upper) so that a forgotten restore shows. Every access to these
  four ports is logged; other ports go to handlers set with
  Platform::SetIoHandler, or read 0xFF.
**/
class Cmos {
public:
  /** Sets the byte at Offset (0x00-0x7F lower bank, 0x80-0xFF upper bank). **/
  void Set (UINT8 Offset, UINT8 Value) { mBytes[Offset] = Value; }
  /** Sets four bytes little-endian from Offset on. **/
  void Set32 (UINT8 Offset, UINT32 Value);
  UINT8 Get (UINT8 Offset) const { return mBytes[Offset]; }
  /** Sets the value an index port (0x70 or 0x72) holds. **/
  void SetIndex (UINT16 Port, UINT8 Value);
  UINT8 Index (UINT16 Port) const { return Port == 0x70 ? mLowerIndex : mUpperIndex; }

  const std::vector<PortAccess> &Accesses () const { return mLog; }
  void ClearAccesses () { mLog.clear (); }
  /** How many data-port reads returned the byte at Offset. **/
  size_t DataReads (UINT8 Offset) const;

  /** Port I/O as seen by module code (0x70-0x73; returns false for other ports). **/
  bool Read (UINT16 Port, UINT8 *Value);
  bool Write (UINT16 Port, UINT8 Value);

private:
  std::array<UINT8, 256>    mBytes {};
  UINT8                     mLowerIndex = 0x0D;
  UINT8                     mUpperIndex = 0xAA;
  std::vector<PortAccess>   mLog;
  std::vector<UINT8>        mDataReadOffsets;
};

}  // namespace Host

#endif
