#!/usr/bin/env python3
"""Boots the guest whose /init runs the drivers' device code against QEMU's panic and firmware
configuration devices, and checks what QEMU saw: the capability byte, transfers the device refuses, the
release and restart of both devices, the VMCOREINFO note in a memory dump, and the panic events of the
crash path.

usage: run_check.py --kernel VMLINUZ --initrd CPIO --crash dump|nodump [--dma below|above]
                    [--panic port|memory] [--machine TYPE] [--qemu PROGRAM] [--timeout SECONDS]
--dma above gives the guest RAM above 4 GiB and the driver's DMA block (the note, its entry and the DMA
access record) lies there; --panic memory gives the guest the PCI form of the panic device instead of the
ISA port.
Exit codes: 0 passed, 1 failed, 77 skipped (no kernel image: run scripts/setup.sh; under CI, where the
CI variable is set, a missing kernel image fails instead).
Needs tests/support/python on PYTHONPATH (CTest sets it).
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import test_processes as processes
from elf_notes import ElfError, read_notes
from qmp import Qmp, QmpError

SKIP = 77
BELOW_4G = 1 << 32
STATUS_IO_DEVICE_ERROR = 0xC0000185
NOTE_NAME = b"VMCOREINFO"
NOTE_NAME_SIZE = 11
NOTE_DESC_SIZE = 0x2000
DEBUGGER_DATA_OFFSET = 0x40     # in the crash-dump header that is the note's descriptor
_LINE = re.compile(r"^qemucheck: (\S+)(.*)$")
_FIELD = re.compile(r'(\S+?)=("[^"]*"|\S+)')


def guest_reports(console: str) -> dict[str, dict[str, str]]:
    """The guest's "qemucheck: <what> key=value ..." lines, by <what>."""
    reports = {}
    for line in console.splitlines():
        match = _LINE.match(line.strip())
        if match:
            reports[match.group(1)] = {k: v.strip('"') for k, v in _FIELD.findall(match.group(2))}
    return reports


def qemu_command(args, qmp_path: str, console_path: str) -> list[str]:
    # Above: 256 MiB below 4 GiB and 256 MiB above it, the least RAM that gives the guest memory there.
    memory = ["-m", "512M", "-machine", f"{args.machine},max-ram-below-4g=256M"] if args.dma == "above" \
        else ["-m", "256M", "-machine", args.machine]
    panic = "pvpanic-pci" if args.panic == "memory" else "pvpanic"
    return [
        args.qemu, *memory, "-accel", "tcg", "-nodefaults", "-display", "none", "-no-reboot",
        "-serial", f"file:{console_path}", "-monitor", "none",
        "-kernel", args.kernel, "-initrd", args.initrd,
        "-append", f"console=ttyS0 quiet panic=-1 qemucheck.crash={args.crash} qemucheck.dma={args.dma} "
                   f"qemucheck.panic={args.panic}",
        "-device", panic, "-device", "vmcoreinfo", "-action", "panic=none",
        "-qmp", f"unix:{qmp_path},server=on,wait=off",
    ]


class Check:
    def __init__(self) -> None:
        self.failures: list[str] = []

    def expect(self, condition: bool, what: str) -> None:
        print(("ok    " if condition else "FAIL  ") + what)
        if not condition:
            self.failures.append(what)


def check_note(check: Check, dump_path: str, debugger_data: int) -> None:
    try:
        notes = [note for note in read_notes(dump_path) if note.name == NOTE_NAME]
    except ElfError as e:
        check.expect(False, f"the dump is a readable ELF file ({e})")
        return
    check.expect(len(notes) == 1, f"the dump has one PT_NOTE note named VMCOREINFO (found {len(notes)})")
    if not notes:
        return
    note = notes[0]
    check.expect(note.name_size == NOTE_NAME_SIZE, f"its name size is 11 (is {note.name_size})")
    check.expect(note.desc_size == NOTE_DESC_SIZE, f"its descriptor size is 0x2000 (is {note.desc_size:#x})")
    check.expect(note.type == 0, f"its type is 0 (is {note.type})")
    if len(note.desc) >= DEBUGGER_DATA_OFFSET + 8:
        (stored,) = struct.unpack_from("<Q", note.desc, DEBUGGER_DATA_OFFSET)
        check.expect(stored == debugger_data and stored != 0,
                     f"header offset 0x40 holds the debugger-data address {debugger_data:#x} (holds {stored:#x})")


def hex_field(report: dict, key: str) -> int | None:
    try:
        return int(report[key], 16)
    except (KeyError, ValueError):
        return None


def check_run(check: Check, args, reports: dict, qmp: Qmp, dump_path: str) -> None:
    start = reports.get("start", {})
    dma = hex_field(start, "dma-pa")
    placed = dma is not None and ((dma >= BELOW_4G) if args.dma == "above" else (dma + 0x2038 <= BELOW_4G))
    check.expect(placed, f"the DMA block lies {args.dma} 4 GiB ({start or 'no report'})")

    capability = reports.get("capability", {})
    check.expect(capability.get("status") == "0x00000000" and capability.get("value") == "0x03",
                 f"the panic driver code reads capability byte 0x03 ({capability or 'no report'})")

    note = reports.get("note", {})
    published = note.get("status") == "0x00000000"
    check.expect(published, f"the note driver code finds etc/vmcoreinfo and publishes the note ({note or 'no report'})")

    refused = reports.get("refused", {})
    for item in ("read-only", "unknown-key"):
        check.expect(hex_field(refused, item) == STATUS_IO_DEVICE_ERROR,
                     f"a transfer to an item the device refuses ({item}) fails D0 entry with "
                     f"STATUS_IO_DEVICE_ERROR ({refused or 'no report'})")

    released = reports.get("released", {})
    check.expect(released.get("status") == "0x00000000" and hex_field(released, "header-debugger-data") == 0,
                 f"release hardware leaves the note naming no debugger data ({released or 'no report'})")
    check.expect(released.get("entry-format") == "0" and released.get("entry-size") == "0"
                 and hex_field(released, "entry-address") == 0,
                 f"after release the device holds an entry that names no note ({released or 'no report'})")

    republished = reports.get("republished", {})
    check.expect(republished.get("status") == "0x00000000"
                 and republished.get("debugger-data") not in (None, note.get("debugger-data")),
                 f"a second prepare hardware after the release publishes the note with a new copy "
                 f"({republished or 'no report'})")
    if republished.get("status") == "0x00000000":
        check_note(check, dump_path, int(republished["debugger-data"], 16))

    restarted = reports.get("panic-restarted", {})
    check.expect(restarted.get("status") == "0x00000000" and restarted.get("value") == "0x03",
                 f"the panic driver's release and second prepare read the capability byte again "
                 f"({restarted or 'no report'})")

    armed = reports.get("armed", {})
    component = "Crashbell-PCI" if args.panic == "memory" else "Crashbell"
    check.expect(armed.get("bugcheck-callbacks") == "1" and armed.get("reason-callbacks") == "1"
                 and armed.get("component") == component,
                 f"with capability 0x03 the panic driver registers both callbacks as {component} "
                 f"({armed or 'no report'})")

    events = qmp.event_names()
    if args.crash == "dump":
        check.expect("GUEST_CRASHLOADED" in events, f"crash with a dump raises GUEST_CRASHLOADED (events {events})")
        check.expect("GUEST_PANICKED" not in events, f"crash with a dump raises no GUEST_PANICKED (events {events})")
        check.expect(events.count("GUEST_CRASHLOADED") == 1, "GUEST_CRASHLOADED comes once")
    else:
        check.expect("GUEST_PANICKED" in events, f"crash without a dump raises GUEST_PANICKED (events {events})")
        check.expect("GUEST_CRASHLOADED" not in events,
                     f"crash without a dump raises no GUEST_CRASHLOADED (events {events})")


def wait_for_guest(qemu: subprocess.Popen, qmp: Qmp, console_path: str, deadline: float) -> str:
    """Reads the console until the guest idles or reports an error; raises TimeoutError past the deadline."""
    while True:
        qmp.poll_events(0.1)
        with open(console_path, errors="replace") as f:
            console = f.read()
        if "qemucheck: idle" in console or "qemucheck: error" in console:
            return console
        if qemu.poll() is not None:
            raise QmpError(f"QEMU ended with exit code {qemu.returncode} before the guest was done")
        if time.monotonic() > deadline:
            raise TimeoutError("the guest did not report in time")


def run(args) -> int:
    workdir = tempfile.mkdtemp(prefix="qemucheck-")
    qmp_path = os.path.join(workdir, "qmp.sock")
    console_path = os.path.join(workdir, "console.log")
    dump_path = os.path.join(workdir, "memory.elf")
    output_path = os.path.join(workdir, "qemu.out")
    open(console_path, "w").close()
    deadline = time.monotonic() + args.timeout
    qmp = Qmp()
    with open(output_path, "wb") as output_file:
        qemu = processes.start(qemu_command(args, qmp_path, console_path),
                               stdout=output_file, stderr=subprocess.STDOUT)
    console = ""
    check = Check()
    try:
        qmp.connect(qmp_path, deadline, lambda: qemu.poll() is None)
        console = wait_for_guest(qemu, qmp, console_path, deadline)
        reports = guest_reports(console)
        if "error" in reports:
            check.expect(False, f"the guest ran its steps ({reports['error']})")
        else:
            # The dump is taken after the crash path: the answer also flushes every event raised before it.
            # Only the notes matter: one page of memory keeps the file small.
            qmp.execute("dump-guest-memory", {"paging": False, "protocol": f"file:{dump_path}", "begin": 0,
                                              "length": 4096}, deadline=deadline)
            check_run(check, args, reports, qmp, dump_path)
    except (QmpError, TimeoutError, OSError) as e:
        check.expect(False, f"the run completed ({e})")
    finally:
        try:
            if qemu.poll() is None and qmp.connected():
                qmp.execute("quit", deadline=time.monotonic() + 5)
        except (QmpError, TimeoutError, OSError):
            pass
        qmp.close()
        if qemu.poll() is None:
            qemu.terminate()
        try:
            qemu.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass  # killed by end()
        processes.end(qemu)
        with open(console_path, errors="replace") as f:
            console = f.read()
        with open(output_path, "rb") as f:
            output = f.read()
        shutil.rmtree(workdir, ignore_errors=True)

    if check.failures:
        print("--- guest console ---")
        print(console.rstrip())
        if output.strip():
            print("--- QEMU output ---")
            print(output.decode(errors="replace").rstrip())
        print(f"qemucheck: {len(check.failures)} check(s) failed")
        return 1
    print("qemucheck: all checks passed")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--initrd", required=True)
    parser.add_argument("--crash", choices=("dump", "nodump"), required=True)
    parser.add_argument("--dma", choices=("below", "above"), default="below",
                        help="where the DMA block lies: below 4 GiB, or above (the guest gets RAM there)")
    parser.add_argument("--panic", choices=("port", "memory"), default="port",
                        help="the panic device's form: the ISA port, or the PCI device's memory BAR")
    parser.add_argument("--machine", default="pc", help="QEMU machine type (the item keys differ between types)")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--timeout", type=float, default=90.0)
    args = parser.parse_args()
    if not os.path.isfile(args.kernel):
        # A CI machine whose set-up did not fetch the kernel must not pass without the check.
        verdict = "FAIL" if os.environ.get("CI") else "SKIP"
        print(f"{verdict}: no kernel image at {args.kernel}; scripts/setup.sh fetches it "
              f"(scripts/setup.d/qemu-kernel.sh)")
        return 1 if verdict == "FAIL" else SKIP
    if shutil.which(args.qemu) is None:
        print(f"FAIL: {args.qemu} is not installed (scripts/setup.sh installs qemu-system-x86)")
        return 1
    if not os.path.isfile(args.initrd):
        print(f"FAIL: no initramfs at {args.initrd}")
        return 1
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
