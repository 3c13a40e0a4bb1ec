// The processor record per socket, as a caller in SMM would get it.
#include "Reports/SmmProcessorReport.h"
#include "Smm/SmmServices.h"

#include <Protocol/ProcessorInfoSmm.h>

#include <iomanip>
#include <sstream>

namespace Host {

// Asks the SMM processor information service for one record per socket, counting up from 1, and
// prints a fixed set of 32-bit fields from each. The text fields come from the data-extract call
// log, of which only the part added during that socket's call is shown. If the SMM services or the
// protocol are absent, the report is a single line.
void
PrintProcessorRecords (Platform &P, std::ostream &Out)
{
  SmmServices  *Smm = SmmServices::Find (P);

  if (Smm == nullptr) {
    Out << "no SMM services on this machine\n";
    return;
  }

  if (Smm->Locate (gProcessorInfoSmmProtocolGuid) == nullptr) {
    Out << "PROCESSOR_INFO_SMM_PROTOCOL is not installed\n";
    return;
  }

  static const struct {
    const char    *Name;
    size_t        Offset;
  } kFields[] = {
    { "OemValue", 0x23 }, { "CurrentSpeed (MHz)", 0x27 }, { "Stepping", 0x2B },
    { "FixedValue", 0x2F }, { "ExternalClock (MHz)", 0x33 }, { "SocketNumber", 0x37 },
  };

  for (unsigned Socket = 1; Socket <= 255; Socket++) {
    std::vector<UINT8>  Record (0x80, 0);
    UINT16              Size   = 0;
    size_t              Before = Smm->DataExtractCalls ().size ();

    // The request travels in the record itself: byte 1 holds the socket number, which the loop
    // bound of 255 keeps within one byte.
    Record[1] = (UINT8)Socket;
    EFI_STATUS  Status = Smm->CallProcessorInfo (Record.data (), &Size);
    // This status ends the list of sockets. It is printed for socket 1 alone, where no record came
    // before it; other statuses are printed and the loop goes on.
    if (Status == EFI_INVALID_PARAMETER) {
      if (Socket == 1) {
        Out << "socket 1 refused: " << StatusToString (Status) << "\n";
      }

      break;
    }

    Out << "Socket " << Socket << ": " << StatusToString (Status) << ", record size 0x" << std::hex
        << std::uppercase << Size << std::dec << "\n";
    for (const auto &F : kFields) {
      Out << "  " << std::left << std::setw (22) << F.Name << ReadLe32 (Record.data (), F.Offset) << "\n";
    }

    // With 4 log entries before the call and 6 after it, entries 4 and 5 belong to this socket.
    const auto  &Calls = Smm->DataExtractCalls ();
    if (Calls.size () == Before) {
      Out << "  (no text fields: the data-extract service was not used)\n";
    }

    for (size_t Index = Before; Index < Calls.size (); Index++) {
      Out << "  field 0x" << std::hex << std::uppercase << Calls[Index].FieldNumber << std::dec << " \""
          << Calls[Index].String << "\"\n";
    }
  }
}

}  // namespace Host
