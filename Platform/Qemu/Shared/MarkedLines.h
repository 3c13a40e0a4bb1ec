/** @file
  Marked lines: every fact the QEMU bench's firmware side hands to the
  runners travels as one text line in a format listed here, and this list is
  the only description of them. The runners' side of the formats is
  Tools/qemu_run/lines.py (and the Linux guest's /init, which prints the
  @@LINUX lines, Tools/qemu_run/linux_guest.py); on the firmware side each
  format is written in exactly one place, named in brackets below.

  Syntax. A firmware line is MARKED_LINE_PREFIX ("@@INV ") and a KIND, then
  blank-separated key=value words (SMBIOS carries one bare value, SMM-SMST
  and a few others none). Values hold no blanks: numbers are
  decimal unless 0x-prefixed hex, statuses are EFI_STATUS in 0x-prefixed
  hex, GUIDs are in registry format, text and binary values (strings,
  device paths, structures, records) travel as lowercase hex, two digits per
  byte, so that no byte of them can be mistaken for console noise; "-"
  stands for a NULL string or an absent value. A runner takes the text from
  the marker on, so a line may follow other output on the same console
  line. A KIND that contains UNEXPECTED reports a member that nothing should
  call.

  Where a line goes is the sink linked into the image (MarkedLineSink):
    MarkedLineSinkConsole.cpp    the system table's ConOut, which OVMF sends
                                 to the serial port: the harness application;
    MarkedLineSinkDebugPort.cpp  QEMU's debug console at I/O port 0x402: the
                                 fixtures inside the firmware image, which run
                                 before any console exists and, in SMM, where
                                 ConOut must not be used. QEMU's -debugcon
                                 listens on port 0xE9 unless told otherwise:
                                   -global isa-debugcon.iobase=0x402
                                   -debugcon file:LOG

  Harness application (serial console), in the order of a boot:
    BEGIN                                         [Harness/InventoryHarness.cpp]
    BENCH-MODE tsc=1                          [Harness/Bench/InventoryBench.cpp]
        benchmark mode: the boot volume holds a file named BENCH.
    CONNECT handles=N       CONNECT status=0x..   [Harness/InventoryHarness.cpp]
        the connect-all, or the status of its handle lookup.
    CONTROLLER kind=nvme|ata path=<hex of text> bytes=<hex of device path>
        one per pass-thru instance, in LocateHandleBuffer order.
                                                  [Harness/InventoryHarness.cpp]
    DPTEXT-PROTOCOLS to=0|1 from=0|1           [Harness/DevicePathTextProbe.cpp]
    DPTEXT-FROM text=<hex> platform=<hex of path>|- kit=<hex of path>|-
    DPTEXT-TO source=text|handle path=<hex of path> display=0|1 shortcuts=0|1
              platform=<hex of text>|- kit=<hex of text>|-
        the firmware's (platform=) and the kit's (kit=) device-path text
        conversions of the probe texts and of every handle's path; text as
        the hex of each UCS-2 character's low byte ('?' above 0x7F).
    STORAGE-INSTALL status=0x..                   [Harness/InventoryHarness.cpp]
        the harness's PLATFORM_STORAGE_PROTOCOL provider installed.
    ROUTER status=0x..      SELF-CHECK status=0x..
                                                 [Harness/StatusCodeCapture.cpp]
        registration with the status-code router, and the harness's own
        debug record sent through it.
    MSG caller=<module> type=0x.. value=0x.. instance=N debug=0|1 valid=0|1
        level=0x.. format=<hex> text=<hex>       [Harness/StatusCodeCapture.cpp]
        one captured status code of StorageInventoryDxe, ProcessorInfoSmm or
        InventoryHarness: debug=1 for a debug record, valid=1 when its size
        is exactly the record's, level its error level, format and text the
        format string and the message formatted from it.
    STORAGE this=0|1 slot=N watts=N capacityMb=N model=<hex>|- driveId=<hex>|-
        one per ReportNvmeDrive call; this=1 when This was not NULL.
                                            [Shared/PlatformStorageProvider.cpp]
    STORAGE-UNEXPECTED member=N             [Shared/PlatformStorageProvider.cpp]
    LOAD name=<file> load=0x.. start=0x..             [Harness/ModuleLoader.cpp]
        LoadImage's status and StartImage's (0x8000000000000013, not started,
        when the load failed).
    BENCH-TIME connect=N inventory=N producer=N memory=N producerCalls=N
               memoryCalls=N nestedCalls=N dropped=N
    BENCH-SERVICES ticks=N calls=N inside=N
    BENCH-SHIM ticks=N
    BENCH-IRQ vector=N hooked=0|1 count=N ticks=N own=N calls=N services=N
    BENCH-LONGEST own=N commands=N endedBy=<shim> after=<shim> irqs=N pre=N
                  post=N rip=0x.. start=N
    BENCH-TSC hz=N
    BENCH-PHASE kind=start|nvme|ata controller=N wall=N own=N
    BENCH-NVME controller=N direct=N identifyController=N smart=N
               identifyNamespace=N other=N listed=N repeated=N nested=N
    BENCH-ATA controller=N port=N pmp=0x.. direct=N identify=N readLog=N
              other=N listed=0|1 repeated=N nested=N  [Harness/Bench/Report.cpp]
        benchmark mode only, after the inventory's StartImage: time-stamp
        counter ticks (Harness/Bench/Clock.cpp says what each one holds;
        pre= and post= may be negative), the counter's frequency, the
        phases, and the commands per NVMe controller and per ATA device.
    SMBIOS-VERSION major=N minor=N                [Harness/InventoryHarness.cpp]
    SMBIOS-ENTRY smbios2=0|1 smbios3=0|1
    SMBIOS <hex of one structure, its strings and double NUL included>
    SMBIOS-END status=0x.. count=N
        the SMBIOS protocol's version, the entry points in the configuration
        table, every structure GetNext yields, and their count.
    SMM-STANDIN status=0x..                             [Harness/SmmStandIn.cpp]
    SMM-INSTALL protocol=<guid>
    SMM-LOCATE protocol=<guid> status=0x..
    SMM-SMST
    SMM-CAPABILITIES given=N
    SMM-UNEXPECTED [<member>]
        the SMM stand-in installed, and the SMM services the processor driver
        asks of it (given= is the SmramMapSize it was handed).
    EXTRACT this=0|1 class=N kind=N field=0x.. size=0x..
            record=caller|other|null string=<hex>|-
                                                  [Shared/DataExtractReport.cpp]
        one per SetRecordString call: this=1 when the caller passed the
        provider's own interface, size= the RecordSize word (0xffffffff for a
        NULL RecordSize), record=caller when Record is the record handed to
        the processor service.
    PROC-SERVICE status=0x.. sockets=N            [Harness/InventoryHarness.cpp]
        the processor service found, and the type 4 structures counted.
    PROC socket=N status=0x.. size=0x.. record=<hex of the 64-byte record>
        one per FillProcessorSnmpRecord call, for sockets 1 to N + 1; the
        record starts filled with 0xA5 (the socket in byte 1), the size word
        with 0xBEEF.                          [Shared/ProcessorRecordReport.cpp]
    CODES seen=N ours=N dropped=N                [Harness/StatusCodeCapture.cpp]
        every status code the capture saw, the modules' own, those dropped.
    END                                           [Harness/InventoryHarness.cpp]

  Firmware fixtures (debug console), in the order the firmware dispatches
  them:
    FIXTURE name=<Name> status=0x.. [service=installed|absent]
                                             [Fixtures/FixtureDispatchFacts.cpp]
        first line of each fixture: it started, and the status its entry
        returns (for an SMM fixture: of installing its service or of finding
        the service it probes); service= for a fixture that provides a
        service: absent when this boot's settings leave it out
        (Fixtures/FixtureSettings.h).
    SETTING name=<service> value=absent|present  [Fixtures/FixtureSettings.cpp]
    SETTING-UNKNOWN name=<hex of the fw_cfg file name> value=<hex of its text>
        this boot's fixture settings (QEMU fw_cfg files opt/inventory/...),
        printed once, by StatusCodeListenerDxe; an unknown one is ignored.
    TRACE listener=dxe|smm caller=<guid>|- type=0x.. value=0x.. instance=N
          data=<guid>|- headerSize=N size=N problem=<word> level=0x..
          format=<hex>|- text=<hex>|-         [Fixtures/StatusCodeTrace.cpp]
        one per debug status code a status-code listener received
        (StatusCodeListenerDxe through the DXE router, StatusCodeListenerSmm
        as EFI_SMM_STATUS_CODE_PROTOCOL): the caller, the status-code values,
        the EFI_STATUS_CODE_DATA header's HeaderSize, Size and Type, the
        record's ErrorLevel, its format and the message formatted by the
        kit's print engine. problem=none for a well-formed record; otherwise
        short, unterminated, format-too-long, size-mismatch, header-size,
        not-debug-data or no-data (Shared/DebugRecordDecoder.h), with text=-
        and, unless the format lay inside Size, format=- (level=0x0 then).
    DISPATCH name=<Name> nvmePassThru=N ataPassThru=N smbios=none|2|3
             type4=N type197=N structures=N readyToLock=0|1
                                             [Fixtures/FixtureDispatchFacts.cpp]
        what the boot held when the dispatcher started the fixture (pass-thru
        instances, the published SMBIOS table, DXE SMM Ready To Lock); the
        storage fixture runs right before the inventory driver, the
        data-extract fixture right before the processor driver.
    SMM-FACT key=value ...
        [Fixtures/DataExtractFixtureSmm.cpp, Fixtures/ProcessorInfoProbeSmm.cpp]
        what an SMM fixture saw of the SMM environment; informational:
          map=0x.. ranges=N
          range=N start=0x.. cpuStart=0x.. size=0x.. state=0x..
          inSmm=0|1 image=0x.. imageInSmram=0|1 pool=0x.. poolInSmram=0|1
          smmStatusCode=0x..
          systemTable=0x.. signature=0x.. isGst=0|1 bootServices=0|1 smst=0x..
            imageHandle=0x..
          probeRecord=0x.. service=0x..
    STORAGE ...              as above, one per ReportNvmeDrive
    EXTRACT ... smram=1|0    as above, one per SetRecordString;
        smram=1 when the whole string, its NUL included, lies inside one
        SMRAM range of EFI_SMM_ACCESS2_PROTOCOL.GetCapabilities (string=-
        and smram=0 for a NULL string).
    EXTRACT-UNEXPECTED                      [Fixtures/DataExtractFixtureSmm.cpp]
    PROC socket=N status=0x.. size=0x.. record=<hex>
        as above, from inside SMRAM, for socket numbers 0, 1, 2 and 255.
    PROC-NULL argument=record|size socket=1 status=0x.. size=0x.. record=<hex>
        the service called with a NULL Record (record= shows the probe's
        buffer, untouched) or a NULL RecordSize (size= shows the probe's
        size word, untouched).                [Shared/ProcessorRecordReport.cpp]
    MAILBOX address=0x.. outsideSmram=0|1 smbios=0x.. map=0x.. ranges=N
            service=0|1 extract=0|1           [Fixtures/ProcessorMailboxSmm.cpp]
        the mailbox page through which the OS calls the processor service
        (Shared/ProcessorMailbox.h), whether it lies outside every SMRAM
        range, the status of publishing it as an OEM SMBIOS structure and of
        reading the SMRAM map, and whether the processor and data-extract
        services were found.
    BOOT-TSC name=<Name> point=before|after|readyToBoot module=<Module>|- tsc=N
                                                      [Fixtures/BootTime.cpp]
        the time-stamp counter at the entry of a fixture dispatched right
        before or right after a module (BootTime*), and when the boot manager
        signals Ready To Boot; read by Tools/qemu_run/costs.py.

  Reference platform code (NorvPlatformPkg/Reference, C built by EDK2's
  build; debug console through NorvPlatformPkg's MarkedLineLib), the same
  kinds as the fixtures' so that the runners read them alike:
    FIXTURE name=NorvPlatformStorageDxe status=0x.. service=installed
    STORAGE ...                as above, one per ReportNvmeDrive
                                  [Reference/PlatformStorageDxe/PlatformStorageDxe.c]
    FIXTURE name=NorvDataExtractSmm status=0x.. service=installed
    EXTRACT this=0|1 class=N kind=N field=0x.. size=0x.. record=given|null
            string=<hex>|-     one per SetRecordString; record=given for a
        non-NULL Record (the producer does not know the caller's record).
                                  [Reference/DataExtractSmm/DataExtractSmm.c]
    FIXTURE name=NorvProcessorInfoConsumerSmm status=0x..
    PROC socket=1 status=0x.. size=0x.. record=<hex of the 64-byte record>
        once, the record zeroed but for the socket in byte 1.
                [Reference/ProcessorInfoConsumerSmm/ProcessorInfoConsumerSmm.c]

  Linux guest (serial console, printed by the guest's /init after the
  firmware booted it): "@@LINUX " and a KIND; a block's lines between its
  -BEGIN and -END lines are the command's own output.
    BEGIN
    KERNEL <release>
    LOCKDOWN <securityfs's modes, the one in force in brackets>|-
        /sys/kernel/security/lockdown: "none [integrity] confidentiality"
        when Secure Boot locked the kernel down.
    UPTIME at=init|devices|end seconds=N.NN
        the kernel's uptime when /init starts, after the modules, at the end.
    MODULES count=N failed=<name>,...|-
        the kernel modules /init loaded with insmod (the AHCI and NVMe
        drivers and what they need), and those that failed.
    DMIDECODE-BEGIN  (dmidecode -t 242)  DMIDECODE-END status=N
    ENTRY-BEGIN  (od -An -v -tx1 of /sys/firmware/dmi/tables/smbios_entry_point)
      ENTRY-END status=N
    TABLE-BEGIN  (od -An -v -tx1 of /sys/firmware/dmi/tables/DMI)
      TABLE-END status=N
    SYSFS path=<sysfs file> value=<hex of its bytes>
        one per NVMe controller's /sys/class/nvme/<name>/serial and SATA
        disk's /sys/block/<sdX>/device/serial and .../device/vpd_pg80 (VPD
        page 0x80, the unit serial number): what sysfs says of each device,
        beside the decoder's view.
    DEVICES-BEGIN  (SmbiosDecode --json, this system's table: each record
      paired with its block device, and the devices sysfs shows)
      DEVICES-END status=N  (4: a table without drive records)
    SMI-START  (the guest's smi-client, Tools/qemu_run/smi_client.c, whose
      lines follow; read by Tools/qemu_run/runtime.py)  SMI-EXIT status=N
    KMSG <a kernel log line>
        each line of dmesg about Secure Boot and lockdown ("secureboot:
        Secure boot enabled", what lockdown refused the smi-client).
    END

  The guest's smi-client: its calls of the processor service through the
  mailbox fixture with real SMIs ("@@LINUX " and a KIND; TSC in ticks):
    SMI-MAILBOX found=0|1 [address=0x.. size=0x.. apm=0x..]
        the mailbox's OEM SMBIOS structure in /sys/firmware/dmi/tables/DMI.
    SMI-ACCESS devmem=N ioperm=N
        the errno of opening /dev/mem and of ioperm on port 0xB2 (0: allowed);
        kernel lockdown refuses both (1, EPERM).
    SMI-ANSWER step=<step> command=N length=0x.. socket=N answered=0|1
               status=0x.. size=0x.. serial=N recordSmram=0|1 extractCount=N
               ticks=N record=<hex of 64 bytes>
        one request and its answer: ticks from the port write to the answer
        signature; serial = requests the handler answered since boot;
        record = the 64 bytes the handler wrote back (zeros when it wrote
        none). Steps: socket-0|1|2|255, no-request (an SMI without the
        request signature: answered=0 expected), past-page, unknown-command,
        after-<step>, after-type4, repeat-difference.
    SMI-EXTRACT step=<step> field=0x.. size=0x.. smram=0|1 caller=0|1 this=0|1
                class=N kind=N length=N string=<hex>|-
        one SetRecordString call of that answer, as the data-extract fixture
        recorded it in SMRAM (caller=1: Record was the handler's copy).
    SMI-REPEAT count=N identical=N firstDifference=N serialGaps=N ms=N
    SMI-TYPE4 handle=0x.. before=<hex> after=<hex>
        one type 4 structure of the OS-visible table, overwritten.
    SMI-OVERWRITE type4=N                  the count, or a negative errno
    SMI-COST kind=empty|service count=N median=N p10=N p90=N min=N max=N
    SMI-TSC ticks=N ns=N end=N             the counter against CLOCK_MONOTONIC
    SMI-DONE status=N [error=<what> errno=N]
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
/** Appends the hex of a NUL-terminated ASCII string (without its NUL); "-" for NULL. **/
VOID MarkedLineHexString (CONST CHAR8 *String);
VOID MarkedLineEnd (VOID);

/**
  The sink of the image: writes Length ASCII characters; a line ends with a
  single '\n', which the sink turns into what its device wants.
**/
VOID MarkedLineSink (CONST CHAR8 *Text, UINTN Length);

#endif
