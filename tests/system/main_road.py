"""The main road of the guest tools on a fresh simulated machine, step by step: a 64-bit Windows 10 machine with
the tools of an earlier release, whose Discwarden service watches the CD-ROM drive; a tools disc of a newer
release is inserted and updates the machine by itself; the host then runs commands in the guest through the
tidewell service; the same disc inserted again changes nothing.

Each step is printed as it is checked; a failed check ends the road with its reason. scripts/main-road.sh runs it
for people and keeps the machine; the system test runs it on a temporary machine.

usage: main_road.py --bin <folder of the Linux builds> [--machine <folder to keep the machine in>] [--fail-copy]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.join(REPO, "tests", "support", "python"), os.path.join(REPO, "command-service", "tests", "system")]

import test_processes as processes  # noqa: E402
from test_flow import wait_until  # noqa: E402
from twtest import preload_for  # noqa: E402

FOLDER = r"C:\Program Files\Qemu-ga"
OLD_VERSION = "100.4.0"
NEW_VERSION = "101.2.0"
LABEL = "ql-tools-win"
DISC = "D"
INSTALL_LOG = r"C:\Windows\ql-tools.log"
DEBUG_LOG = FOLDER + r"\Discwarden.log"
MARKER = FOLDER + r"\RebootRequired.lock"
CAPTION = "Reboot request"
PROMPT = f'hidden "{CAPTION}"'  # the reboot prompt's dialog in `winsim window list`
SERVICES_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services"
RUN_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
LOGON_START = f'QlPealwick REG_SZ "{FOLDER}\\Pealwick.exe"'  # the reboot prompt started at every logon
# What the tools disc carries: the real builds of the deliverables, and stand-ins that record their runs for the
# rest.
REAL_FILES = {"openlark.exe": "kitwright", "Discwarden64.exe": "Discwarden", "Discwarden32.exe": "Discwarden",
              "Pealwick64.exe": "Pealwick", "Pealwick32.exe": "Pealwick", "tidewell.exe": "tidewell",
              "pipewell.exe": "pipewell"}
STAND_IN_FILES = ("padloader64.exe", "padloader32.exe", "laterpurge64.exe", "laterpurge32.exe")
# The programs of each release carry its version mark after their last byte (an ELF program ignores what follows its
# sections), so that the earlier release and the disc differ in their bytes as two releases do.
RELEASE_MARK = b"\nql-tools release %s\n"
# The folder of a machine the road made (--machine): only such a folder is replaced by the next run.
MACHINE_MARK = "main-road-machine"
# With --fail-copy: the installer's copy of the disc monitor from the disc fails once.
FAILED_COPY = DISC + r":\Discwarden64.exe"
DRIVERS = (("crashbell", "crashbell"), ("dumpnote64", "dumpnote"), ("viosock", "viosock"))
PACKAGES = ("tsq_guesttools_x64.msi", "tsq_guesttools_x32.msi", "qemu-ga-x86_64.msi", "qemu-ga-i386.msi")


class RoadFailed(Exception):
    pass


class Road:
    def __init__(self, bin_dir, root):
        self.bin = bin_dir
        self.root = root
        self.number = 0
        self.title = ""
        self.facts = []
        self.earlier = {}  # installed program -> the earlier release's bytes
        self.vsock = tempfile.mkdtemp(prefix="road")  # short: it holds the socket files
        # Every process of the machine carries WINSIM_ROOT; the services it starts inherit the vsock transport
        # stand-in and ProgramData from their starters, as Windows services get the manager's environment.
        self.env = dict(os.environ, WINSIM_ROOT=root, VSOCK_EMU_DIR=self.vsock,
                        ProgramData=self.linux_path(r"C:\ProgramData"),
                        LD_PRELOAD=preload_for(self.program("tidewell"), self.program("libvsock_emu.so")))
        self.watch = None

    # -- the machine from outside ----------------------------------------------------------------------------

    def program(self, name):
        return os.path.join(self.bin, name)

    def linux_path(self, windows_path):
        return os.path.join(self.root, "drives", windows_path[0].upper(), *windows_path[3:].split("\\"))

    def run(self, *args, env=None, stdin=b"", check=True):
        p = subprocess.run(list(args), input=stdin, env=env or self.env, capture_output=True, timeout=90)
        if check and p.returncode != 0:
            raise RoadFailed(f"{' '.join(args)} ended with {p.returncode}:\n"
                             f"{p.stdout.decode(errors='replace')}{p.stderr.decode(errors='replace')}")
        return p

    def winsim(self, *args, check=True):
        return self.run(self.program("winsim"), args[0], self.root, *args[1:], check=check).stdout.decode()

    def read(self, windows_path, encoding="latin-1"):
        with open(self.linux_path(windows_path), "rb") as f:
            return f.read().decode(encoding)

    def exists(self, windows_path):
        return os.path.exists(self.linux_path(windows_path))

    def read_bytes(self, windows_path):
        with open(self.linux_path(windows_path), "rb") as f:
            return f.read()

    def copy_release(self, program, windows_path, release):
        """A build of this machine's programs as the given release carries it: its bytes and the release's mark."""
        with open(self.program(program), "rb") as f:
            data = f.read() + RELEASE_MARK % release.encode()
        with open(self.linux_path(windows_path), "wb") as f:
            f.write(data)
        os.chmod(self.linux_path(windows_path), 0o755)

    def prompt(self, session="1"):
        """The reboot prompt's dialog in a session: its window handle, the process that made it and whether it shows
        an icon, or None."""
        listing = self.winsim("window", "list", session)
        dialog = re.search(rf'(?m)^0x([0-9a-f]+) #32770 .* "{CAPTION}"$', listing)
        if not dialog:
            return None
        handle = int(dialog.group(1), 16)
        windows = self.winsim("dump").split("== windows ==\n", 1)[1].split("\n== ", 1)[0]
        owner = re.search(rf"(?m)^  id=\d+ pid=(\d+) .* parent={handle} ", windows)
        icon = re.search(rf"(?m)^icon 0x{dialog.group(1)} ", listing)
        return {"handle": handle, "pid": int(owner.group(1)) if owner else 0, "icon": bool(icon)}

    def process_image(self, pid):
        """The Linux path of the program a process runs, or "" when it has ended."""
        try:
            return os.readlink(f"/proc/{pid}/exe")
        except OSError:
            return ""

    def service(self, name):
        fields = dict(line.split(": ", 1) for line in self.winsim("service", "query", name).splitlines())
        return {"state": fields["state"].split()[1].strip("()"), "pid": int(fields["process id"]),
                "image": fields["image path"], "start": fields["start type"]}

    def history(self, name):
        return re.findall(r"\[(\w[\w ]*)\] pid=(\d+) state=(\w+)", self.winsim("service", "history", name))

    def effects(self, kind):
        dump = self.winsim("dump")
        block = dump.split("== recorded effects ==\n", 1)[1].split("\n== ", 1)[0]
        return [line.split(f" {kind}: ", 1)[1] for line in block.splitlines() if f" {kind}: " in line]

    def events(self):
        return self.winsim("events").splitlines()

    def wait_state(self, name, state, timeout=30):
        return wait_until(lambda: (s := self.service(name))["state"] == state and s, f"{name} {state}", timeout)

    def images(self):
        """The Linux paths of the programs that the machine's processes run."""
        paths = []
        for pid in processes.marked(f"WINSIM_ROOT={self.root}"):
            try:
                paths.append(os.readlink(f"/proc/{pid}/exe"))
            except OSError:  # gone meanwhile
                pass
        return paths

    @staticmethod
    def command_line(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            return "(gone)"

    def debug_log(self):
        try:
            return self.read(DEBUG_LOG, "utf-16")
        except FileNotFoundError:
            return ""

    # -- the road's own output -------------------------------------------------------------------------------

    def step(self, text):
        self.number += 1
        self.title = text
        print(f"[{self.number:2}] {text}", flush=True)

    def check(self, condition, what):
        if not condition:
            raise RoadFailed(what)
        print(f"       ok: {what}", flush=True)

    def close(self):
        """Stops the machine's services and ends whatever of the machine still runs; fails on a leftover."""
        left = []
        try:
            for name in ("Discwarden", "tidewell"):
                if os.path.exists(os.path.join(self.root, "machine.db")) and \
                        f"\n{name} " in "\n" + self.winsim("service", "list", check=False):
                    self.winsim("service", "stop", name, check=False)
            # A stopped service's process and its supervisor end right after the stop is reported.
            deadline = time.monotonic() + 10
            while (pids := processes.marked(f"WINSIM_ROOT={self.root}")) and time.monotonic() < deadline:
                time.sleep(0.05)
            left = [(pid, self.command_line(pid)) for pid in pids]
        finally:
            if self.watch is not None:
                processes.call_off(self.watch)
            processes.kill_marked(f"WINSIM_ROOT={self.root}")
            shutil.rmtree(self.vsock, ignore_errors=True)
        if left:
            raise RoadFailed(f"processes of the machine still ran after its services stopped: {left}")


STAMP = r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\t"


def copied(log, source, name):
    """Whether the install log shows the replacement of an installed program ending in its success line: "Copying",
    then at most the notes on an old program still in use, then "Copied successfully."."""
    target = f"c:\\Program Files\\Qemu-ga\\{name}"
    notes = r"(?:(?:" + STAMP + r")?(?:Failed to delete the file [^\r\n]*|Scheduling to delete at next reboot\.)\r\n)*"
    return re.search(STAMP + re.escape(f"Copying {source} to {target}.") + r"\r\n" + notes + STAMP +
                     re.escape("Copied successfully.") + r"\r\n", log) is not None


def copied_plainly(log, source, name):
    """Whether the install log shows a plain copy into the install folder that no failure line follows."""
    match = re.search(STAMP + re.escape(f"Copying {source} to c:\\Program Files\\Qemu-ga\\{name}") + r"\r\n(" +
                      STAMP + r")?([^\r\n]*)", log)
    return match is not None and not match.group(2).startswith("Failed")


def make_machine(road):
    road.step("A fresh simulated machine: 64-bit Windows 10, the Administrator logged on at the console")
    road.run(road.program("winsim"), "create", road.root, "--version", "10.0.19045", "--arch", "amd64")
    with open(os.path.join(road.root, MACHINE_MARK), "w") as f:
        f.write("A simulated machine of scripts/main-road.sh; its next run replaces it.\n")
    road.watch = processes.kill_marked_when_gone(f"WINSIM_ROOT={road.root}")
    road.winsim("reg", "set", r"HKLM\SOFTWARE\Microsoft\Ole", "EnableDCOM", "sz", "Y")
    road.winsim("drive", "add", DISC, "cdrom")
    road.winsim("drive", "eject", DISC)
    sessions = road.winsim("session", "list")
    road.check(re.search(r"(?m)^1 +Console +active +Administrator$", sessions), "session 1: Administrator, active")
    road.check(re.search(rf"(?m)^{DISC}: cdrom .* no medium$", road.winsim("dump")), f"CD-ROM drive {DISC}: is empty")


def install_earlier_release(road):
    road.step(f"The tools of release {OLD_VERSION} in {FOLDER}; Discwarden installed by its own install verb")
    folder = road.linux_path(FOLDER)
    os.makedirs(folder)
    for program in ("Discwarden", "Pealwick", "tidewell"):
        road.copy_release(program, f"{FOLDER}\\{program}.exe", OLD_VERSION)
        road.earlier[f"{program}.exe"] = road.read_bytes(f"{FOLDER}\\{program}.exe")
    with open(os.path.join(folder, "VERSION"), "wb") as f:
        f.write(f"{OLD_VERSION}\r\n".encode())
    road.winsim("run", FOLDER + r"\Discwarden.exe", "install")
    service = road.service("Discwarden")
    road.check(service["image"] == f'"{FOLDER}\\Discwarden.exe"' and service["start"] == "2 (auto)",
               "service Discwarden: automatic start, the installed program")
    road.winsim("reg", "set", SERVICES_KEY + r"\Discwarden", "DebugLog", "dword", "3")
    road.check(LOGON_START in road.winsim("reg", "dump", RUN_KEY), "the reboot prompt starts at every logon (Run key)")
    # Gone by hand, so that the update must write it again.
    road.winsim("reg", "delete-value", RUN_KEY, "QlPealwick")

    road.step("The machine starts its services: Discwarden, and tidewell by its own install-run")
    road.winsim("service", "start", "Discwarden")
    first = road.wait_state("Discwarden", "RUNNING")
    road.check(road.process_image(first["pid"]) == road.linux_path(FOLDER + r"\Discwarden.exe"),
               f"Discwarden runs the installed program, pid {first['pid']}")
    wait_until(lambda: PROMPT in road.winsim("window", "list", "1"), "the reboot prompt's dialog in session 1")
    prompt = road.prompt()
    road.check(prompt and not prompt["icon"] and
               road.process_image(prompt["pid"]) == road.linux_path(FOLDER + r"\Pealwick.exe"),
               f"it started the reboot prompt in session 1, pid {prompt and prompt['pid']}: its dialog waits hidden, "
               "no icon yet")
    road.winsim("run", FOLDER + r"\tidewell.exe", "install-run")
    tidewell = road.wait_state("tidewell", "RUNNING")
    road.check(road.process_image(tidewell["pid"]) == road.linux_path(FOLDER + r"\tidewell.exe"),
               f"tidewell runs the installed program, pid {tidewell['pid']}")
    return first["pid"], tidewell["pid"], prompt["pid"]


def make_disc(road):
    road.step(f"A tools disc of release {NEW_VERSION}: the real builds, stand-ins for the rest")
    disc = road.linux_path(DISC + ":\\")
    os.makedirs(disc, exist_ok=True)
    for name, program in REAL_FILES.items():
        road.copy_release(program, f"{DISC}:\\{name}", NEW_VERSION)
    for name in STAND_IN_FILES:
        shutil.copy(road.program("win-tool-standin"), os.path.join(disc, name))
    for folder, stem in DRIVERS:
        os.makedirs(os.path.join(disc, folder, "w10", "amd64"))
        with open(os.path.join(disc, folder, "w10", "amd64", stem + ".inf"), "wb") as f:
            f.write(b"[Version]\r\n")
    files = {"VERSION": f"{NEW_VERSION}\r\n", "ROOT1-qemu.cer": "certificate", "TP1-qemu.cer": "certificate",
             "ql-firstboot.bat": "@echo off\r\n"}
    files.update({package: f"package {package}" for package in PACKAGES})
    for name, text in files.items():
        with open(os.path.join(disc, name), "wb") as f:
            f.write(text.encode())
    # The tools' MSI package asks for a restart, as a package that replaces files in use does.
    road.run(road.program("win-tool-standin"), "rule", "msiexec", "3010", "tsq_guesttools_x64.msi")
    mark = RELEASE_MARK % NEW_VERSION.encode()
    with_mark = [name for name, program in REAL_FILES.items()
                 if road.read_bytes(f"{DISC}:\\{name}") == open(road.program(program), "rb").read() + mark]
    road.check(len(with_mark) == len(REAL_FILES) and all(
                   road.read_bytes(f"{DISC}:\\{program}64.exe") != road.earlier[f"{program}.exe"]
                   for program in ("Discwarden", "Pealwick")),
               f"openlark.exe (kitwright), Discwarden64.exe, Pealwick64.exe, tidewell.exe, pipewell.exe: the real "
               f"builds with the mark of release {NEW_VERSION}, other bytes than the installed release's")
    standin = open(road.program("win-tool-standin"), "rb").read()
    rules = road.winsim("dump").split("[tool_behaviours]\n", 1)[-1]
    road.check(all(road.read_bytes(f"{DISC}:\\{name}") == standin for name in STAND_IN_FILES) and
               "tool=msiexec match=tsq_guesttools_x64.msi output= exit_code=3010 " in rules,
               "padloader, laterpurge: stand-ins; msiexec answers 3010 (restart needed) for the tools' package")


def insert_and_install(road, old_monitor, old_tidewell, old_prompt, fail_copy):
    road.step(f"The disc is inserted into {DISC}: Discwarden runs the installer hidden from it")
    if fail_copy:
        road.winsim("fail", "CopyFileA", "5", "--times", "1", "--arg", FAILED_COPY)
        print(f"       (injected: the copy of {FAILED_COPY} fails once with error 5)", flush=True)
    road.winsim("drive", "insert", DISC, "--label", LABEL)
    installer = DISC + r":\openlark.exe"
    wait_until(lambda: installer in road.effects("hidden-process"), "the installer's start")
    road.check(road.effects("hidden-process").count(installer) == 1,
               f"{installer} started hidden, without arguments")
    debug = road.debug_log()
    road.check(f"Disk label is {LABEL}" in debug and f"Started {installer}, waiting..." in debug,
               f"Discwarden's debug log: the label checked, the installer started and waited for")
    # The installer stops the service that started it and goes on: it ends after the eject.
    image = road.linux_path(installer)
    wait_until(lambda: image not in road.images(), "the installer's end", 60)
    log = road.read(INSTALL_LOG)
    road.check(log.endswith(f"CD-ROM {DISC}: ejected successfully\r\n"),
               f"the installer took the disc as its source (release {NEW_VERSION}) and ended")
    road.check(not [e for e in road.events() if "GuestToolsInstall" in e or "Guest Tools were" in e],
               "no event of its end: the Discwarden that waited for it was stopped by it")

    road.step("The installer stopped and replaced Discwarden and tidewell through their own install-run")
    for name, old_pid in (("Discwarden", old_monitor), ("tidewell", old_tidewell)):
        title = "Discwarden" if name == "Discwarden" else "Tidewell"
        on_disc = "Discwarden64.exe" if name == "Discwarden" else "tidewell.exe"
        road.check(f"Updating the {title} service" in log and f"Stopping the existing service {name}" in log and
                   copied(log, f"{DISC}:\\{on_disc}", f"{name}.exe") and
                   f'Running "c:\\Program Files\\Qemu-ga\\{name}.exe" install-run' in log,
                   f"install log: {name} stopped, copied from {DISC}:\\{on_disc} (\"Copied successfully.\") and run "
                   "with install-run")
        states = [(source, int(pid), state) for source, pid, state in road.history(name)]
        road.check(("service", old_pid, "STOPPED") in states, f"{name} (pid {old_pid}) reported STOPPED")
        new = road.wait_state(name, "RUNNING")
        road.check(new["pid"] != old_pid, f"{name} runs again, pid {new['pid']}")
        if name == "Discwarden":
            road.check(road.debug_log().count("Adding CdRom 0 to list (volume: \\\\?\\Volume{") == 2,
                       f"the new Discwarden watches the CD-ROM volume again")
            run = [line.strip() for line in road.winsim("reg", "dump", RUN_KEY).splitlines()
                   if line.strip().lower() == LOGON_START.lower()]
            road.check(run, f"its install-run wrote the logon start again, read back: {run[0] if run else ''}")
        road.facts.append(f"{name}: pid {old_pid} stopped, replaced, pid {new['pid']} running")
    road.check(copied(log, f"{DISC}:\\Pealwick64.exe", "Pealwick.exe"),
               f"install log: Pealwick copied from {DISC}:\\Pealwick64.exe (\"Copied successfully.\")")
    for plain in ("pipewell.exe", "VERSION"):
        road.check(copied_plainly(log, f"{DISC}:\\{plain}", plain), f"install log: {plain} copied, with no failure")
    road.check(copied_plainly(log, f"{DISC}:\\openlark.exe", "kitwright.exe"),
               "install log: the installer copied itself as kitwright.exe, with no failure")
    for installed, on_disc in (("Discwarden.exe", "Discwarden64.exe"), ("Pealwick.exe", "Pealwick64.exe"),
                               ("tidewell.exe", "tidewell.exe"), ("pipewell.exe", "pipewell.exe"),
                               ("kitwright.exe", "openlark.exe"), ("VERSION", "VERSION")):
        data = road.read_bytes(f"{FOLDER}\\{installed}")
        road.check(data == road.read_bytes(f"{DISC}:\\{on_disc}") and data != road.earlier.get(installed),
                   f"{FOLDER}\\{installed} is the disc's {on_disc}" +
                   (", not the earlier release's" if installed in road.earlier else ""))

    road.step("A step asked for a restart: the reboot marker exists, to be deleted at the next restart")
    road.check("NOTE: A reboot is required!" in log, "install log: a reboot is required")
    road.check(road.exists(MARKER), MARKER + " exists")
    pending = road.winsim("dump").split("== pending file operations ==\n", 1)[1].split("\n== ", 1)[0]
    road.check(MARKER.lower() in pending.lower(), "its delete is pending until the next restart")
    icon = 'tip "Reboot is required" balloon shown'
    wait_until(lambda: icon in road.winsim("window", "list", "1"), "the reboot prompt's icon and balloon")
    prompt = road.prompt()
    road.check(prompt and prompt["icon"] and prompt["pid"] != old_prompt and not road.process_image(old_prompt) and
               road.process_image(prompt["pid"]) == road.linux_path(FOLDER + r"\Pealwick.exe"),
               f"the reboot prompt showing the icon and the balloon \"Reboot is required\" in session 1 is a new one, "
               f"pid {prompt and prompt['pid']}, started from the new Pealwick.exe; the first one, pid {old_prompt}, "
               "has ended")
    road.facts.append(f"{FOLDER}: release {NEW_VERSION}, restart marker set")

    road.step(f"The disc was ejected")
    road.check(road.effects("eject") == [f"{DISC}:"], f"eject of {DISC}: recorded")
    road.check(re.search(rf"(?m)^{DISC}: cdrom .* no medium$", road.winsim("dump")), f"{DISC}: holds no medium")


def answer_prompt(road):
    road.step("The Administrator answers the reboot prompt at session 1's screen, through winsim window")

    def act(*args):
        road.winsim("window", args[0], "1", CAPTION, *args[1:])

    def screen():
        """The dialog's line and its "&Reboot now" button's line in `winsim window list`, and the icon's line."""
        lines = road.winsim("window", "list", "1").splitlines()
        dialog = [line for line in lines if line.startswith("0x") and line.endswith(f' "{CAPTION}"')]
        button = [line for line in lines if line.startswith("  0x") and line.endswith(' "&Reboot now"')]
        icon = [line for line in lines if line.startswith("icon ")]
        return (dialog or [""])[0], (button or [""])[0], icon

    def shown():
        dialog, button, _ = screen()
        return " shown" in dialog and " foreground " in dialog and " focus" in button

    def hidden():
        return " hidden " in screen()[0]

    act("balloon-click")
    road.check(shown(), 'a click on the balloon shows the dialog in front, the focus on "&Reboot now"')
    act("key", "escape")
    road.check(shown(), "Escape leaves it as it is")
    act("click", "&Postpone")
    road.check(hidden(), '"&Postpone" hides it')
    act("icon-click")
    road.check(shown(), "a click on the icon shows it again")
    act("key", "enter")
    road.check(hidden() and road.effects("exit-windows") == ["flags 0x00000012 reason 0x00030002"],
               "Enter presses \"&Reboot now\": the reboot is asked for (recorded: EWX_REBOOT | EWX_FORCEIFHUNG, "
               "reason: software, installation) and the dialog hidden")
    act("icon-click")
    act("close")
    road.check(hidden(), "shown once more by the icon, the close button hides it")
    road.winsim("window", "restart-shell", "1")
    road.check(not screen()[2], "the shell restarted: the notification area is empty, the prompt waits hidden")
    road.facts.append("the reboot prompt answered through winsim window: shown, postponed, the reboot asked for")


def host_commands(road):
    road.step("The host runs commands in the guest through the installed tidewell service (vsock port 22222)")
    env = dict(road.env, LD_PRELOAD=preload_for(road.program("tw-host"), road.program("libvsock_emu.so")))
    host = [road.program("tw-host"), "--cid", "3", "--"]
    p = road.run(*host, "sh", "-c", 'echo "hello from $(basename "$PWD")"; echo "a warning" >&2; exit 3',
                 env=env, check=False)
    road.check((p.returncode, p.stdout, p.stderr) == (3, b"hello from System32\n", b"a warning\n"),
               "a shell command: its output, its error output and its exit code 3 came back")
    copy = road.linux_path(r"C:\Users\Public\from-host.bin")
    data = os.urandom(1 << 20)
    p = road.run(*host, road.linux_path(FOLDER + r"\pipewell.exe"), copy, env=env, stdin=data, check=False)
    with open(copy, "rb") as f:
        road.check(p.returncode == 0 and f.read() == data,
                   r"1 MiB sent to the installed pipewell arrived in C:\Users\Public\from-host.bin")
    # The service logs a connection's close after the host has read its end.
    def closed():
        return len(re.findall(r"MSG: conn \d+: closed after", road.read(r"C:\ProgramData\tidewell.log")))

    wait_until(lambda: closed() >= 2, "the close of both connections in tidewell's log", 10)
    road.check(closed() == 2, r"C:\ProgramData\tidewell.log: two connections")
    road.facts.append("host: a command's output, error output and exit code 3; 1 MiB copied in through pipewell")


def insert_again(road):
    road.step("The same disc inserted again: the installer ends at once, and Discwarden reports it")
    road.winsim("drive", "insert", DISC, "--label", LABEL)
    success = "Info: Guest Tools were updated successfully"
    event = wait_until(lambda: [e for e in road.events() if success in e], "the event of the installer's end")
    road.check(road.read(INSTALL_LOG).endswith("This is the same version, exiting.\r\n"),
               'install log: "This is the same version, exiting."')
    road.check("Exit code is 0." in road.debug_log(), "exit code 0")
    road.check(len(event) == 1 and " Discwarden information " in event[0], f"event log: {success}")
    road.facts.append("the same disc again: same version, exit code 0, the information event")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="folder of the Linux builds (out/linux)")
    parser.add_argument("--machine", help="folder for the machine, kept afterwards (default: a temporary one); an "
                                          "earlier road's machine there is replaced, any other content refused")
    parser.add_argument("--fail-copy", action="store_true",
                        help=f"make the installer's copy of {FAILED_COPY} fail once: the road must fail where it "
                             "checks that copy")
    args = parser.parse_args(argv)
    bin_dir = os.path.abspath(args.bin)
    if args.machine:
        root = os.path.abspath(args.machine)
        if os.path.isdir(root) and os.listdir(root):
            if not os.path.isfile(os.path.join(root, MACHINE_MARK)):
                print(f"main road: {args.machine} holds files and is no machine of an earlier road; give an empty "
                      "or new folder", file=sys.stderr)
                return 2
            shutil.rmtree(root)
        elif os.path.exists(root) and not os.path.isdir(root):
            print(f"main road: {args.machine} is no folder", file=sys.stderr)
            return 2
        os.makedirs(os.path.dirname(root), exist_ok=True)
    else:
        temp = tempfile.mkdtemp(prefix="main-road-")
        root = os.path.join(temp, "machine")
    road = Road(bin_dir, root)
    started = time.monotonic()
    failure = None
    try:
        make_machine(road)
        old_monitor, old_tidewell, old_prompt = install_earlier_release(road)
        make_disc(road)
        insert_and_install(road, old_monitor, old_tidewell, old_prompt, args.fail_copy)
        answer_prompt(road)
        host_commands(road)
        insert_again(road)
    except (RoadFailed, AssertionError, subprocess.TimeoutExpired) as e:
        failure = e
    finally:
        try:
            road.close()
        except RoadFailed as e:
            failure = failure or e
        if not args.machine:
            shutil.rmtree(os.path.dirname(root), ignore_errors=True)
    seconds = time.monotonic() - started
    if failure is not None:
        print(f"FAILED at step {road.number} ({road.title}): {failure}", flush=True)
        return 1
    print(f"\nThe road in {seconds:.1f} s, {road.number} steps checked:")
    for fact in road.facts:
        print(f"  {fact}")
    if args.machine:
        winsim = os.path.relpath(road.program("winsim"))
        machine = os.path.relpath(root)
        print(f"\nThe machine stays in {machine}, its services Discwarden and tidewell stopped: the road stops them "
              f"at its end\n(`{winsim} service {machine} start Discwarden` starts one again). Look inside with:")
        for command, what in ((f"{winsim} dump {machine}", "its store: registry, services, drives, effects, ..."),
                              (f"{winsim} service {machine} list", "the services ('history <name>': each change)"),
                              (f"{winsim} events {machine}", "the event log"),
                              (f"cat {machine}/drives/C/Windows/ql-tools.log", "the install log")):
            print(f"  {command:<52} {what}")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
