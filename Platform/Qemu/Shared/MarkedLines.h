/** @file
  Marked lines of the QEMU bench: the harness application and the firmware
  fixtures write their facts through this one line writer. Every line starts
  with MARKED_LINE_PREFIX so the runner can tell them from the firmware's own
  output; binary values (strings, structures) travel as hex so that no byte of
  them can be mistaken for console noise.

  Where the lines go is the sink linked into the image (MarkedLineSink):
    HarnessSinkConsole.cpp    the system table's ConOut (OVMF sends it to the
                              serial port), for the harness application;
    HarnessSinkDebugPort.cpp  QEMU's debug console at I/O port 0x402, for the
                              fixtures inside the firmware image, which run
                              before any console exists and, in SMM, where
                              ConOut must not be used. QEMU's -debugcon
                              listens on port 0xE9 unless told otherwise:
                                -global isa-debugcon.iobase=0x402
                                -debugcon file:LOG

  Line format, shared with the runner's parser (run_qemu.py). Each line is
  "@@INV " KIND then blank-separated key=value words; values hold no blanks;
  "-" stands for a NULL string; statuses are 0x-prefixed hex.

  Harness application (serial console):
    BEGIN / END
    CONNECT handles=N
    CONTROLLER kind=nvme|ata path=<hex of text> bytes=<hex of device path>
    STORAGE-INSTALL status=0x..
    STORAGE this=0|1 slot=N watts=N capacityMb=N model=<hex> driveId=<hex>
    SMBIOS-VERSION major=N minor=N
    SMBIOS-ENTRY smbios2=0|1 smbios3=0|1
    SMBIOS <hex of one structure>          SMBIOS-END status=0x.. count=N
    SMM-... lines of the SMM stand-in      PROC-SERVICE status=0x.. sockets=N
    EXTRACT this=0|1 class=N kind=N field=0x.. size=0x.. record=caller|other|null string=<hex>
    PROC socket=N status=0x.. size=0x.. record=<hex of the 64-byte record>
    LOAD name=<file> load=0x.. start=0x..
    MSG ... / CODES ... (captured status codes)

  Firmware fixtures (debug console), dispatched by the firmware itself:
    FIXTURE name=<Name> status=0x..
        first line of each fixture: it started, and the status its entry
        returns (for an SMM fixture: of installing its service or of finding
        the service it probes).
    STORAGE ...                            as above, one per ReportNvmeDrive
    EXTRACT ... smram=1|0
        as above, one per SetRecordString; record=caller when Record is the
        record the probe handed to the processor service; smram=1 when the
        whole string, its NUL included, lies inside one SMRAM range of
        EFI_SMM_ACCESS2_PROTOCOL.GetCapabilities (string=- and smram=0 for
        a NULL string).
    PROC socket=N status=0x.. size=0x.. record=<hex>
        as above, from inside SMRAM, for socket numbers 0, 1, 2 and 255.
    PROC-NULL argument=record|size socket=N status=0x.. size=0x.. record=<hex>
        the service called with a NULL Record (record= shows the probe's
        buffer, untouched) or a NULL RecordSize (size= shows the probe's
        size word, untouched).
    DISPATCH name=<Name> nvmePassThru=N ataPassThru=N smbios=none|2|3
             type4=N type197=N structures=N readyToLock=0|1
        what the boot held when the dispatcher started the fixture (pass-thru
        instances, the published SMBIOS table, DXE SMM Ready To Lock); the
        storage fixture runs right before the inventory driver, the
        data-extract fixture right before the processor driver.
    SMM-FACT key=value ...
        what the fixture saw of the SMM environment (SMRAM ranges, where its
        image and pool lie, InSmm, the table its entry received);
        informational.
    Lines whose kind contains UNEXPECTED report a member nobody should call.
**/
#ifndef MARKED_LINES_H_
#define MARKED_LINES_H_

#include <Uefi.h>

#define MARKED_LINE_PREFIX  "@@INV "

/** Prints one marked line formatted with the kit's AsciiSPrint. **/
VOID MarkedLinePrint (CONST CHAR8 *Format, ...);

/** Starts a marked line that continues with MarkedLineText/MarkedLineHex. **/
VOID MarkedLineBegin (CONST CHAR8 *Text);
VOID MarkedLineText (CONST CHAR8 *Text);
/** Appends Length bytes of Data as two lowercase hex digits each. **/
VOID MarkedLineHex (CONST VOID *Data, UINTN Length);
/** Appends the hex of a NUL-terminated ASCII string (without its NUL), "-" for NULL. **/
VOID MarkedLineHexString (CONST CHAR8 *String);
VOID MarkedLineEnd (VOID);

/**
  The sink of the image: writes Length ASCII characters; a line ends with a
  single '\n', which the sink turns into what its device wants.
**/
VOID MarkedLineSink (CONST CHAR8 *Text, UINTN Length);

#endif
