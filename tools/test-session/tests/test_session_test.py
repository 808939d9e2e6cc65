"""test-session: the command's own temporary folder, and what the tests leave behind named and removed.

Environment (set by CTest): TEST_SESSION, the program.
"""
import os
import re
import subprocess
import tempfile
import unittest

PROGRAM = os.environ["TEST_SESSION"]


class LeftBehind(unittest.TestCase):
    def run_session(self, script, base):
        return subprocess.run([PROGRAM, "--grace", "0.5", "sh", "-c", script], capture_output=True, text=True,
                              timeout=60, env={**os.environ, "TMPDIR": base})

    def test_what_the_command_leaves_is_named_and_removed(self):
        cases = [
            # script, exit code, lines standard error must hold (regular expressions)
            ('test "${TMPDIR#$BASE/test-session-}" != "$TMPDIR" && test -d "$TMPDIR" && touch "$TMPDIR/gone" && '
             'rm "$TMPDIR/gone"', 0, []),
            ('touch "$TMPDIR/left.txt"; mkdir "$TMPDIR/scratch-1"; printf ab > "$TMPDIR/scratch-1/f"', 1,
             [r"2 entries left in the tests' temporary folder \S+/test-session-\w+ \(TMPDIR\)",
              r"^  left\.txt$", r"^  scratch-1/ \(a folder of 1 files, 2 bytes\)$"]),
            ('touch "$TMPDIR/left.txt"; exit 3', 3, [r"^  left\.txt$"]),
            ("sleep 300 & echo $! > /dev/null", 1, [r"1 processes still running after the tests", r"sleep 300"]),
        ]
        for script, code, lines in cases:
            with self.subTest(script=script), tempfile.TemporaryDirectory() as base:
                result = self.run_session(script.replace("$BASE", base), base)
                self.assertEqual(result.returncode, code, result.stderr)
                for line in lines:
                    self.assertRegex(result.stderr, re.compile(line, re.M))
                if not lines:
                    self.assertEqual(result.stderr, "")
                self.assertEqual(os.listdir(base), [], "the session's temporary folder outlived it")


if __name__ == "__main__":
    unittest.main()
