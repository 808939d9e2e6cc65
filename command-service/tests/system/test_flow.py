"""Flow control between the host and a child that stops reading, the stall sweep and the
heartbeat, the flush deadline, and the abort of a running command's whole process tree."""
import errno
import hashlib
import os
import re
import signal
import socket
import time
import unittest

from twtest import (HELLO, STDIN, STDIN_END, Reply, Service, ServiceTest, frame, preload_for,
                    read_all, recv_some, startup, stdin_frames)

LIMIT = 262144


def live(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:  # gone, also while it was being read
        return False


def wait_until(predicate, what, timeout=20):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"never happened: {what}")
        time.sleep(0.02)


def open_fifo_for_writing(path, timeout=20):
    """Opens a FIFO for writing once its reader has opened it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as e:
            if e.errno != errno.ENXIO or time.monotonic() > deadline:
                raise
        time.sleep(0.02)


class Flow(ServiceTest):
    env = {"TW_TEST_SWEEP_MS": "150", "TW_TEST_HEARTBEAT_MS": "40", "TW_TEST_FLUSH_MS": "300"}

    def test_child_that_stops_reading_stdin(self):
        cid = self.take_id()
        gate = os.path.join(self.svc.dir, "gate")
        os.mkfifo(gate)
        data = os.urandom(4 << 20)
        s = self.svc.connect()
        s.sendall(HELLO + startup(["sh", "-c", f'read go < "{gate}"; sha256sum']))
        s.setblocking(False)
        frames = stdin_frames(data, 60000)
        # The host keeps sending until the service reports that it has paused reading from the socket: a
        # socket that takes nothing for a while only means that the service is slow to read, on a loaded
        # machine perhaps for seconds, and a host that stopped then would leave it below the limit.
        paused = (rf"WARN: conn {cid}: no progress for \d+ s with work queued: loop=running stdin_q=(\d+) "
                  r"read_paused=1 ")
        deadline = time.monotonic() + 20
        sent = 0
        while not re.search(paused, self.svc.log()):
            # Reading from the socket pauses well before the 4 MiB are taken.
            self.assertLess(sent, len(frames), "the service took every byte without pausing")
            self.assertLess(time.monotonic(), deadline, f"log never showed {paused!r}:\n{self.svc.log()}")
            try:
                sent += s.send(frames[sent:sent + 65536])
            except BlockingIOError:
                time.sleep(0.01)
        line = re.search(paused, self.svc.log()).group(1)
        self.assertGreater(int(line), LIMIT)
        self.assertLessEqual(int(line), LIMIT + 65536 + 60005)
        self.svc.wait_log(rf"WARN: conn {cid}: no progress: rx=\d+ [^\n]*read_paused=1")
        # The child reads again: every byte arrives.
        g = open_fifo_for_writing(gate)
        os.write(g, b"go\n")
        os.close(g)
        s.setblocking(True)
        s.settimeout(30)
        s.sendall(frames[sent:])
        self.svc.wait_log(rf"MSG: conn {cid}: progress resumed after \d+ s")
        s.sendall(frame(STDIN_END))
        reply = Reply(read_all(s))
        s.close()
        self.assertEqual(reply.stdout.split()[0].decode(), hashlib.sha256(data).hexdigest())
        self.assertRegex(self.svc.close_line(cid), rf"^exit 0, rx=\d+ tx=\d+ stdin={len(data)} dropped=0$")

    def test_host_that_stops_reading_output(self):
        cid = self.take_id()
        s = self.svc.connect()
        s.sendall(HELLO + startup(["seq", "1", "3000000"]) + frame(STDIN_END))
        # The sweep may find no progress while the service is still taking the child's output, before it
        # pauses reading it: the first report need not show the pause, a later one must.
        out = self.svc.wait_log(
            rf"WARN: conn {cid}: no progress for \d+ s with work queued: [^\n]* out=(\d+) "
            r"out_paused=1 err_paused=0 ")[0]
        self.assertGreater(int(out), LIMIT)
        self.assertLessEqual(int(out), LIMIT + 5 + 65536)
        reply = Reply(read_all(s))
        s.close()
        self.assertEqual(reply.stdout, b"".join(b"%d\n" % i for i in range(1, 3000001)))
        self.assertEqual(reply.exit, ("exit", 0))

    def test_host_that_keeps_the_connection_open_after_the_exit_frame(self):
        cid = self.take_id()
        s = self.svc.connect()
        s.sendall(HELLO + startup(["echo", "x"]) + frame(STDIN_END))
        reply = Reply(read_all(s))  # the service shuts down its sending side after the exit frame
        self.assertEqual(reply.exit, ("exit", 0))
        self.svc.wait_log(r"WARN: flush timed out; output may be truncated")
        self.assertTrue(self.svc.close_line(cid).startswith("exit 0, "))
        s.close()

    def test_abort_ends_the_whole_process_tree(self):
        cid = self.take_id()
        s = self.svc.connect()
        s.sendall(HELLO + startup(["sh", "-c", "sleep 300 & a=$!; sleep 300 & echo $$ $a $!; wait"])
                  + frame(STDIN, b"queued"))
        buf = b""
        while buf.count(b"\n") < 1 or len(buf) < 7 + 5:
            buf += recv_some(s)
        pids = [int(p) for p in Reply(buf).stdout.split()]
        self.assertTrue(all(live(p) for p in pids))
        s.close()  # the host goes away: "peer closed the connection"
        self.svc.wait_log(rf"WARN: conn {cid}: aborting: peer closed the connection")
        self.svc.wait_log(rf"WARN: conn {cid}: abort state: [^\n]*aborting=0")
        status = self.svc.close_line(cid)
        self.assertRegex(status, r"^exit 0 \(aborted\), ")
        wait_until(lambda: not any(live(p) for p in pids), "the command's processes ended", timeout=5)
        self.assertNotIn(f"conn {cid}: abort timed out", self.svc.log())


class TransientErrors(unittest.TestCase):
    def test_forty_failed_receives_are_retried_the_41st_aborts(self):
        for failures, aborts in ((40, False), (41, True)):
            with self.subTest(failures=failures):
                svc = Service({"LD_PRELOAD": preload_for(os.environ["TW_BIN"], os.environ["TW_RECV_FAULT"]),
                               "TW_FAULT_RECV_FAILURES": str(failures), "TW_TEST_BACKOFF_MS": "2"})
                try:
                    reply = svc.run(["echo", "through"])
                    svc.wait_log(r"WARN: conn 1: socket recv failed: [^;\n]+; retry 40/40 in 2 ms")
                    if aborts:
                        self.assertEqual(reply.raw, b"TWP1\x01\x00\x00")
                        svc.wait_log(r"WARN: conn 1: aborting: socket recv failed: ")
                        self.assertTrue(svc.close_line(1).startswith("no command ran, "))
                    else:
                        self.assertEqual((reply.stdout, reply.exit), (b"through\n", ("exit", 0)))
                        self.assertNotIn("retry 41/40", svc.log())
                        self.assertNotIn("aborting", svc.log())
                finally:
                    svc.close()


# A command that leaves at once, and a process it started outside its job (a session of its own) that
# keeps the command's standard output open. Each such pipe keeps a thread of GLib's task pool blocked in
# a read, and only standard output is held, so that the eight of the test stay within the pool's 10
# threads: beyond them further reads wait for GLib to add threads, which can stall a loaded machine.
ESCAPED = ["sh", "-c", "setsid sh -c 'echo $$; exec sleep 300' 2>/dev/null &"]


class WindowsPipes(unittest.TestCase):
    """The command's pipes as on Windows: a pipe read or write blocks a thread of the process layer
    until the pipe ends, and cancelling it does not interrupt it."""

    def start(self, env):
        svc = Service({"TW_TEST_BLOCKING_PIPES": "1", "TW_TEST_ABORT_MS": "100", **env})
        self.addCleanup(svc.close)
        return svc

    def escaped(self, svc):
        """Runs ESCAPED on a new connection; returns the socket and the pid of the escaped process."""
        s = svc.connect()
        s.sendall(HELLO + startup(ESCAPED))
        buf = b""
        while not Reply(buf).stdout.endswith(b"\n"):
            buf += recv_some(s)
        pid = int(Reply(buf).stdout)
        self.addCleanup(kill, pid)
        return s, pid

    def test_connection_with_a_pipe_held_outside_the_job_frees_its_worker(self):
        svc = self.start({})
        pids = []
        for cid in range(1, 9):
            s, pid = self.escaped(svc)
            pids.append(pid)
            s.close()
            svc.wait_log(rf"WARN: conn {cid}: abort timed out waiting for child output EOF")
            svc.close_line(cid)
        # All eight workers are free again while the reads they started still wait.
        reply = svc.exchange(HELLO + startup(["echo", "free"]) + frame(STDIN_END), timeout=10)
        self.assertEqual((reply.stdout, reply.exit), (b"free\n", ("exit", 0)))
        # Half of the waiting reads end now, the others only after the service has stopped.
        for pid in pids[:4]:
            kill(pid)
        started = time.monotonic()
        svc.stop()
        self.assertLess(time.monotonic() - started, 10)
        self.assertTrue(all(live(p) for p in pids[4:]))

    def test_nothing_happens_on_a_connection_after_its_close_line(self):
        # The first receive of a frame of type 238 fails: a back-off of 1 s starts, and the abort
        # deadline ends the connection before it is over.
        svc = self.start({"LD_PRELOAD": preload_for(os.environ["TW_BIN"], os.environ["TW_RECV_FAULT"]),
                          "TW_FAULT_RECV_FAILURES": "1", "TW_FAULT_RECV_MARK": "238",
                          "TW_TEST_BACKOFF_MS": "1000"})
        s, _ = self.escaped(svc)
        s.sendall(frame(238))
        svc.wait_log(r"WARN: conn 1: socket recv failed: [^;\n]+; retry 1/40 in 1000 ms")
        s.close()
        svc.wait_log(r"WARN: conn 1: aborting: transport hangup \(HUP\)")
        svc.close_line(1)
        time.sleep(1.5)  # past the back-off
        log = svc.log()
        after = log[log.index("conn 1: closed after"):].split("\n", 1)[1]
        self.assertNotIn("conn 1:", after, log)


def kill(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
