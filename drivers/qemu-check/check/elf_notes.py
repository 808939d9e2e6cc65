"""Reads the notes of an ELF64 little-endian core file, as a debugger would: from its PT_NOTE segments."""

import struct
from dataclasses import dataclass
from typing import BinaryIO, Iterator

PT_NOTE = 4
_PN_XNUM = 0xFFFF


class ElfError(Exception):
    pass


@dataclass
class Note:
    name: bytes        # the name without its terminating NUL
    name_size: int     # the name size field as stored (with the NUL)
    desc_size: int
    type: int
    desc: bytes


def _align4(value: int) -> int:
    return (value + 3) & ~3


def _read_at(f: BinaryIO, offset: int, size: int) -> bytes:
    f.seek(offset)
    data = f.read(size)
    if len(data) != size:
        raise ElfError(f"file ends before offset {offset + size:#x}")
    return data


def _program_headers(f: BinaryIO) -> Iterator[tuple[int, int, int]]:
    """Yields (type, file offset, file size) of every program header."""
    ident = _read_at(f, 0, 64)
    if ident[:4] != b"\x7fELF":
        raise ElfError("not an ELF file")
    if ident[4] != 2 or ident[5] != 1:
        raise ElfError("not a 64-bit little-endian ELF file")
    e_phoff, e_shoff = struct.unpack_from("<QQ", ident, 0x20)
    e_phentsize, e_phnum, e_shentsize = struct.unpack_from("<HHH", ident, 0x36)
    if e_phnum == _PN_XNUM:
        # The real count lives in sh_info of section header 0.
        if e_shoff == 0 or e_shentsize < 64:
            raise ElfError("program header count escapes to a missing section header")
        (e_phnum,) = struct.unpack_from("<I", _read_at(f, e_shoff, 64), 0x2C)
    if e_phentsize < 56:
        raise ElfError(f"program header entries of {e_phentsize} bytes")
    table = _read_at(f, e_phoff, e_phentsize * e_phnum)
    for i in range(e_phnum):
        p_type, _flags, p_offset, _vaddr, _paddr, p_filesz = struct.unpack_from("<IIQQQQ", table, i * e_phentsize)
        yield p_type, p_offset, p_filesz


def _notes_in(segment: bytes) -> Iterator[Note]:
    at = 0
    while at + 12 <= len(segment):
        name_size, desc_size, note_type = struct.unpack_from("<III", segment, at)
        name_at = at + 12
        desc_at = name_at + _align4(name_size)
        end = desc_at + _align4(desc_size)
        if desc_at + desc_size > len(segment):
            raise ElfError(f"note at segment offset {at:#x} runs past its segment")
        name = segment[name_at:name_at + name_size].rstrip(b"\0")
        yield Note(name, name_size, desc_size, note_type, segment[desc_at:desc_at + desc_size])
        at = end


def read_notes(path: str) -> list[Note]:
    """Every note of every PT_NOTE segment of the file, in file order."""
    with open(path, "rb") as f:
        segments = [(offset, size) for kind, offset, size in _program_headers(f) if kind == PT_NOTE]
        notes: list[Note] = []
        for offset, size in segments:
            notes.extend(_notes_in(_read_at(f, offset, size)))
        return notes
