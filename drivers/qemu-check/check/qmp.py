"""A small QMP client over a Unix socket: commands in order, asynchronous events kept as they arrive."""

import json
import os
import socket
import time


class QmpError(Exception):
    pass


class Qmp:
    def __init__(self) -> None:
        self._sock: socket.socket | None = None
        self._buffer = b""
        self.events: list[dict] = []

    def connect(self, path: str, deadline: float, alive) -> None:
        """Connects once QEMU has created the socket; `alive()` says whether QEMU still runs."""
        while True:
            if os.path.exists(path):
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    sock.connect(path)
                    self._sock = sock
                    break
                except OSError:
                    sock.close()
            if not alive():
                raise QmpError("QEMU ended before its QMP socket accepted a connection")
            if time.monotonic() > deadline:
                raise QmpError(f"no QMP socket at {path} in time")
            time.sleep(0.05)
        greeting = self._read_message(deadline)
        if "QMP" not in greeting:
            raise QmpError(f"unexpected QMP greeting {greeting!r}")
        self.execute("qmp_capabilities", deadline=deadline)

    def execute(self, command: str, arguments: dict | None = None, *, deadline: float) -> dict:
        """Runs a command and returns its "return" value; events that come before the answer are kept."""
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        assert self._sock is not None
        self._sock.sendall(json.dumps(request).encode() + b"\n")
        while True:
            message = self._read_message(deadline)
            if "event" in message:
                self.events.append(message)
            elif "error" in message:
                raise QmpError(f"{command}: {message['error']}")
            elif "return" in message:
                return message["return"]

    def poll_events(self, wait: float) -> None:
        """Takes in the events that arrive within `wait` seconds."""
        deadline = time.monotonic() + wait
        while True:
            try:
                message = self._read_message(deadline)
            except TimeoutError:
                return
            if "event" in message:
                self.events.append(message)

    def connected(self) -> bool:
        return self._sock is not None

    def event_names(self) -> list[str]:
        return [event["event"] for event in self.events]

    def close(self) -> None:
        if self._sock is not None:
            self._sock.close()
            self._sock = None

    def _read_message(self, deadline: float) -> dict:
        assert self._sock is not None
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("QMP answer did not come in time")
            self._sock.settimeout(left)
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout as e:
                raise TimeoutError("QMP answer did not come in time") from e
            if not chunk:
                raise QmpError("QEMU closed the QMP connection")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(line)
