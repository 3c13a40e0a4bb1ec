"""Compression: the LZMA GUID-defined section's contents (the LZMA "alone" layout)."""

import lzma
import struct

from pi import FvError

# ---------------------------------------------------------------------------
# LZMA GUID-defined sections: the LZMA "alone" layout, five properties bytes,
# the 64-bit little-endian uncompressed size, then the stream.
# ---------------------------------------------------------------------------

LZMA_HEADER_SIZE = 13


def lzma_decompress(data, where):
    if len(data) < LZMA_HEADER_SIZE:
        raise FvError(f"LZMA data of section at {where} is shorter than its 13-byte header")
    size = struct.unpack_from("<Q", data, 5)[0]
    try:
        out = lzma.decompress(bytes(data), format=lzma.FORMAT_ALONE)
    except lzma.LZMAError as e:
        raise FvError(f"LZMA data of section at {where} does not decompress: {e}")
    if size != 0xFFFFFFFFFFFFFFFF and len(out) != size:
        raise FvError(f"LZMA data of section at {where} gives 0x{len(out):x} bytes, its header says 0x{size:x}")
    return out


def lzma_compress(data):
    # lc=3 lp=0 pb=2 keep the decoder's probability tables small; the
    # dictionary need not be larger than the data it covers.
    dict_size = 1 << max(12, (len(data) - 1).bit_length())
    filters = [{"id": lzma.FILTER_LZMA1, "preset": 6, "dict_size": dict_size, "lc": 3, "lp": 0, "pb": 2}]
    stream = lzma.compress(bytes(data), format=lzma.FORMAT_ALONE, filters=filters)
    # The encoder writes "size unknown"; the firmware's decoder sizes its
    # output buffer from this field, so it carries the real size.
    return stream[:5] + struct.pack("<Q", len(data)) + stream[LZMA_HEADER_SIZE:]

