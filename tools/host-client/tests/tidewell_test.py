"""tw-host against a real tidewell process, both on the vsock transport stand-in.

CTest sets TW_HOST, TW_BIN (a tidewell build that carries the stand-in itself) and LD_PRELOAD (the
stand-in, for tw-host).
"""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import test_processes as processes

TW_HOST = os.environ["TW_HOST"]


class Tidewell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tt")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.emu_dir = os.path.join(cls.dir, "v")
        data_dir = os.path.join(cls.dir, "pd")
        os.mkdir(cls.emu_dir)
        os.mkdir(data_dir)
        cls.log_path = os.path.join(data_dir, "tidewell.log")
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        env.update(VSOCK_EMU_DIR=cls.emu_dir, ProgramData=data_dir)
        cls.service = processes.start([os.environ["TW_BIN"], "run"], env=env, cwd=cls.dir)
        cls.addClassCleanup(processes.stop, cls.service)
        cls.wait_log(r"listening \(port 22222\)")

    @classmethod
    def log(cls):
        try:
            with open(cls.log_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @classmethod
    def wait_log(cls, pattern, count=1):
        deadline = time.monotonic() + 30
        while len(re.findall(pattern, cls.log())) < count:
            if time.monotonic() > deadline or cls.service.poll() is not None:
                raise AssertionError(f"tidewell's log never showed {pattern!r}:\n{cls.log()}")
            time.sleep(0.02)

    def host(self, args, stdin=b"", cid_env=None):
        env = dict(os.environ, VSOCK_EMU_DIR=self.emu_dir)
        if cid_env is not None:
            env["VSOCK_EMU_CID"] = cid_env
        return subprocess.run([TW_HOST, "--cid", "3", *args], input=stdin, capture_output=True, env=env,
                              timeout=120)

    def closes(self):
        return len(re.findall(r"MSG: conn \d+: closed after", self.log()))

    def test_commands_table(self):
        cases = [
            # arguments, stdin, exit code, stdout, text in stderr, text in the service's close line
            (["sh", "-c", "exit 3"], b"", 3, b"", b"", "exit 3"),
            (["sh", "-c", "cat; echo to-stderr >&2"], b"abc", 0, b"abc", b"to-stderr", "exit 0"),
            (["sh", "-c", "kill -TERM $$"], b"", 143, b"", b"", "killed by signal 15"),
            (["-e", "A=1", "-e", "A=2=3", "sh", "-c", "echo $A"], b"", 0, b"2=3\n", b"", "exit 0"),
            (["--shell", "exit", "7"], b"", 7, b"", b"", "exit 7"),
            (["/nonexistent-program"], b"", 74, b"", b"closed without the command's exit status", "no command ran"),
        ]
        base = self.closes()
        for index, (args, stdin, code, stdout, stderr, close) in enumerate(cases):
            with self.subTest(args=args):
                result = self.host(args, stdin)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, stdout)
                self.assertIn(stderr, result.stderr)
                # tw-host closed the connection after the exit report: no flush deadline ran.
                self.wait_log(r"MSG: conn \d+: closed after", base + index + 1)
                line = re.findall(r"MSG: conn \d+: closed after [^\n]*", self.log())[base + index]
                self.assertIn(close, line)
        self.assertNotIn("flush timed out", self.log())

    def test_large_input_and_output_together(self):
        data = os.urandom(32 << 20)
        result = self.host(["cat"], data)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout == data, "output differs from input")

    def test_refused_peer(self):
        result = self.host(["true"], cid_env="3")
        self.assertEqual(result.returncode, 74)
        self.assertIn(b"closed the connection before its hello", result.stderr)
        self.wait_log(r"WARN: rejected connection from cid 3")


if __name__ == "__main__":
    unittest.main()
