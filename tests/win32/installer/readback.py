"""Files the installer writes, read back as Windows reads them: a PE file's
machine and subsystem, a shell link's target and properties."""

import struct


def pe_kind(path):
    """(machine, subsystem) of a PE file: 0x8664 and 2 for an x86-64 GUI program."""
    data = path.read_bytes()[:4096]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    subsystem = struct.unpack_from("<H", data, pe + 24 + 68)[0]
    return machine, subsystem


def read_shortcut(path):
    """A shell link's target (LinkInfo's local base path) and its properties ({(fmtid, id): str})."""
    data = path.read_bytes()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # HasLinkInfo
        size, header = struct.unpack_from("<II", data, at)
        base = struct.unpack_from("<I", data, at + 16)[0]
        target = data[at + base:data.index(b"\0", at + base)].decode("latin-1")
        if header >= 0x24:
            wide = struct.unpack_from("<I", data, at + 28)[0]
            end = at + wide
            while data[end:end + 2] != b"\0\0":
                end += 2
            target = data[at + wide:end].decode("utf-16-le")
        at += size
    for bit in (0x4, 0x8, 0x10, 0x20, 0x40):  # the StringData entries present
        if flags & bit:
            at += 2 + struct.unpack_from("<H", data, at)[0] * (2 if flags & 0x80 else 1)
    properties = {}
    while at + 4 <= len(data):
        size = struct.unpack_from("<I", data, at)[0]
        if size < 8:
            break
        if struct.unpack_from("<I", data, at + 4)[0] == 0xA0000009:  # PropertyStoreDataBlock
            properties.update(read_property_storage(data[at + 8:at + size]))
        at += size
    return target, properties


def read_property_storage(block):
    """Serialized property storages: the string values of numeric properties."""
    out, at = {}, 0
    while at + 4 <= len(block):
        size = struct.unpack_from("<I", block, at)[0]
        if size == 0:
            break
        fmtid = block[at + 8:at + 24]
        inner = at + 24
        while inner + 4 <= at + size:
            value_size = struct.unpack_from("<I", block, inner)[0]
            if value_size == 0:
                break
            pid, vtype = struct.unpack_from("<IxH", block, inner + 4)
            if vtype == 0x1F:  # VT_LPWSTR
                count = struct.unpack_from("<I", block, inner + 13)[0]
                text = block[inner + 17:inner + 17 + 2 * count].decode("utf-16-le").rstrip("\0")
                out[(fmtid, pid)] = text
            inner += value_size
        at += size
    return out


# The key of a shortcut's application user model ID (PKEY_AppUserModel_ID).
APP_USER_MODEL_ID = (bytes.fromhex("55284c9f799f394ba8d0e1d42de1d5f3"), 5)
