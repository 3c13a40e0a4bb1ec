"""What a scenario stages on a QEMU machine besides its devices: the upper
CMOS bank that the modules' diagnostic library reads, and the per-boot
settings of the test image's fixtures.

Upper CMOS bank. QEMU's q35 machine has no upper bank: ports 0x72/0x73 are
free and read 0xFF. Two isa-debugcon devices stand in for it:

    -chardev null,id=cmosdata -device isa-debugcon,iobase=0x73,readback=N,chardev=cmosdata
    -chardev file,id=cmosidx,path=DIR/cmos-index.log
    -device isa-debugcon,iobase=0x72,readback=0x5A,chardev=cmosidx

Every read of the data port returns N, so every byte 0xC0-0xEF reads N;
every byte written to the index port lands in cmos-index.log, and each read
of the index port returns 0x5A, the value a read sequence must put back.
A scenario's "cmos" section can thus be staged only when its bytes
0xC0-0xEF are one value (a byte it does not set is 0, as on the host
emulator); any other scenario is refused. Without a "cmos" section, or with
N = 0xFF, no port is added: QEMU's own ports read 0xFF.

Fixture settings. A scenario's "services" section (a list of names, or an
object of booleans where false leaves the service out) becomes one QEMU
fw_cfg file per left-out service, read by the test image's fixtures:

    -fw_cfg name=opt/inventory/<service>,string=absent

The fixtures' services are platformStorage, dataExtract, statusCode (the
DXE listener) and smmStatusCode (the SMM listener). OVMF's own services
(smbios, devicePathToText, devicePathFromText) cannot be left out on QEMU:
such a scenario is refused. Any other name is passed on; the firmware
reports it as an unknown setting (SETTING-UNKNOWN) and ignores it.

Python 3 standard library only.
"""

import os

CMOS_DEBUG_FIRST = 0xC0
CMOS_DEBUG_LAST = 0xEF
CMOS_INDEX_PORT = 0x72
CMOS_DATA_PORT = 0x73
INDEX_READBACK = 0x5A
INDEX_LOG = "cmos-index.log"
NO_PORTS = 0xFF

SETTINGS_PREFIX = "opt/inventory/"
FIXTURE_SERVICES = ("platformStorage", "dataExtract", "statusCode", "smmStatusCode")
OVMF_SERVICES = ("smbios", "devicePathToText", "devicePathFromText")
FW_CFG_NAME_MAX = 55


class StagingError(Exception):
    """A scenario that QEMU cannot stage; the text says why, in one line."""


def _number(value, what):
    try:
        return value if isinstance(value, int) else int(str(value), 0)
    except ValueError:
        raise StagingError("%s is not a number: %r" % (what, value))


def uniform_cmos(value):
    """A "cmos" section that sets every byte 0xC0-0xEF to value."""
    if not 0 <= value <= 0xFF:
        raise StagingError("a CMOS byte is 0 to 0xFF, not %d" % value)
    return {"0x%02X" % offset: value for offset in range(CMOS_DEBUG_FIRST, CMOS_DEBUG_LAST + 1)}


def cmos_value(scenario):
    """The one value N of the scenario's bytes 0xC0-0xEF; None without a "cmos" section.
    Raises StagingError when the bytes differ (QEMU's data port reads one value)."""
    section = scenario.get("cmos")
    if section is None:
        return None
    if not isinstance(section, dict):
        raise StagingError("the scenario's cmos section must map offsets to byte values")
    debug = {offset: 0 for offset in range(CMOS_DEBUG_FIRST, CMOS_DEBUG_LAST + 1)}
    for key, value in section.items():
        offset, byte = _number(key, "cmos offset"), _number(value, "cmos[%s]" % key)
        if not (0 <= offset <= 0xFF and 0 <= byte <= 0xFF):
            raise StagingError("cmos[%s]: offset and value must fit in a byte" % key)
        if offset in debug:
            debug[offset] = byte
    values = sorted(set(debug.values()))
    if len(values) != 1:
        ranges = _ranges(debug)
        raise StagingError("QEMU can stage CMOS bytes 0xC0-0xEF only as one value (its data port reads the same "
                           "byte at every offset), this scenario holds %s; run it on the host emulator (--host)"
                           % ", ".join(ranges))
    return values[0]


def _ranges(debug):
    """'0xC0=0x9, 0xC1-0xC3=0x0, ...' for the refusal line."""
    out, start = [], CMOS_DEBUG_FIRST
    for offset in range(CMOS_DEBUG_FIRST + 1, CMOS_DEBUG_LAST + 2):
        if offset > CMOS_DEBUG_LAST or debug[offset] != debug[start]:
            span = "0x%02X" % start if offset - 1 == start else "0x%02X-0x%02X" % (start, offset - 1)
            out.append("%s=0x%X" % (span, debug[start]))
            start = offset
    return out


def cmos_options(value, out_dir):
    """QEMU options that make every upper-bank byte read value and log the index port
    to out_dir/cmos-index.log (removed first); none for None or 0xFF."""
    log = os.path.join(out_dir, INDEX_LOG)
    if os.path.exists(log):
        os.remove(log)
    if value is None or value == NO_PORTS:
        return []
    return ["-chardev", "null,id=cmosdata",
            "-device", "isa-debugcon,iobase=0x%x,readback=%d,chardev=cmosdata" % (CMOS_DATA_PORT, value),
            "-chardev", "file,id=cmosidx,path=" + log,
            "-device", "isa-debugcon,iobase=0x%x,readback=0x%x,chardev=cmosidx" % (CMOS_INDEX_PORT, INDEX_READBACK)]


def read_index_log(out_dir):
    """The bytes written to the index port in a run (None when no port was staged)."""
    log = os.path.join(out_dir, INDEX_LOG)
    if not os.path.exists(log):
        return None
    with open(log, "rb") as f:
        return f.read()


def index_sequence():
    """What one image's configuration load writes to the index port: the selector's offset,
    the kept index, then the four module masks' offsets, the kept index after each."""
    sequence = [0xC0, INDEX_READBACK]
    for mask in (0xE0, 0xE4, 0xE8, 0xEC):
        sequence += [mask, mask + 1, mask + 2, mask + 3, INDEX_READBACK]
    return bytes(sequence)


def left_out_services(scenario):
    """Names of the services the scenario's "services" section leaves out, in its order."""
    section = scenario.get("services", [])
    if isinstance(section, list):
        if not all(isinstance(name, str) for name in section):
            raise StagingError("the scenario's services list holds the names of services to leave out")
        return list(section)
    if isinstance(section, dict):
        if not all(isinstance(on, bool) for on in section.values()):
            raise StagingError("the scenario's services object maps names to true or false")
        return [name for name, on in section.items() if not on]
    raise StagingError("the scenario's services section must be a list of names or an object of booleans")


def fw_cfg_options(scenario):
    """QEMU -fw_cfg options for the services the scenario leaves out (firmware-image form)."""
    options = []
    for name in left_out_services(scenario):
        if name in OVMF_SERVICES:
            raise StagingError("QEMU cannot leave out OVMF's own %s service (scenario services); run the scenario on "
                               "the host emulator (--host)" % name)
        if not name or "," in name or "=" in name or len(SETTINGS_PREFIX + name) > FW_CFG_NAME_MAX or \
                not all(33 <= ord(c) < 127 for c in name):
            raise StagingError("service name %r cannot be a QEMU fw_cfg file name" % name)
        options += ["-fw_cfg", "name=%s%s,string=absent" % (SETTINGS_PREFIX, name)]
    return options
