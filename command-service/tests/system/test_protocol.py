"""Hellos, frames and STARTUP payloads against a running service."""
import itertools
import socket
import struct
import time

from twtest import (HELLO, SERVICE_HELLO, STDIN, STDIN_END, STARTUP, ServiceTest, frame, read_all,
                    startup, startup_payload, Reply)


class Protocol(ServiceTest):
    env = {"TW_TEST_HEARTBEAT_MS": "30"}

    def test_1_hello_in_pieces_then_command(self):
        s = self.svc.connect()
        self.assertEqual(s.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        s.sendall(HELLO[:3])
        time.sleep(0.05)
        s.sendall(HELLO[3:])
        s.sendall(startup(["echo", "hi"]) + frame(STDIN_END))
        reply = Reply(SERVICE_HELLO + read_all(s))
        s.close()
        self.assertEqual(reply.stdout, b"hi\n")
        self.assertEqual(reply.exit, ("exit", 0))
        self.take_id()

    def test_2_bad_hellos_abort_without_a_frame(self):
        for hello in (b"TWP1\x02\x00", b"XWP1\x01\x00"):
            with self.subTest(hello=hello):
                cid = self.take_id()
                data = hello + startup(["echo", "x"])
                reply = self.svc.exchange(data)
                self.assertEqual(reply.raw, SERVICE_HELLO)
                self.svc.wait_log(rf"WARN: conn {cid}: aborting: bad client hello \(rx=")
                self.assertEqual(self.svc.close_line(cid),
                                 f"no command ran, rx={len(data)} tx=7 stdin=0 dropped=0")

    def test_3_payload_limit(self):
        # 262144 bytes are taken (an unknown type, skipped by its length); the next frame runs.
        cid = self.take_id()
        reply = self.svc.exchange(HELLO + frame(6, b"z" * 262144) + startup(["echo", "ok"])
                                  + frame(STDIN_END))
        self.assertEqual(reply.stdout, b"ok\n")
        self.assertEqual(reply.exit, ("exit", 0))
        self.svc.close_line(cid)
        # A header announcing 262145 bytes aborts before any payload byte is sent.
        cid = self.take_id()
        reply = self.svc.exchange(HELLO + struct.pack("<BI", 2, 262145))
        self.assertEqual(reply.raw, SERVICE_HELLO)
        self.svc.wait_log(rf"conn {cid}: aborting: framing error: type 0x02 length 262145 exceeds "
                          r"the 262144 byte maximum \(rx=11 ")
        self.svc.close_line(cid)

    def test_4_malformed_startup(self):
        smallest = startup_payload([])
        cases = {
            "1 byte": b"\x00",
            "2 bytes": b"\x00\x00",
            "smallest cut to 12": smallest[:12],
            "reserved string past the end": struct.pack("<BH", 0, 40) + b"r" * 20,
            "env entry past the end": startup_payload([], env=[("NAME", "value")])[:-3],
            "argument past the end": startup_payload(["/bin/echo", "abc"])[:-1],
            "huge argc": smallest[:9] + struct.pack("<I", 0xFFFFFFFF) + struct.pack("<I", 1) + b"x",
        }
        for name, payload in cases.items():
            with self.subTest(name):
                cid = self.take_id()
                # The second STARTUP is ignored: a malformed first one also counts as taken.
                second = startup(["echo", "no"])
                reply = self.svc.exchange(HELLO + frame(STARTUP, payload) + second)
                self.assertEqual(reply.raw, SERVICE_HELLO)
                self.svc.wait_log(rf"conn {cid}: aborting: malformed STARTUP frame")
                # The malformed frame was taken out of the receive buffer before it was acted on.
                state = self.svc.wait_log(rf"WARN: conn {cid}: abort state: ([^\n]*)")[0]
                self.assertIn(f" in={len(second)} ", state)
                self.assertTrue(self.svc.close_line(cid).startswith("no command ran, "))

    def test_5_smallest_startup_runs_the_interactive_interpreter(self):
        payload = startup_payload([], shell=True)
        self.assertEqual(len(payload), 13)
        cid = self.take_id()
        reply = self.svc.exchange(HELLO + frame(STARTUP, payload) + frame(STDIN, b"echo hi; exit 5\n")
                                  + frame(STDIN_END))
        self.assertEqual(reply.stdout, b"hi\n")
        self.assertEqual(reply.exit, ("exit", 5))
        self.svc.wait_log(rf"MSG: conn {cid}: exec argc=0 shell=1 pty=0 cmd=\(interactive shell\)")

    def test_6_one_read_many_frames(self):
        # Stdin before STARTUP is discarded uncounted, a second STARTUP and unknown types are
        # skipped, and everything arrives in one piece.
        cid = self.take_id()
        data = (HELLO + frame(STDIN, b"early") + frame(0, b"a") + frame(3, b"bb") + frame(255)
                + startup(["cat"], pty=True) + startup(["echo", "second"]) + frame(6, b"c" * 10)
                + frame(STDIN, b"x" * 3) + frame(STDIN, b"") + frame(STDIN, b"yz") + frame(STDIN_END))
        reply = self.svc.exchange(data)
        self.assertEqual(reply.stdout, b"xxxyz")
        self.assertEqual(reply.exit, ("exit", 0))
        self.svc.wait_log(rf"conn {cid}: exec argc=1 shell=0 pty=1 cmd=cat")
        self.assertEqual(self.svc.close_line(cid),
                         f"exit 0, rx={len(data)} tx={len(reply.raw)} stdin=5 dropped=0")

    def test_7_units_split_anywhere(self):
        # Each piece is its own receive: hellos, headers and payloads begin in one and end in another.
        cid = self.take_id()
        data = (HELLO + startup(["cat"]) + frame(STDIN, b"abc") + frame(6, b"skip")
                + frame(STDIN, bytes(range(256)) * 300) + frame(STDIN, b"") + frame(STDIN_END))
        s = self.svc.connect()
        self.assertEqual(s.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        at = 0
        for size in itertools.cycle((1, 4, 2, 9, 300, 65536, 3)):
            if at >= len(data):
                break
            s.sendall(data[at:at + size])
            at += size
            time.sleep(0.01)
        reply = Reply(SERVICE_HELLO + read_all(s))
        s.close()
        self.assertEqual(reply.stdout, b"abc" + bytes(range(256)) * 300)
        self.assertEqual(self.svc.close_line(cid), f"exit 0, rx={len(data)} tx={len(reply.raw)} "
                                                   f"stdin={3 + 256 * 300} dropped=0")

    def test_8_a_stdin_frame_reaches_the_command_whole(self):
        cid = self.take_id()
        s = self.svc.connect()
        self.assertEqual(s.recv(7, socket.MSG_WAITALL), SERVICE_HELLO)
        start = HELLO + startup(["cat"])
        s.sendall(start)
        whole = frame(STDIN, b"y" * 1000)
        s.sendall(whole[:405])
        # The part received counts as received and not yet parsed, and nothing of it reaches cat.
        rx = len(start) + 405
        state = self.svc.wait_log(rf"WARN: conn {cid}: no progress: rx={rx} ([^\n]*)")[0]
        self.assertIn(" stdin_q=0 out=0 in=405 ", state)
        s.settimeout(0.3)
        self.assertRaises(socket.timeout, s.recv, 1)
        s.settimeout(20)
        s.sendall(whole[405:] + frame(STDIN_END))
        reply = Reply(SERVICE_HELLO + read_all(s))
        s.close()
        self.assertEqual((reply.stdout, reply.exit), (b"y" * 1000, ("exit", 0)))
