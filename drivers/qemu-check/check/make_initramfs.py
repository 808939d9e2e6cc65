#!/usr/bin/env python3
"""Writes an initramfs (cpio "newc" archive) whose /init is the given program.

No root is needed: the device nodes /dev/console and /dev/mem are described in the archive, not created on disk.
usage: make_initramfs.py <init program> <output archive>
"""

import os
import stat
import sys

_ALIGN = 4


def _pad(length: int) -> bytes:
    return b"\0" * (-length % _ALIGN)


def _entry(ino: int, name: str, mode: int, data: bytes = b"", rdev: tuple[int, int] = (0, 0)) -> bytes:
    encoded = name.encode() + b"\0"
    fields = (ino, mode, 0, 0, 2 if stat.S_ISDIR(mode) else 1, 0, len(data), 0, 0, rdev[0], rdev[1],
              len(encoded), 0)
    header = b"070701" + b"".join(b"%08X" % value for value in fields)
    head = header + encoded
    return head + _pad(len(head)) + data + _pad(len(data))


def build(init_program: bytes) -> bytes:
    entries = [
        (".", stat.S_IFDIR | 0o755, b"", (0, 0)),
        ("dev", stat.S_IFDIR | 0o755, b"", (0, 0)),
        ("dev/console", stat.S_IFCHR | 0o600, b"", (5, 1)),
        ("dev/mem", stat.S_IFCHR | 0o600, b"", (1, 1)),
        ("proc", stat.S_IFDIR | 0o555, b"", (0, 0)),
        ("sys", stat.S_IFDIR | 0o555, b"", (0, 0)),
        ("init", stat.S_IFREG | 0o755, init_program, (0, 0)),
    ]
    archive = b"".join(_entry(ino, *entry) for ino, entry in enumerate(entries, start=1))
    return archive + _entry(0, "TRAILER!!!", 0)


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print("usage: make_initramfs.py <init program> <output archive>", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as program:
        archive = build(program.read())
    temporary = argv[2] + ".tmp"
    with open(temporary, "wb") as out:
        out.write(archive)
    os.replace(temporary, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
