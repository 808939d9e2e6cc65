"""Python listeners and clients under the vsock transport stand-in.

Runs under LD_PRELOAD of the stand-in (CTest sets it); each test gets its own socket folder.
Clients in other processes are started with the same preload and their own VSOCK_EMU_CID.
"""
import errno
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import textwrap
import unittest

import test_processes as processes

PORT = 22222

# A client in another process: connects, sends its line, prints what its socket reports.
CLIENT = textwrap.dedent("""
    import socket, sys
    s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
    s.connect((int(sys.argv[1]), int(sys.argv[2])))
    s.sendall(b"hello from the client")
    print(s.getsockname()[0], s.getpeername()[1], s.recv(100).decode())
""")


def readable(sock, timeout=60):
    """Whether the socket has something to take (a connection, data or its end) within timeout seconds;
    the socket itself stays blocking."""
    return bool(select.select([sock], [], [], timeout)[0])


def run_python(code, *args, env=None, **kwargs):
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], env=env, capture_output=True,
                          text=True, timeout=60, **kwargs)


class EmuFolder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ve")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.saved_env = dict(os.environ)
        self.addCleanup(self.restore_env)
        os.environ["VSOCK_EMU_DIR"] = self.dir
        os.environ.pop("VSOCK_EMU_CID", None)
        os.environ.pop("VSOCK_EMU_NO_PROVIDER", None)

    def restore_env(self):
        os.environ.clear()
        os.environ.update(self.saved_env)

    def listener(self, port=PORT):
        s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
        self.addCleanup(s.close)
        s.bind((socket.VMADDR_CID_ANY, port))
        s.listen(8)
        return s

    def accept(self, listener):
        """listener.accept(), failing instead of waiting for a connection that does not come."""
        self.assertTrue(readable(listener), "no connection came")
        return listener.accept()

    def client(self, cid=3, port=PORT):
        c = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
        self.addCleanup(c.close)
        c.connect((cid, port))
        return c

    def port_file(self, port=PORT):
        return os.path.join(self.dir, f"port-{port}")


class ListenAndConnect(EmuFolder):
    def test_context_identifier_reaches_the_listener(self):
        listener = self.listener()
        self.assertTrue(os.path.exists(self.port_file()))
        self.assertEqual(listener.getsockname(), (socket.VMADDR_CID_ANY, PORT))
        for cid in (None, "3", "2", "4294967294"):
            with self.subTest(cid=cid):
                env = dict(os.environ)
                if cid is not None:
                    env["VSOCK_EMU_CID"] = cid
                client = processes.start([sys.executable, "-c", CLIENT, "3", str(PORT)], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.addCleanup(processes.end, client)
                conn, addr = self.accept(listener)
                with conn:
                    expected = int(cid) if cid is not None else 2
                    self.assertEqual(addr[0], expected)
                    self.assertEqual(conn.getpeername(), addr)
                    self.assertEqual(conn.getsockname(), (socket.VMADDR_CID_ANY, PORT))
                    self.assertTrue(readable(conn), "the client sent nothing")
                    self.assertEqual(conn.recv(100), b"hello from the client")
                    conn.sendall(b"answer")
                out, err = client.communicate(timeout=60)
                self.assertEqual(client.returncode, 0, err)
                # The client sees its own identifier and the port it reached.
                self.assertEqual(out.split(), [str(expected), str(PORT), "answer"])
        # Peer names never stay behind as files.
        self.assertEqual(os.listdir(self.dir), [f"port-{PORT}"])

    def test_no_listener_is_a_refused_connect(self):
        c = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
        with c, self.assertRaises(ConnectionRefusedError):
            c.connect((2, 1234))

    def test_nonblocking_connect(self):
        listener = self.listener()
        c = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM | socket.SOCK_NONBLOCK)
        self.addCleanup(c.close)
        self.assertIn(c.connect_ex((3, PORT)), (0, errno.EINPROGRESS))
        self.assertEqual(c.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR), 0)
        conn, addr = self.accept(listener)
        conn.close()
        self.assertEqual(addr[0], 2)
        with socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM | socket.SOCK_NONBLOCK) as refused:
            self.assertEqual(refused.connect_ex((3, PORT + 1)), errno.ECONNREFUSED)

    def test_any_port_binds_a_free_port(self):
        listener = self.listener(port=socket.VMADDR_PORT_ANY)
        port = listener.getsockname()[1]
        self.assertNotEqual(port, socket.VMADDR_PORT_ANY)
        self.assertTrue(os.path.exists(self.port_file(port)))
        self.client(port=port)
        self.accept(listener)[0].close()

    def test_binding_twice_or_after_connect_is_refused(self):
        listener = self.listener()
        with self.assertRaises(OSError) as ctx:
            listener.bind((socket.VMADDR_CID_ANY, PORT + 1))
        self.assertEqual(ctx.exception.errno, errno.EINVAL)
        c = self.client()
        with self.assertRaises(OSError) as ctx:
            c.bind((socket.VMADDR_CID_ANY, PORT + 2))
        self.assertEqual(ctx.exception.errno, errno.EINVAL)


class PortFiles(EmuFolder):
    def test_live_listener_keeps_its_port(self):
        listener = self.listener()
        listener.setblocking(False)
        second = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
        with second, self.assertRaises(OSError) as ctx:
            second.bind((socket.VMADDR_CID_ANY, PORT))
        self.assertEqual(ctx.exception.errno, errno.EADDRINUSE)
        # The check did not show up at the listener as a connection.
        with self.assertRaises(BlockingIOError):
            listener.accept()

    def test_stale_port_file_of_a_killed_listener(self):
        child = processes.start([sys.executable, "-c", textwrap.dedent(f"""
            import socket, sys, time
            s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
            s.bind((socket.VMADDR_CID_ANY, {PORT})); s.listen()
            print("ready", flush=True)
            time.sleep(600)
        """)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(processes.end, child)
        self.assertEqual(processes.read_line(child.stdout).strip(), b"ready")
        child.send_signal(signal.SIGKILL)
        child.wait(10)
        child.stdout.close()
        self.assertTrue(os.path.exists(self.port_file()))
        c = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
        with c, self.assertRaises(ConnectionRefusedError):
            c.connect((2, PORT))
        listener = self.listener()  # binds over the stale file
        self.client()
        self.accept(listener)[0].close()

    def test_only_the_binding_process_removes_the_file(self):
        listener = self.listener()
        # Another process closes its inherited copy and exits: the file stays and still works.
        result = run_python("import os, sys; os.close(int(sys.argv[1]))", listener.fileno(),
                            pass_fds=[listener.fileno()])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(self.port_file()))
        self.client()
        self.accept(listener)[0].close()
        listener.close()
        self.assertFalse(os.path.exists(self.port_file()))

    def test_exit_removes_the_file(self):
        result = run_python(textwrap.dedent(f"""
            import socket
            s = socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
            s.bind((socket.VMADDR_CID_ANY, {PORT})); s.listen()
            s.detach()  # never closed: the exit removes the file
        """))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_newer_listener_file_is_not_removed_by_the_old_one(self):
        old = self.listener()
        os.unlink(self.port_file())
        new = self.listener()
        old.close()
        self.assertTrue(os.path.exists(self.port_file()))
        self.client()
        self.accept(new)[0].close()


class Descriptors(EmuFolder):
    def test_inherited_and_duplicated_descriptors_stay_vsock(self):
        listener = self.listener()
        client = self.client(cid=3)
        conn, _ = self.accept(listener)
        self.addCleanup(conn.close)
        dup = socket.socket(fileno=os.dup(conn.fileno()))
        with dup:
            self.assertEqual(dup.family, socket.AF_VSOCK)
            self.assertEqual(dup.getpeername()[0], 2)
        # After exec, a new process knows the descriptor from its name alone.
        result = run_python(textwrap.dedent("""
            import socket, sys
            s = socket.socket(fileno=int(sys.argv[1]))
            print(int(s.family), s.getpeername()[0], s.getsockname()[1])
            s.sendall(b"from the child")
        """), conn.fileno(), pass_fds=[conn.fileno()])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(), [str(socket.AF_VSOCK), "2", str(PORT)])
        self.assertEqual(client.recv(100), b"from the child")

    def test_other_families_pass_through(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind(("127.0.0.1", 0))
            self.assertEqual(tcp.getsockname()[0], "127.0.0.1")
        path = os.path.join(tempfile.gettempdir(), f"ve-plain-{os.getpid()}")
        self.addCleanup(lambda: os.path.exists(path) and os.unlink(path))
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as plain:
            plain.bind(path)
            self.assertEqual(plain.getsockname(), path)
            plain.listen()
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as other:
                other.connect(path)
                conn, addr = plain.accept()
                conn.close()
                self.assertEqual(addr, "")
        a, b = socket.socketpair()
        with a, b:
            a.sendall(b"x")
            self.assertEqual(b.recv(1), b"x")


class Settings(EmuFolder):
    def socket_error(self, **env_changes):
        env = dict(os.environ)
        for name, value in env_changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        result = run_python(textwrap.dedent("""
            import socket
            try:
                socket.socket(socket.AF_VSOCK, socket.SOCK_STREAM)
                print("ok")
            except OSError as e:
                print(e.errno)
        """), env=env)
        return result.stdout.strip(), result.stderr

    def test_settings_table(self):
        long_dir = "/tmp/" + "d" * 60
        cases = [
            # (environment changes, expected result, expected text on stderr)
            ({"VSOCK_EMU_NO_PROVIDER": "1"}, str(errno.EAFNOSUPPORT), ""),
            ({"VSOCK_EMU_NO_PROVIDER": "0"}, "ok", ""),
            ({"VSOCK_EMU_DIR": None}, str(errno.EAFNOSUPPORT), "VSOCK_EMU_DIR is not set"),
            ({"VSOCK_EMU_DIR": "relative/dir"}, str(errno.EINVAL), "must be an absolute path"),
            ({"VSOCK_EMU_DIR": long_dir}, str(errno.ENAMETOOLONG), "65 bytes long; socket paths allow at most 60"),
            ({"VSOCK_EMU_DIR": "/nonexistent-vsock-dir"}, str(errno.ENOENT), "cannot create a socket in"),
            ({"VSOCK_EMU_CID": "two"}, str(errno.EINVAL), "VSOCK_EMU_CID is not a 32-bit unsigned number"),
            ({"VSOCK_EMU_CID": "4294967296"}, str(errno.EINVAL), "VSOCK_EMU_CID"),
        ]
        for changes, expected, text in cases:
            with self.subTest(changes=changes):
                result, stderr = self.socket_error(**changes)
                self.assertEqual(result, expected)
                self.assertIn(text, stderr)

    def test_only_stream_sockets(self):
        for kind, err in ((socket.SOCK_DGRAM, errno.ESOCKTNOSUPPORT), (socket.SOCK_SEQPACKET, errno.ESOCKTNOSUPPORT)):
            with self.subTest(kind=kind), self.assertRaises(OSError) as ctx:
                socket.socket(socket.AF_VSOCK, kind)
            self.assertEqual(ctx.exception.errno, err)


if __name__ == "__main__":
    unittest.main()
