"""tw-host against a scripted fake service, over the vsock transport stand-in.

CTest sets TW_HOST (the program) and LD_PRELOAD (the stand-in) for this process and its children.
"""
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import unittest

from fake_service import (STDERR, STDIN, STDOUT, FakeService, begin, exit_frame, frame, read_frame,
                          read_stdin, recv_exact, signal_frame, wait_close)

PORT = 22222
TW_HOST = os.environ["TW_HOST"]


class HostTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="th")
        self.addCleanup(shutil.rmtree, self.dir, True)
        os.environ["VSOCK_EMU_DIR"] = self.dir
        os.environ.pop("VSOCK_EMU_NO_PROVIDER", None)

    def run_host(self, serve, args=("--", "prog"), stdin=b"", env=None):
        """Runs tw-host against a fake service; returns (process result, what serve returned)."""
        service = FakeService(PORT, serve) if serve else None
        result = subprocess.run([TW_HOST, "--cid", "3", "--port", str(PORT), *args], input=stdin,
                                capture_output=True, timeout=120, env=env)
        return result, service.finish() if service else None


def serve_exit(status_frame, stdout=b"", stderr=b""):
    def serve(conn):
        startup = begin(conn)
        conn.sendall((frame(STDOUT, stdout) if stdout else b"") + (frame(STDERR, stderr) if stderr else b""))
        data, _ = read_stdin(conn)
        conn.sendall(status_frame)
        return startup, data, wait_close(conn)
    return serve


class Startup(HostTest):
    def test_startup_table(self):
        cases = [
            # tw-host arguments, expected (flags, env, argv)
            (["--", "prog", "a b", ""], (0, [], [b"prog", b"a b", b""])),
            (["prog", "-l", "--shell"], (0, [], [b"prog", b"-l", b"--shell"])),
            (["--shell", "-e", "A=1", "--env", "B=x=y", "-e", "A=", "dir", "/w"],
             (1, [(b"A", b"1"), (b"B", b"x=y"), (b"A", b"")], [b"dir", b"/w"])),
            ([], (0, [], [])),  # the interactive interpreter
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result, (startup, _, closed) = self.run_host(serve_exit(exit_frame(0)), args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(startup, expected)
                self.assertTrue(closed, "tw-host must close the connection after the exit report")

    def test_usage_errors(self):
        cases = [
            ([], "--cid is required"),
            (["--cid", "x"], "invalid context identifier: x"),
            (["--cid", "3", "--port", "4294967296"], "invalid port"),
            (["--cid", "3", "-e", "NOVALUE"], "environment entry must be NAME=VALUE"),
            (["--cid", "3", "-e", "=v"], "environment entry must be NAME=VALUE"),
            (["--cid", "3", "--bogus"], "unknown option"),
            (["--cid", "3", *["x" * 60000] * 5], "exceed the 262144 byte limit"),
            (["--cid", "3", "-e", "A=" + "v" * 70000], "longer than 65535 bytes"),
        ]
        for args, text in cases:
            with self.subTest(args=[a[:20] for a in args]):
                result = subprocess.run([TW_HOST, *args], capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 64)
                self.assertIn(text, result.stderr)
        help_text = subprocess.run([TW_HOST, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("Exit status", help_text.stdout)


class ExitStatus(HostTest):
    def test_status_table(self):
        cases = [
            (exit_frame(0), 0, ""),
            (exit_frame(3), 3, ""),
            (exit_frame(255), 255, ""),
            (exit_frame(256), 255, "exit status 256 (0x00000100) does not fit"),
            (exit_frame(-1073741819), 255, "exit status -1073741819 (0xC0000005) does not fit"),
            (signal_frame("INT"), 130, ""),
            (signal_frame("SEGV"), 139, ""),
            (signal_frame("TERM"), 143, ""),
            (signal_frame("ABRT"), 150, ""),
            (signal_frame("HUP"), 76, "unknown signal \"HUP\""),
            (frame(7, b"\0\0\0"), 76, "exit frame of 3 bytes"),
            (frame(8, b"\x09\x00INT"), 76, "malformed signal frame"),
        ]
        for status_frame, code, text in cases:
            with self.subTest(frame=status_frame):
                result, _ = self.run_host(serve_exit(status_frame))
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(text.encode(), result.stderr)


class Streams(HostTest):
    def test_output_frames_reach_both_streams(self):
        def serve(conn):
            begin(conn)
            conn.sendall(frame(STDOUT, b"one ") + frame(STDERR, b"err1 ") + frame(0x63, b"skipped")
                         + frame(STDOUT, b"two") + frame(STDERR, b"err2"))
            read_stdin(conn)
            conn.sendall(exit_frame(0) + frame(STDOUT, b"after the exit report"))
        result, _ = self.run_host(serve)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"one two", b"err1 err2"))

    def test_standard_input_in_frames_then_its_end(self):
        data = os.urandom(1000000)
        for stdin in (b"", data):
            with self.subTest(size=len(stdin)):
                result, (_, received, _) = self.run_host(serve_exit(exit_frame(0)), stdin=stdin)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(received, stdin)

    def test_closed_standard_streams(self):
        # A closed standard input is an empty one; a closed standard output is a write error.
        closed_stdin = ["sh", "-c", 'exec "$0" "$@" <&-', TW_HOST, "--cid", "3", "--", "prog"]
        service = FakeService(PORT, serve_exit(exit_frame(0)))
        result = subprocess.run(closed_stdin, capture_output=True, timeout=120)
        _, received, _ = service.finish()
        self.assertEqual((result.returncode, received), (0, b""), result.stderr)

        closed_stdout = ["sh", "-c", 'exec "$0" "$@" >&-', TW_HOST, "--cid", "3", "--", "prog"]
        def serve(conn):
            begin(conn)
            conn.sendall(frame(STDOUT, b"lost"))
        service = FakeService(PORT, serve)
        result = subprocess.run(closed_stdout, stderr=subprocess.PIPE, timeout=120)
        service.finish()
        self.assertEqual(result.returncode, 74)
        self.assertIn(b"cannot write the command's standard output", result.stderr)

    def test_stdin_frames_at_most_65536_bytes(self):
        def serve(conn):
            begin(conn)
            _, sizes = read_stdin(conn)
            conn.sendall(exit_frame(0))
            return sizes
        result, sizes = self.run_host(serve, stdin=os.urandom(300000))
        self.assertEqual(result.returncode, 0)
        self.assertLessEqual(max(sizes), 65536)
        self.assertNotIn(0, sizes)

    def test_large_output_while_large_input(self):
        # The service writes all its output before it reads any input: a client that blocked on
        # sending its input while not reading would never finish.
        size = 8 << 20
        output = os.urandom(size)

        def serve(conn):
            begin(conn)
            for i in range(0, size, 65536):
                conn.sendall(frame(STDOUT, output[i:i + 65536]))
            data, _ = read_stdin(conn)
            conn.sendall(exit_frame(0))
            return data
        stdin = os.urandom(size)
        result, received = self.run_host(serve, stdin=stdin)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(received, stdin)
        self.assertEqual(result.stdout, output)


class Failures(HostTest):
    def test_connection_failures(self):
        def close_at_once(conn):
            pass

        def close_without_exit(conn):
            begin(conn)
            conn.sendall(frame(STDOUT, b"partial output"))

        def hello(data):
            def serve(conn):
                conn.sendall(data)
                conn.shutdown(socket.SHUT_WR)
                return conn.recv(1)  # tw-host sends nothing before a good hello
            return serve

        def oversized(conn):
            begin(conn)
            conn.sendall(struct.pack("<BI", STDOUT, 262145))

        cases = [
            # serve, exit code, stdout, text on stderr
            (None, 69, b"", "cannot connect to cid 3 port 22222: Connection refused"),
            (close_at_once, 74, b"", "closed the connection before its hello"),
            (hello(b"TWP2\x01\x00\x00"), 76, b"", "hello is not valid (received 54 57 50 32 01 00 00)"),
            (hello(b"TWP1\x02\x00\x00"), 76, b"", "hello is not valid (received 54 57 50 31 02 00 00)"),
            (hello(b"TWP1"), 76, b"", "hello is not valid (received 54 57 50 31)"),
            (close_without_exit, 74, b"partial output", "closed without the command's exit status"),
            (oversized, 76, b"", "frame of type 0x03 with 262145 bytes (at most 262144)"),
        ]
        for serve, code, stdout, text in cases:
            with self.subTest(text=text):
                result, sent = self.run_host(serve)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, stdout)
                self.assertIn(text.encode(), result.stderr)
                if serve is not None and serve.__name__ == "serve":
                    self.assertEqual(sent, b"")

    def test_no_vsock_provider(self):
        env = dict(os.environ, VSOCK_EMU_NO_PROVIDER="1")
        result, _ = self.run_host(None, env=env)
        self.assertEqual(result.returncode, 69)
        self.assertIn(b"vsock is not available on this machine", result.stderr)


if __name__ == "__main__":
    unittest.main()
