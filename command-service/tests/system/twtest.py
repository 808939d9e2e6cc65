"""Test harness: runs a real tidewell process on the vsock transport stand-in and talks to it with
raw protocol frames over AF_VSOCK.

Environment (set by CTest):
  TW_BIN          the tidewell test build
  TW_PROGRAM      the tidewell program itself (it gets the transport stand-in through LD_PRELOAD)
  TW_RECV_FAULT   a preload that makes the first N socket receives fail (TW_FAULT_RECV_FAILURES)
  LD_PRELOAD      the vsock transport stand-in, for this Python process (the test build of tidewell
                  links it in, so its own environment and that of its commands go without it)
  TW_HOST_BIN     the host client, when it is built
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import test_processes as processes

HELLO = b"TWP1\x01\x00"
SERVICE_HELLO = b"TWP1\x01\x00\x00"
PORT = 22222
STARTUP, STDIN, STDOUT, STDERR, STDIN_END, EXIT, SIGNAL = 1, 2, 3, 4, 5, 7, 8
LOG_STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"


def frame(ftype, payload=b""):
    return struct.pack("<BI", ftype, len(payload)) + payload


def startup_payload(args, env=(), shell=False, pty=False, reserved=b""):
    p = struct.pack("<BH", (1 if shell else 0) | (2 if pty else 0), len(reserved)) + reserved
    p += b"\0\0\0\0" + struct.pack("<H", len(env))
    for k, v in env:
        k, v = _b(k), _b(v)
        p += struct.pack("<H", len(k)) + k + struct.pack("<H", len(v)) + v
    p += struct.pack("<I", len(args))
    for a in args:
        a = _b(a)
        p += struct.pack("<I", len(a)) + a
    return p


def startup(args, **kw):
    return frame(STARTUP, startup_payload(args, **kw))


def stdin_frames(data, size=65536):
    return b"".join(frame(STDIN, data[i:i + size]) for i in range(0, len(data), size))


def _b(s):
    return s if isinstance(s, bytes) else s.encode()


class Reply:
    """What the service sent on one connection."""

    def __init__(self, raw):
        self.raw = raw
        self.hello = raw[:7]
        self.frames = []
        pos = 7
        while pos + 5 <= len(raw):
            ftype, n = struct.unpack_from("<BI", raw, pos)
            if pos + 5 + n > len(raw):
                break
            self.frames.append((ftype, raw[pos + 5 : pos + 5 + n]))
            pos += 5 + n
        self.trailing = raw[pos:]

    def stream(self, ftype):
        return b"".join(p for t, p in self.frames if t == ftype)

    @property
    def stdout(self):
        return self.stream(STDOUT)

    @property
    def stderr(self):
        return self.stream(STDERR)

    @property
    def exit(self):
        """('exit', status), ('signal', name) or None when the connection ended without a report."""
        if not self.frames:
            return None
        t, p = self.frames[-1]
        if t == EXIT:
            return ("exit", struct.unpack("<i", p)[0])
        if t == SIGNAL:
            (n,) = struct.unpack_from("<H", p)
            return ("signal", p[2 : 2 + n].decode())
        return None


def start_sleeper(s):
    """Runs a shell that starts a sleeper and waits; returns what the service sent so far and the two pids."""
    s.sendall(HELLO + startup(["sh", "-c", "sleep 300 & echo $$ $!; wait"]))
    buf = b""
    while len(Reply(buf).stdout.split()) < 2:
        buf += recv_some(s)
    return buf, [int(p) for p in Reply(buf).stdout.split()]


def recv_some(s):
    """The next bytes from the socket; AssertionError when it ends instead."""
    data = s.recv(4096)
    if not data:
        raise AssertionError("the service closed the connection")
    return data


class Service:
    """One tidewell process with its own transport folder and ProgramData folder; nofile=(soft, hard)
    starts it with that descriptor limit."""

    def __init__(self, env=None, args=("run",), wait=True, binary=None, nofile=None):
        self.dir = tempfile.mkdtemp(prefix="tw")
        self.emu_dir = os.path.join(self.dir, "v")
        self.data_dir = os.path.join(self.dir, "pd")
        os.mkdir(self.emu_dir)
        os.mkdir(self.data_dir)
        self.log_path = os.path.join(self.data_dir, "tidewell.log")
        child_env = service_env(self.emu_dir)
        child_env["ProgramData"] = self.data_dir
        child_env.update(env or {})
        command = [binary or os.environ["TW_BIN"], *args]
        if nofile is not None:
            command = ["prlimit", "--nofile=%d:%d" % nofile, "--", *command]
        self.proc = processes.start(command, env=child_env, cwd=self.dir,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if wait:
            try:
                self.wait_log(r"MSG: listening \(port 22222\)")
            except BaseException:
                processes.end(self.proc)
                shutil.rmtree(self.dir, ignore_errors=True)
                raise

    def close(self):
        """Stops the service; fails when the log holds a library's critical or error line."""
        stopped = self.proc.poll() is None
        try:
            if stopped:
                self.stop()
            err = b"" if self.proc.stderr.closed else self.standard_error()
            log = self.log()
        finally:
            processes.end(self.proc)
            shutil.rmtree(self.dir, ignore_errors=True)
        bad = re.findall(r"(?m)^.* (?:CRIT|ERROR): .*$", log + err.decode(errors="replace"))
        if stopped and self.proc.returncode != 0:
            bad.append(f"exit code {self.proc.returncode} after the stop")
        if bad or b"runtime error" in err or b"Sanitizer" in err:
            raise AssertionError("tidewell reported:\n" + "\n".join(bad) + err.decode(errors="replace"))

    def stop(self):
        """Stops the service as a stop control does (the test build quits its loop on SIGTERM)."""
        processes.stop(self.proc)

    def standard_error(self, timeout=10):
        """What the exited service wrote to its standard error."""
        try:
            return self.proc.communicate(timeout=timeout)[1]
        except subprocess.TimeoutExpired:
            raise AssertionError(f"tidewell's standard error is still open {timeout} s after its exit: "
                                 "a process it started holds it") from None

    def log(self):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def wait_log(self, pattern, timeout=20, count=1):
        deadline = time.monotonic() + timeout
        while True:
            text = self.log()
            found = re.findall(pattern, text)
            if len(found) >= count:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(f"log never showed {pattern!r}:\n{text}")
            if self.proc.poll() is not None:
                raise AssertionError(f"tidewell exited with {self.proc.returncode}:\n{text}")
            time.sleep(0.02)

    def close_line(self, conn_id, timeout=20):
        return self.wait_log(rf"MSG: conn {conn_id}: closed after \d+\.\d{{3}}s: ([^\n]*)", timeout)[0]

    def connect(self, timeout=20):
        os.environ["VSOCK_EMU_DIR"] = self.emu_dir  # the transport stand-in reads it on every connect
        s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
        s.settimeout(timeout)
        s.connect((2, PORT))
        return s

    def exchange(self, data, shut=False, timeout=20):
        """Connects, sends data, reads until the service closes; returns the Reply."""
        s = self.connect(timeout)
        try:
            s.sendall(data)
            if shut:
                s.shutdown(socket.SHUT_WR)
            return Reply(read_all(s))
        finally:
            s.close()

    def run(self, args, stdin=b"", **kw):
        """Runs one command the way a host does: hello, STARTUP, stdin, stdin end."""
        data = HELLO + startup(args, **kw) + stdin_frames(stdin)
        return self.exchange(data + frame(STDIN_END))


def service_env(emu_dir):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS") and not k.startswith("TW_")}
    env["VSOCK_EMU_DIR"] = emu_dir
    env["ASAN_OPTIONS"] = "detect_leaks=1:fast_unwind_on_malloc=0"
    env["LSAN_OPTIONS"] = "suppressions=" + os.path.join(os.path.dirname(__file__), "lsan.supp")
    return env


def preload_for(binary, library=None):
    """LD_PRELOAD for a program that needs a preloaded library (by default the transport stand-in):
    a sanitized build wants its sanitizer runtime first."""
    library = library or os.environ["LD_PRELOAD"]
    needed = subprocess.run(["ldd", binary], capture_output=True, text=True, timeout=60).stdout
    if "libasan" in needed:
        asan = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True,
                              text=True, timeout=60).stdout.strip()
        return f"{asan}:{library}"
    return library


def read_all(s):
    chunks = []
    while True:
        try:
            b = s.recv(1 << 20)
        except ConnectionResetError:
            break
        if not b:
            break
        chunks.append(b)
    return b"".join(chunks)


def conn_ids(log):
    return [int(x) for x in re.findall(r"conn (\d+): closed after", log)]


class ServiceTest(unittest.TestCase):
    """One service for the whole class; `env` shortens its periods."""

    env = {}

    @classmethod
    def setUpClass(cls):
        cls.svc = Service(cls.env)
        cls.addClassCleanup(cls.svc.close)
        cls.next_id = 1

    def take_id(self):
        """The number of the next connection (connections of a class run one after the other)."""
        n = type(self).next_id
        type(self).next_id += 1
        return n
