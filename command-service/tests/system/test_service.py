"""tidewell as a Windows service on a simulated machine: the install verbs, the start from the service
manager or the console, the status reports, the stop, a missing vsock provider and a crash."""
import os
import re
import shutil
import signal
import sqlite3
import struct
import subprocess
import tempfile
import unittest

import test_processes as processes
from test_flow import live, wait_until
from twtest import HELLO, LOG_STAMP, Reply, read_all, service_env, start_sleeper, startup

INSTALLED = r"C:\Program Files\Qemu-ga\tidewell.exe"
SERVICE_KEY = r"HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\tidewell"
STOPPED, START_PENDING, STOP_PENDING, RUNNING = 1, 2, 3, 4
STATE_NAMES = {"STOPPED": STOPPED, "START_PENDING": START_PENDING, "STOP_PENDING": STOP_PENDING,
               "RUNNING": RUNNING}
REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD = 1, 2, 3, 4


def winsim(*args, check=True):
    # The tool needs no transport stand-in (and a sanitized build wants its runtime first).
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    p = subprocess.run([os.environ["WINSIM_BIN"], *args], env=env, capture_output=True, text=True, timeout=90)
    if check and p.returncode != 0:
        raise AssertionError(f"winsim {' '.join(args)}: {p.returncode}\n{p.stdout}{p.stderr}")
    return p


class Machine:
    """A simulated machine with tidewell copied into its install folder; the service's transport
    folder and ProgramData folder are this machine's own. The processes of its service manager leave
    the test's process tree; they are found by the machine's WINSIM_ROOT in their environment."""

    def __init__(self, env=None):
        self.dir = tempfile.mkdtemp(prefix="tws")
        self.root = os.path.join(self.dir, "m")
        self.emu_dir = os.path.join(self.dir, "v")
        self.data_dir = os.path.join(self.dir, "pd")
        os.mkdir(self.emu_dir)
        os.mkdir(self.data_dir)
        winsim("create", self.root)
        winsim("service", self.root, "delays", "1")
        self.env = service_env(self.emu_dir)
        self.env.update(ProgramData=self.data_dir, WINSIM_ROOT=self.root, **(env or {}))
        os.environ["VSOCK_EMU_DIR"] = self.emu_dir
        self.exe = self.place(INSTALLED)
        self.watch = processes.kill_marked_when_gone(self.mark())

    def mark(self):
        return f"WINSIM_ROOT={self.root}"

    def linux_path(self, windows_path):
        return os.path.join(self.root, "drives", windows_path[0], *windows_path[3:].split("\\"))

    def place(self, windows_path):
        """Copies the tidewell build to a path of the machine; returns its Linux path."""
        path = self.linux_path(windows_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(os.environ["TW_BIN"], path)
        return path

    def tidewell(self, *args, exe=None, env=None):
        """Runs tidewell from the machine's drive the way an administrator does; returns its exit code."""
        p = subprocess.run([exe or self.exe, *args], env=dict(self.env, **(env or {})), cwd=self.dir,
                           capture_output=True, timeout=60)
        return p.returncode

    def log(self):
        try:
            with open(os.path.join(self.data_dir, "tidewell.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def query(self):
        """The service's status as the manager keeps it, or None when there is no such service."""
        p = winsim("service", self.root, "query", "tidewell", check=False)
        if p.returncode != 0:
            return None
        fields = dict(line.split(": ", 1) for line in p.stdout.splitlines())
        return {"state": int(fields["state"].split()[0]), "pid": int(fields["process id"]),
                "exit": int(fields["exit code"])}

    def wait_state(self, state):
        return wait_until(lambda: (s := self.query()) and s["state"] == state and s, f"state {state}")

    def history(self):
        """(source, state, controls, exit code, check point, wait hint) of every status change."""
        out = winsim("service", self.root, "history", "tidewell").stdout
        rows = re.findall(r"\[([^\]]+)\] pid=\d+ state=(\w+) controls=0x([0-9a-f]+) exit=(\d+) "
                          r"specific=0 checkpoint=(\d+) wait_hint=(\d+)", out)
        return [(src, STATE_NAMES[st], int(c, 16), int(e), int(cp), int(w)) for src, st, c, e, cp, w in rows]

    def registry(self):
        """The values of the service's key: {name: (type, data)}."""
        db = sqlite3.connect(f"file:{self.root}/machine.db?mode=ro", uri=True, timeout=30)
        try:
            if not db.execute("SELECT 1 FROM sqlite_master WHERE name = 'registry_keys'").fetchone():
                return None
            key = 0
            for name in SERVICE_KEY.split("\\"):
                row = db.execute("SELECT id FROM registry_keys WHERE parent = ? AND fold = ?",
                                 (key, name.upper())).fetchone()
                if row is None:
                    return None
                key = row[0]
            return {n: (t, bytes(d)) for n, t, d in
                    db.execute("SELECT name, type, data FROM registry_values WHERE key = ?", (key,))}
        finally:
            db.close()

    def set_value(self, name, vtype, data):
        """Changes a value of the service's key, as an administrator with a registry editor does."""
        db = sqlite3.connect(f"{self.root}/machine.db", timeout=30)
        try:
            with db:
                db.execute("UPDATE registry_values SET type = ?, data = ? WHERE fold = ? AND key = "
                           "(SELECT id FROM registry_keys WHERE fold = 'TIDEWELL')",
                           (vtype, data, name.upper()))
        finally:
            db.close()

    def connect(self):
        import socket
        s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
        s.settimeout(20)
        s.connect((2, 22222))
        return s

    def close(self):
        try:
            status = self.query()
            if status and status["state"] != STOPPED:
                winsim("service", self.root, "stop", "tidewell", check=False)
        finally:
            processes.call_off(self.watch)
            # What the stop left: a service that would not stop, a supervisor waiting to restart one.
            processes.kill_marked(self.mark())
        log = self.log()
        try:  # what the service processes wrote to their standard streams
            with open(os.path.join(self.root, "run", "services", "tidewell.log"), errors="replace") as f:
                streams = f.read()
        except FileNotFoundError:
            streams = ""
        shutil.rmtree(self.dir, ignore_errors=True)
        bad = re.findall(r"(?m)^.* (?:CRIT|ERROR): .*$", log)
        if bad or "runtime error" in streams or "Sanitizer" in streams:
            raise AssertionError("tidewell reported:\n" + "\n".join(bad) + streams)


def utf16z(text):
    return (text + "\0").encode("utf-16-le")


def dword(value):
    return struct.pack("<I", value)


class ServiceTest(unittest.TestCase):
    def machine(self, env=None):
        m = Machine(env)
        self.addCleanup(m.close)
        return m


class Install(ServiceTest):
    def test_first_install(self):
        m = self.machine()
        self.assertEqual(m.tidewell("install"), 0)
        failure_actions = struct.pack("<5I", 86400, 0, 0, 3, 0) + struct.pack("<6I", 1, 1000, 1, 5000, 1, 30000)
        self.assertEqual(m.registry(), {
            "Type": (REG_DWORD, dword(0x10)),
            "Start": (REG_DWORD, dword(2)),
            "ErrorControl": (REG_DWORD, dword(1)),
            "ImagePath": (REG_EXPAND_SZ, utf16z(f'"{INSTALLED}"')),
            "DisplayName": (REG_SZ, utf16z("Tidewell")),
            "ObjectName": (REG_SZ, utf16z("LocalSystem")),
            "Description": (REG_SZ, utf16z("Executes guest commands over vsock on behalf of the host.")),
            "FailureActions": (REG_BINARY, failure_actions),
        })
        self.assertEqual(m.query()["state"], STOPPED)  # installed, not started
        self.assertEqual(m.history(), [])

    def test_install_over_an_existing_service(self):
        m = self.machine()
        self.assertEqual(m.tidewell("install"), 0)
        m.set_value("Start", REG_DWORD, dword(3))
        m.set_value("ObjectName", REG_SZ, utf16z(r"NT AUTHORITY\LocalService"))
        m.set_value("Description", REG_SZ, utf16z("old"))
        m.set_value("FailureActions", REG_BINARY, struct.pack("<5I", 60, 0, 0, 0, 0))
        before = m.registry()
        moved = r"C:\Tools\tidewell.exe"
        self.assertEqual(m.tidewell("install", exe=m.place(moved)), 0)
        after = m.registry()
        self.assertEqual(after["ImagePath"], (REG_EXPAND_SZ, utf16z(f'"{moved}"')))
        for kept in ("Type", "Start", "ErrorControl", "ObjectName", "DisplayName"):
            self.assertEqual(after[kept], before[kept], kept)
        self.assertEqual(after["Description"][1], utf16z("Executes guest commands over vsock on behalf of the host."))
        self.assertEqual(after["FailureActions"][1][:4], dword(86400))

    def test_failure_actions_that_cannot_be_set_leave_the_result_0(self):
        m = self.machine()
        winsim("fail", m.root, "ChangeServiceConfig2W", "5", "--times", "2")
        self.assertEqual(m.tidewell("install"), 0)
        self.assertRegex(m.log(), rf"(?m)^{LOG_STAMP} WARN: ChangeServiceConfig2 \(failure actions\) failed: 5$")

    def test_executable_path_length(self):
        # C:\ + folders + \tidewell.exe; up to 259 characters fit the 260-character buffer.
        for length, result in ((259, 0), (260, 1), (300, 1)):
            with self.subTest(length=length):
                m = self.machine()
                inner = length - len("C:\\") - len("\\tidewell.exe")
                folders = "\\".join(["d" * min(200, inner)] + (["e" * (inner - 201)] if inner > 200 else []))
                path = "C:\\" + folders + "\\tidewell.exe"
                self.assertEqual(len(path), length)
                self.assertEqual(m.tidewell("install", exe=m.place(path)), result)
                if result:
                    self.assertRegex(m.log(), rf"(?m)^{LOG_STAMP} WARN: GetModuleFileName failed: 122$")
                    self.assertIsNone(m.registry())
                else:
                    self.assertEqual(m.registry()["ImagePath"][1], utf16z(f'"{path}"'))

    def test_uninstall_of_a_missing_service(self):
        m = self.machine()
        self.assertEqual(m.tidewell("uninstall"), 1)
        self.assertRegex(m.log(), rf"(?m)^{LOG_STAMP} WARN: OpenService failed: 1060$")

    def test_install_run_while_running_and_uninstall(self):
        m = self.machine()
        self.assertEqual(m.tidewell("install-run"), 0)
        pid = m.wait_state(RUNNING)["pid"]
        self.assertEqual(m.tidewell("install-run"), 0)  # 1056 counts as success
        self.assertNotIn("StartService failed", m.log())
        self.assertEqual(m.query()["pid"], pid)
        self.assertRegex(winsim("service", m.root, "list").stdout,
                         rf"(?m)^tidewell +RUNNING +pid={pid} +auto +Tidewell$")
        self.assertEqual(m.tidewell("uninstall"), 0)
        wait_until(lambda: m.query() is None, "the service deleted")
        self.assertIsNone(m.registry())
        wait_until(lambda: not live(pid), "the service process ended")
        history = m.history()
        self.assertEqual([h[0] for h in history].count("start"), 1)
        self.assertEqual([h[1] for h in history].count(STOP_PENDING), 1)  # one stop request
        self.assertEqual(history[-1][:4], ("service", STOPPED, 0, 0))


class Run(ServiceTest):
    def test_console_start_without_the_manager(self):
        m = self.machine()
        for args in ([], ["Run"], ["whatever"]):
            with self.subTest(args=args):
                p = processes.start([m.exe, *args], env=m.env, cwd=m.dir)
                try:
                    wait_until(lambda: len(re.findall(r"MSG: listening \(port 22222\)", m.log())) > 0,
                               "the listener in the console")
                    self.assertIsNone(p.poll())
                finally:
                    processes.stop(p)
                with open(os.path.join(m.data_dir, "tidewell.log"), "w"):
                    pass
        self.assertIsNone(m.query())

    def test_status_reports_and_the_stop(self):
        m = self.machine()
        self.assertEqual(m.tidewell("install-run"), 0)
        pid = m.wait_state(RUNNING)["pid"]
        s = m.connect()
        buf, children = start_sleeper(s)
        idle = m.connect()
        winsim("service", m.root, "stop", "tidewell")
        # The command's whole tree is ended; the host sees the connection close without an exit frame.
        self.assertIsNone(Reply(buf + read_all(s)).exit)
        self.assertEqual(read_all(idle), b"TWP1\x01\x00\x00")
        s.close()
        idle.close()
        wait_until(lambda: not any(live(p) for p in children + [pid]), "the processes ended")
        log = m.log()
        self.assertRegex(log, r"MSG: conn 1: closed after \d+\.\d{3}s: child still running, ")
        self.assertRegex(log, r"MSG: conn 2: closed after \d+\.\d{3}s: no command ran, ")
        self.assertEqual(m.history(), [
            ("start", START_PENDING, 0, 0, 0, 0),
            ("service", START_PENDING, 0, 0, 1, 5000),
            ("service", RUNNING, 5, 0, 0, 0),
            ("service", STOP_PENDING, 0, 0, 2, 5000),
            ("service", STOPPED, 0, 0, 0, 0),
        ])

    def test_interrogate_other_controls_and_shutdown(self):
        m = self.machine()
        self.assertEqual(m.tidewell("install-run"), 0)
        pid = m.wait_state(RUNNING)["pid"]
        for control in ("4", "200"):  # interrogate reports again; any other control does nothing
            self.assertEqual(winsim("service", m.root, "control", "tidewell", control).stdout, "state: RUNNING\n")
        winsim("service", m.root, "shutdown")
        wait_until(lambda: not live(pid), "the service process ended")
        self.assertEqual(m.history()[2:], [
            ("service", RUNNING, 5, 0, 0, 0),
            ("service", RUNNING, 5, 0, 0, 0),
            ("service", STOP_PENDING, 0, 0, 2, 5000),
            ("service", STOPPED, 0, 0, 0, 0),
        ])

    def test_start_without_the_vsock_provider(self):
        m = self.machine({"VSOCK_EMU_NO_PROVIDER": "1"})
        self.assertEqual(m.tidewell("install-run"), 0)
        m.wait_state(STOPPED)
        wait_until(lambda: len(m.history()) >= 3 and m.query()["pid"] == 0, "the process ended")
        self.assertRegex(m.log(), rf"(?m)^{LOG_STAMP} WARN: socket: Address family not supported by protocol$")
        self.assertEqual(m.history(), [
            ("start", START_PENDING, 0, 0, 0, 0),
            ("service", START_PENDING, 0, 0, 1, 5000),
            ("service", STOPPED, 0, 0, 0, 0),
        ])
        self.assertEqual(m.query()["exit"], 0)

    def test_a_crash_is_restarted_and_its_commands_are_ended(self):
        m = self.machine()
        self.assertEqual(m.tidewell("install-run"), 0)
        first = m.wait_state(RUNNING)["pid"]
        running = m.connect()
        children = start_sleeper(running)[1]
        os.kill(first, signal.SIGKILL)
        # The command's whole tree dies with the service that held its job.
        wait_until(lambda: not any(live(p) for p in children), "the command's processes ended")
        running.close()
        second = wait_until(lambda: (s := m.query()) and s["state"] == RUNNING and s["pid"] != first and s,
                            "a new service process")["pid"]
        self.assertNotEqual(second, first)
        sources = [(h[0], h[1], h[3]) for h in m.history()]
        self.assertEqual(sources[3:5], [("crash", STOPPED, 1067), ("restart", START_PENDING, 0)])
        s = m.connect()
        s.sendall(HELLO + startup(["echo", "again"]) + b"\x05\x00\x00\x00\x00")
        self.assertEqual(Reply(read_all(s)).stdout, b"again\n")
        s.close()


if __name__ == "__main__":
    unittest.main()
