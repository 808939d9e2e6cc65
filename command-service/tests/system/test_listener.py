"""The listener: the peer check, the worker pool's queue, the heartbeat, and the log lines."""
import errno
import os
import re
import resource
import selectors
import socket
import subprocess
import sys
import time
import unittest

from twtest import (HELLO, LOG_STAMP, SERVICE_HELLO, STDIN_END, Reply, Service, ServiceTest, frame, read_all,
                    startup)


class Listener(ServiceTest):
    env = {"TW_TEST_HEARTBEAT_MS": "30"}

    def test_1_exact_log_lines(self):
        cid = self.take_id()
        data = HELLO + startup(["sh", "-c", "echo hi; exit 3"]) + frame(STDIN_END)
        reply = self.svc.exchange(data)
        self.assertEqual(reply.exit, ("exit", 3))
        self.svc.close_line(cid)
        log = self.svc.log()
        self.assertRegex(log, rf"(?m)^{LOG_STAMP} MSG: listening \(port 22222\)$")
        self.assertRegex(log, rf"(?m)^{LOG_STAMP} MSG: conn {cid}: exec argc=3 shell=0 pty=0 cmd=sh$")
        tx = len(reply.raw)
        self.assertEqual(tx, 7 + (5 + 3) + 9)
        self.assertRegex(log, rf"(?m)^{LOG_STAMP} MSG: conn {cid}: closed after \d+\.\d{{3}}s: exit 3, "
                              rf"rx={len(data)} tx={tx} stdin=0 dropped=0$")

    def test_2_peer_other_than_the_host_is_refused(self):
        client = ("import socket\n"
                  "s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)\n"
                  "s.settimeout(20)\n"
                  "s.connect((2, 22222))\n"
                  "print(len(s.recv(100)))\n")
        env = dict(os.environ, VSOCK_EMU_CID="3")
        out = subprocess.run([sys.executable, "-c", client], env=env, capture_output=True,
                             timeout=30)
        self.assertEqual(out.stdout.strip(), b"0", out.stderr)
        self.svc.wait_log(r"WARN: rejected connection from cid 3")
        # The host is still served; the refused peer took no connection number.
        cid = self.take_id()
        self.assertEqual(self.svc.run(["echo", "ok"]).stdout, b"ok\n")
        self.svc.close_line(cid)

    def test_3_idle_connection_reports_no_progress(self):
        cid = self.take_id()
        s = self.svc.connect()
        self.assertEqual(s.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        line = self.svc.wait_log(rf"WARN: conn {cid}: no progress: (rx=0 tx=7 [^\n]*)")[0]
        self.assertRegex(line, r"^rx=0 tx=7 stdin=0 dropped=0 stdin_q=0 out=0 in=0 read_paused=0 "
                               r"io_backoff=0 retries=0 stdin_draining=0 stdin_eof=0 stdin_dead=0 "
                               r"proc_exited=0 finishing=0 aborting=0 sock_cond=0x19 src=attached "
                               r"cond_now=0x4 pending=0 peek=-1 \(.+\)$")
        s.close()
        self.svc.wait_log(rf"conn {cid}: aborting: peer closed the connection")
        self.svc.close_line(cid)

    def test_4_ninth_and_tenth_connection_wait_for_a_worker(self):
        busy = []
        for _ in range(8):
            s = self.svc.connect()
            self.assertEqual(s.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
            busy.append(s)
            self.take_id()
        ninth = self.svc.connect()
        time.sleep(0.3)
        self.assertNotIn("thread pool saturated", self.svc.log())
        tenth = self.svc.connect()
        self.svc.wait_log(r"WARN: thread pool saturated: 1 connection\(s\) already waiting for a free "
                          r"worker")
        ninth.settimeout(0.2)
        self.assertRaises(socket.timeout, ninth.recv, 1)
        busy.pop(0).close()
        ninth.settimeout(20)
        self.assertEqual(ninth.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        busy.pop(0).close()
        tenth.settimeout(20)
        self.assertEqual(tenth.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        for s in busy + [ninth, tenth]:
            s.close()
        self.take_id()
        self.take_id()

    def test_5_a_line_break_in_a_command_cannot_forge_a_log_line(self):
        cid = self.take_id()
        forged = "/bin/true\n2099-01-01 00:00:00.000 MSG: forged line"
        reply = self.svc.exchange(HELLO + startup([forged]) + frame(STDIN_END))
        self.assertIsNone(reply.exit)  # there is no such program
        self.svc.close_line(cid)
        log = self.svc.log()
        self.assertRegex(log, rf"(?m)^{LOG_STAMP} MSG: conn {cid}: exec argc=1 shell=0 pty=0 "
                              r"cmd=/bin/true\\n2099-01-01 00:00:00\.000 MSG: forged line$")
        # GLib's spawn error names the program too: escaped there as well.
        self.assertRegex(log, r"(?m)^[^\n]* WARN: g_subprocess_launcher_spawnv: [^\n]*/bin/true\\n2099-")
        self.assertNotRegex(log, r"(?m)^2099-")


def limits(pid):
    """The soft and hard descriptor limits of a process."""
    with open(f"/proc/{pid}/limits") as f:
        soft, hard = re.search(r"(?m)^Max open files +(\d+) +(\d+)", f.read()).groups()
    return int(soft), int(hard)


def lowest_free_fd(pid):
    taken = {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}
    return min(set(range(len(taken) + 1)) - taken)


def log_times(log, pattern):
    """The times of day, in seconds, of the log lines that match pattern."""
    stamps = re.findall(rf"(?m)^\d{{4}}-\d\d-\d\d (\d\d):(\d\d):(\d\d\.\d{{3}}) {pattern}", log)
    return [int(h) * 3600 + int(m) * 60 + float(s) for h, m, s in stamps]


def wait_for_accept_wait(pid, timeout=20):
    """Waits until the service's accept thread waits in poll for a connection."""
    deadline = time.monotonic() + timeout
    while True:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/comm") as f:
                    if f.read().strip() != "tw-accept":
                        continue
                with open(f"/proc/{pid}/task/{task}/wchan") as f:
                    if "poll" in f.read():
                        return
            except OSError:  # a thread that ended meanwhile
                continue
        if time.monotonic() > deadline:
            raise AssertionError(f"the accept thread of {pid} did not wait for a connection")
        time.sleep(0.01)


class DescriptorPressure(unittest.TestCase):
    """Idle host connections held open against a service with few descriptors."""

    def start(self, nofile, env=None):
        svc = Service(env, nofile=nofile)
        self.addCleanup(svc.close)
        return svc

    def hold(self, svc, count):
        held = [svc.connect() for _ in range(count)]
        self.addCleanup(lambda: [s.close() for s in held])
        return held

    def test_accepting_goes_on_after_descriptors_ran_out(self):
        # The soft descriptor limit goes below every descriptor number the service could take while its
        # accept thread waits, the reserve descriptor's included, so that accepting the connection that
        # comes fails and the connection stays queued; then the limit is given back.
        svc = self.start((1024, 1024))
        wait_for_accept_wait(svc.proc.pid)
        resource.prlimit(svc.proc.pid, resource.RLIMIT_NOFILE, (3, 1024))
        waiting = self.hold(svc, 1)[0]
        svc.wait_log(r"WARN: accept: [^\n]*Too many open files", count=7)
        # Each failed accept is followed by a back-off of 100 ms, doubled after each failure up to 1 s.
        times = log_times(svc.log(), "WARN: accept: ")
        gaps = [b - a for a, b in zip(times, times[1:])]
        for gap, least in zip(gaps, (0.1, 0.2, 0.4, 0.8, 1.0, 1.0)):
            self.assertGreaterEqual(gap, least - 0.002, gaps)
        resource.prlimit(svc.proc.pid, resource.RLIMIT_NOFILE, (1024, 1024))
        # The waiting connection is taken, and the service goes on accepting.
        self.assertEqual(waiting.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        waiting.close()
        reply = svc.run(["echo", "accepting"])
        self.assertEqual((reply.stdout, reply.exit), (b"accepting\n", ("exit", 0)))

    def test_waiting_connections_past_the_limit_are_closed_at_once(self):
        svc = self.start(None, {"TW_TEST_MAX_WAITING": "2"})
        # One after the other: a connection that a worker has not yet taken counts as waiting.
        busy = []
        for _ in range(8):
            busy += self.hold(svc, 1)
            self.assertEqual(busy[-1].recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        waiting = self.hold(svc, 2)
        svc.wait_log(r"WARN: thread pool saturated: 1 connection\(s\) already waiting")
        extra = self.hold(svc, 1)[0]
        extra.settimeout(5)
        self.assertEqual(read_all(extra), b"")
        svc.wait_log(r"WARN: rejected connection: 2 connection\(s\) already waiting for a free worker "
                     r"\(limit 2\)")
        # The waiting ones are served as workers come free.
        for s in busy:
            s.close()
        for s in waiting:
            self.assertEqual(s.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)

    def test_a_connection_is_refused_cleanly_when_descriptors_run_out(self):
        # The soft limit drops to the lowest free descriptor number while the accept thread waits: only
        # the reserve descriptor, closed for the moment, lets a connection be accepted, and it is closed
        # at once instead of being left waiting.
        svc = self.start((1024, 1024))
        wait_for_accept_wait(svc.proc.pid)
        resource.prlimit(svc.proc.pid, resource.RLIMIT_NOFILE, (lowest_free_fd(svc.proc.pid), 1024))
        for _ in range(2):
            self.assertEqual(read_all(self.hold(svc, 1)[0]), b"")
        svc.wait_log(r"WARN: accept: [^\n]*Too many open files", count=2)
        resource.prlimit(svc.proc.pid, resource.RLIMIT_NOFILE, (1024, 1024))
        reply = svc.run(["echo", "accepting"])
        self.assertEqual((reply.stdout, reply.exit), (b"accepting\n", ("exit", 0)))

    def test_many_idle_connections_under_a_descriptor_limit(self):
        # The soft limit is raised to the hard one; commands get the limit the service started with.
        # Connections past what the limit leaves room for wait in the listener's backlog and are served
        # in turn as earlier ones end.
        for soft, hard in ((64, 64), (64, 4096)):
            with self.subTest(soft=soft, hard=hard):
                svc = Service(nofile=(soft, hard))
                try:
                    self.assertEqual(limits(svc.proc.pid), (hard, hard))
                    self.assertEqual(svc.run(["sh", "-c", "ulimit -Sn"]).stdout, b"%d\n" % soft)
                    held = [svc.connect() for _ in range(80)]
                    for s in held:
                        self.assertEqual(s.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
                        s.close()
                    svc.wait_log(r"conn \d+: closed after", count=1 + 80)
                    self.assertEqual(svc.run(["echo", "ok"]).stdout, b"ok\n")
                    self.assertNotRegex(svc.log(), "accept:|rejected|Too many open files")
                finally:
                    svc.close()

    def test_flood_of_commands_under_a_descriptor_limit_of_48(self):
        # A hostile host: 200 connections, each with a short command, as fast as it can against a service
        # whose descriptor limit is 48 (room for three connections at their worst). The service lives,
        # every connection runs its command or is refused cleanly (by a full backlog, or closed without
        # a byte), no descriptor ever runs out, and a command afterwards runs.
        svc = self.start((48, 48))
        os.environ["VSOCK_EMU_DIR"] = svc.emu_dir
        request = HELLO + startup(["echo", "ran"]) + frame(STDIN_END)
        replies = {}
        with selectors.DefaultSelector() as sel:
            refused = 0
            for _ in range(200):
                s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
                self.addCleanup(s.close)
                s.settimeout(20)
                try:
                    s.connect((2, 22222))
                except OSError as e:  # the backlog is full
                    self.assertIn(e.errno, (errno.EAGAIN, errno.ECONNREFUSED), e)
                    refused += 1
                    continue
                s.sendall(request)
                sel.register(s, selectors.EVENT_READ)
                replies[s] = b""
            # Each reply is read as it comes, and its connection closed at its end, which frees its room.
            while sel.get_map():
                ready = sel.select(timeout=20)
                self.assertTrue(ready, "a connection was left waiting")
                for key, _ in ready:
                    try:
                        data = key.fileobj.recv(65536)
                    except ConnectionResetError:
                        data = b""
                    replies[key.fileobj] += data
                    if not data:
                        sel.unregister(key.fileobj)
                        key.fileobj.close()
        ran = 0
        for raw in replies.values():
            if raw == b"":
                refused += 1
            else:
                reply = Reply(raw)
                self.assertEqual((reply.stdout, reply.exit), (b"ran\n", ("exit", 0)), raw)
                ran += 1
        self.assertEqual(ran + refused, 200)
        self.assertGreater(ran, 0)
        self.assertNotIn("Too many open files", svc.log())
        self.assertEqual(svc.run(["echo", "after"]).stdout, b"after\n")

    def test_a_limit_without_room_for_one_connection_fails_the_start(self):
        svc = Service(nofile=(16, 16), wait=False)
        self.addCleanup(svc.close)
        svc.proc.communicate(timeout=20)
        self.assertEqual(svc.proc.returncode, 1)
        self.assertRegex(svc.log(), r"(?m)^[^\n]* WARN: descriptor limit 16 leaves no room for a connection "
                                    r"\(\d+ needed\)$")
        self.assertNotIn("listening", svc.log())
