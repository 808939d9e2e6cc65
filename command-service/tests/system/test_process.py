"""The command's process: how it is started, its output, its environment and its exit report."""
import hashlib
import os
import re

from twtest import STDOUT, STDERR, ServiceTest


class Process(ServiceTest):
    def test_output_in_order_in_bounded_frames(self):
        self.take_id()
        reply = self.svc.run(["seq", "1", "20000"])
        expected = b"".join(b"%d\n" % i for i in range(1, 20001))
        self.assertGreater(len(expected), 100000)
        self.assertEqual(reply.stdout, expected)
        sizes = [len(p) for t, p in reply.frames if t == STDOUT]
        self.assertTrue(all(0 < n <= 65536 for n in sizes), sizes)
        self.assertEqual(reply.exit, ("exit", 0))

    def test_stdout_and_stderr_both_relayed(self):
        self.take_id()
        reply = self.svc.run(["sh", "-c", "echo out; echo err >&2; echo out2"])
        self.assertEqual(reply.stdout, b"out\nout2\n")
        self.assertEqual(reply.stderr, b"err\n")
        self.assertEqual({t for t, _ in reply.frames}, {STDOUT, STDERR, 7})

    def test_exit_reports(self):
        cases = [
            ("exit 0", ("exit", 0), "exit 0"),
            ("exit 3", ("exit", 3), "exit 3"),
            ("exit 255", ("exit", 255), "exit 255"),
            ("kill -SEGV $$", ("signal", "SEGV"), "killed by signal 11"),
            ("kill -TERM $$", ("signal", "TERM"), "killed by signal 15"),
            ("kill -KILL $$", ("exit", 128 + 9), "killed by signal 9"),
        ]
        for script, report, status in cases:
            with self.subTest(script):
                cid = self.take_id()
                reply = self.svc.run(["sh", "-c", script])
                self.assertEqual(reply.exit, report)
                self.assertTrue(self.svc.close_line(cid).startswith(status + ", "))

    def test_commands_that_cannot_start(self):
        cases = [
            (["/no/such/program"], r"WARN: g_subprocess_launcher_spawnv: .*No such file"),
            ([""], None),
        ]
        for args, warning in cases:
            with self.subTest(args):
                cid = self.take_id()
                reply = self.svc.run(args, stdin=b"data")
                self.assertEqual(reply.frames, [])
                if warning:
                    self.svc.wait_log(warning)
                self.svc.wait_log(rf"conn {cid}: aborting: cannot start the command")
                self.assertTrue(self.svc.close_line(cid).startswith("no command ran, "))
        # The service goes on serving.
        self.take_id()
        self.assertEqual(self.svc.run(["echo", "still here"]).stdout, b"still here\n")

    def test_environment_entries(self):
        self.take_id()
        reply = self.svc.run(
            ["sh", "-c", 'printf "%s|%s|%s|%s" "$A" "$B" "$HOME" "${Z-unset}"'],
            env=[("A", "1"), ("B=C", "2"), ("A", "3"), ("HOME", "/replaced"), ("Z", "")])
        self.assertEqual(reply.stdout, b"3|C=2|/replaced|")

    def test_shell_flag_quotes_each_word(self):
        self.take_id()
        reply = self.svc.run(["echo", "a  b", "$HOME", "it's"], shell=True)
        self.assertEqual(reply.stdout, b"a  b $HOME it's\n")

    def test_stdin_end_with_and_without_queued_bytes(self):
        self.take_id()
        data = bytes(range(256)) * 4096  # 1 MiB, far above the queue limit
        reply = self.svc.run(["sha256sum"], stdin=data)
        self.assertEqual(reply.stdout.split()[0].decode(), hashlib.sha256(data).hexdigest())
        self.take_id()
        reply = self.svc.run(["cat"])
        self.assertEqual(reply.stdout, b"")
        self.assertEqual(reply.exit, ("exit", 0))

    def test_child_that_exits_with_stdin_queued(self):
        cid = self.take_id()
        data = os.urandom(2 << 20)
        reply = self.svc.run(["head", "-c", "10"], stdin=data)
        self.assertEqual((reply.stdout, reply.exit), (data[:10], ("exit", 0)))
        written, queued = map(int, self.svc.wait_log(
            rf"WARN: conn {cid}: child stdin write failed (\d+) byte\(s\) in: [^;]+; dropping (\d+) "
            r"queued byte\(s\) and closing the child's stdin")[0])
        status = self.svc.close_line(cid)
        stdin, dropped = map(int, re.search(r"stdin=(\d+) dropped=(\d+)$", status).groups())
        self.assertEqual(stdin, written)
        self.assertGreater(queued, 0)
        # Later stdin data is counted too; what the host sent after the service finished is never read.
        self.assertGreaterEqual(dropped, queued)
        self.assertLessEqual(stdin + dropped, len(data))
