"""Program entry: the command line, the log file and its filter, and a missing vsock provider."""
import os
import re
import socket
import subprocess
import tempfile
import time
import unittest

from test_processes import read_line
from twtest import (HELLO, LOG_STAMP, SERVICE_HELLO, STDIN_END, Reply, Service, frame, preload_for, read_all,
                    service_env, start_sleeper, startup, stdin_frames)
from test_flow import live, open_fifo_for_writing, wait_until


class Program(unittest.TestCase):
    def start(self, args, env=None, wait=True):
        svc = Service(env, args=args, wait=wait)
        self.addCleanup(svc.close)
        return svc

    def test_version(self):
        for args in (["--version"], ["--version", "run", "x"]):
            with self.subTest(args):
                svc = self.start(args, wait=False)
                out, err = svc.proc.communicate(timeout=20)
                self.assertEqual((svc.proc.returncode, out), (0, b"tidewell 1.0.6\n"))
                self.assertTrue(os.path.exists(svc.log_path))  # opened on every road

    def test_roads_that_run_the_listener(self):
        # "run", and the console fallback of the service start: no argument, or an unknown one.
        for args in (["run"], [], ["Run"], ["whatever"]):
            with self.subTest(args):
                self.start(args)

    def test_service_verbs_without_a_service_manager(self):
        for verb in ("install", "install-run", "uninstall"):
            with self.subTest(verb):
                svc = self.start([verb], wait=False)
                svc.proc.communicate(timeout=20)
                self.assertEqual(svc.proc.returncode, 1)

    def test_log_in_the_current_folder_without_programdata(self):
        # Without ProgramData the log is in the current folder.
        with tempfile.TemporaryDirectory(prefix="tw") as cwd:
            env = service_env(os.path.join(cwd, "none"))
            env.pop("ProgramData", None)
            p = subprocess.run([os.environ["TW_BIN"], "--version"], env=env, cwd=cwd,
                               capture_output=True, timeout=20)
            self.assertEqual(p.returncode, 0)
            self.assertTrue(os.path.exists(os.path.join(cwd, "tidewell.log")))

    def test_unwritable_log_folder_logs_to_stderr(self):
        svc = self.start(["run"], env={"ProgramData": "/proc/no-such-folder"}, wait=False)
        first = read_line(svc.proc.stderr).decode()
        self.assertRegex(first, rf"^{LOG_STAMP} MSG: listening \(port 22222\)$")

    def test_no_vsock_provider(self):
        svc = self.start(["run"], env={"VSOCK_EMU_NO_PROVIDER": "1"}, wait=False)
        svc.proc.communicate(timeout=20)
        self.assertEqual(svc.proc.returncode, 1)
        self.assertRegex(svc.log(), rf"(?m)^{LOG_STAMP} WARN: socket: Address family not supported "
                                    r"by protocol$")

    def test_stop_while_a_command_runs(self):
        svc = self.start(["run"])
        s = svc.connect()
        buf, pids = start_sleeper(s)
        idle = svc.connect()
        self.assertEqual(idle.recv(7, socket.MSG_WAITALL), b"TWP1\x01\x00\x00")
        svc.stop()
        self.assertEqual(svc.proc.returncode, 0)
        self.assertEqual(Reply(buf + read_all(s)).exit, None)  # no exit frame
        self.assertEqual(read_all(idle), b"")
        self.assertEqual(svc.close_line(1)[:len("child still running, ")], "child still running, ")
        self.assertTrue(svc.close_line(2).startswith("no command ran, "))
        wait_until(lambda: not any(live(p) for p in pids), "the command's processes ended")

    def test_stop_while_connections_wait_for_a_worker(self):
        # Eight commands keep the workers busy while forty connections wait, each with its command sent;
        # none of the forty is served once the stop has begun.
        svc = self.start(["run"])
        marks = os.path.join(svc.dir, "marks")
        os.mkdir(marks)
        busy = []
        for _ in range(8):
            busy.append(svc.connect())
            busy[-1].sendall(HELLO + startup(["sleep", "300"]))
            self.assertEqual(busy[-1].recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        svc.wait_log(r"MSG: conn \d+: exec ", count=8)
        waiting = [svc.connect() for _ in range(40)]
        for i, s in enumerate(waiting):
            s.sendall(HELLO + startup(["touch", os.path.join(marks, str(i))]) + frame(STDIN_END))
        svc.wait_log(r"WARN: thread pool saturated: 39 connection\(s\) already waiting")
        svc.stop()
        self.assertEqual(svc.proc.returncode, 0)
        self.assertEqual([read_all(s) for s in waiting], [b""] * 40)
        self.assertEqual(len(re.findall(r"MSG: conn \d+: exec ", svc.log())), 8)
        self.assertEqual(os.listdir(marks), [])

    def test_end_with_a_stdin_write_in_flight_and_back_pressure_on(self):
        # The command's pipes block as on Windows, and its standard input is read only by a process
        # outside its job once a gate opens. The connection ends, by the host going away or by the stop,
        # with a stdin write in flight and reading paused; the write completes after the end, and nothing
        # reaches the released record.
        script = ('setsid sh -c \'read go < "$0"; exec wc -c > "$1"\' "$0" "$1" > /dev/null 2>&1 & '
                  'exec sleep 300')
        for end in ("host", "stop"):
            with self.subTest(end=end):
                svc = self.start(["run"], env={"TW_TEST_BLOCKING_PIPES": "1", "TW_TEST_HEARTBEAT_MS": "20",
                                               "TW_TEST_ABORT_MS": "100"})
                gate, count = os.path.join(svc.dir, "gate"), os.path.join(svc.dir, "count")
                os.mkfifo(gate)
                s = svc.connect()
                s.sendall(HELLO + startup(["sh", "-c", script, gate, count]))
                s.setblocking(False)
                data = stdin_frames(b"x" * (4 << 20), 60000)
                sent = 0
                while not re.search(r"WARN: conn 1: no progress: [^\n]*read_paused=1 [^\n]*stdin_draining=1 ",
                                    svc.log()):
                    try:
                        sent += s.send(data[sent:sent + 65536])
                    except BlockingIOError:
                        time.sleep(0.01)
                    self.assertLess(sent, len(data), "reading never paused")
                if end == "host":
                    s.close()
                    svc.close_line(1)
                    open_fifo_and_write(gate, b"go\n")
                    wait_until(lambda: os.path.exists(count) and os.path.getsize(count) > 0,
                               "the write in flight completed and the stdin pipe closed")
                    self.assertEqual(svc.run(["echo", "after"]).stdout, b"after\n")
                    log = svc.log()
                    after = log[log.index("conn 1: closed after"):].split("\n", 1)[1]
                    self.assertNotIn("conn 1:", after, log)
                else:
                    open_fifo_and_write(gate, b"go\n")
                    svc.stop()
                    self.assertEqual(svc.proc.returncode, 0)
                    s.close()

    def test_program_with_the_transport_stand_in_preloaded(self):
        program = os.environ["TW_PROGRAM"]
        svc = Service({"LD_PRELOAD": preload_for(program)}, binary=program)
        try:
            reply = svc.run(["sh", "-c", "echo preloaded; exit 4"])
            self.assertEqual((reply.stdout, reply.exit), (b"preloaded\n", ("exit", 4)))
        finally:
            svc.proc.kill()  # the program has no stop in the console
            svc.proc.wait(timeout=20)
            svc.close()


def open_fifo_and_write(path, data):
    fd = open_fifo_for_writing(path)
    os.write(fd, data)
    os.close(fd)
