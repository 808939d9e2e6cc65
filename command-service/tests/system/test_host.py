"""The service driven by the host client, as the host runs commands."""
import os
import subprocess
import unittest

from twtest import ServiceTest, preload_for


@unittest.skipUnless(os.environ.get("TW_HOST_BIN"), "the host client is not built")
class HostClient(ServiceTest):
    def host(self, *args, stdin=b""):
        env = dict(os.environ, VSOCK_EMU_DIR=self.svc.emu_dir,
                   LD_PRELOAD=preload_for(os.environ["TW_HOST_BIN"]))
        return subprocess.run([os.environ["TW_HOST_BIN"], "--cid", "3", *args], input=stdin,
                              env=env, capture_output=True, timeout=60)

    def test_streams_and_exit_code(self):
        cid = self.take_id()
        data = os.urandom(3 << 20)
        p = self.host("--", "sh", "-c", "cat; echo err >&2; exit 3", stdin=data)
        self.assertEqual((p.returncode, p.stderr), (3, b"err\n"))
        self.assertEqual(p.stdout, data)
        self.assertRegex(self.svc.close_line(cid), rf"^exit 3, rx=\d+ tx=\d+ stdin={len(data)} dropped=0$")

    def test_shell_and_environment(self):
        self.take_id(), self.take_id()
        p = self.host("--shell", "--env", "GREETING=a b", "--", "echo", "$GREETING", "x  y")
        self.assertEqual((p.returncode, p.stdout), (0, b"$GREETING x  y\n"))
        p = self.host("--env", "GREETING=a b", "--", "sh", "-c", 'echo "$GREETING"')
        self.assertEqual((p.returncode, p.stdout), (0, b"a b\n"))
