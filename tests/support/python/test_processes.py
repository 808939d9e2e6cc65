"""Processes that tests start, ended on every path: when the test ends them, when it fails, and when the
test process itself dies (also by SIGKILL, alone or with its process tree).

A process from start() gets SIGKILL when the thread that started it ends, and none of the test's own
standard streams; end() and stop() end and reap it within a time limit. Processes that leave the test's
tree (a service that a simulated service manager runs) carry an environment entry of their own:
kill_marked() ends them, and kill_marked_when_gone() ends them once the test process is gone.
"""
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

_PR_SET_PDEATHSIG = 1
_prctl = ctypes.CDLL(None, use_errno=True).prctl


def start(args, **popen_args):
    """subprocess.Popen whose child is killed when the calling thread ends (start it from the thread that
    lives for the test); standard input, output and error are /dev/null unless given."""
    for stream in ("stdin", "stdout", "stderr"):
        popen_args.setdefault(stream, subprocess.DEVNULL)
    return subprocess.Popen(args, preexec_fn=_death_signal(os.getpid()), **popen_args)


def _death_signal(parent):
    def set_death_signal():
        _prctl(_PR_SET_PDEATHSIG, int(signal.SIGKILL))
        if os.getppid() != parent:  # the parent died before the signal was set
            os._exit(1)
    return set_death_signal


def end(proc, timeout=10):
    """Kills proc unless it was reaped already, reaps it and closes its pipes."""
    try:
        proc.kill()
        proc.wait(timeout)
    finally:
        for pipe in (proc.stdin, proc.stdout, proc.stderr):
            if pipe is not None:
                try:
                    pipe.close()
                except OSError:
                    pass


def stop(proc, timeout=30):
    """Sends SIGTERM and waits for the exit; a process still running after timeout seconds is killed and
    reaped, and AssertionError raised."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        end(proc)
        raise AssertionError(f"{proc.args[0]} did not exit within {timeout} s of SIGTERM") from None


def read_line(stream, timeout=20):
    """One line from a pipe, taken byte by byte so that nothing after it leaves the pipe; what came
    before the end of the stream when it ends first. AssertionError when it does not come in time."""
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise AssertionError(f"no line within {timeout} s (got {line!r})")
        byte = os.read(stream.fileno(), 1)
        if not byte:
            break
        line += byte
    return line


def kill_marked(entry, timeout=10):
    """SIGKILLs every process whose environment holds entry ("NAME=value"), again until none is left (a
    supervisor may start another one meanwhile)."""
    deadline = time.monotonic() + timeout
    while pids := marked(entry):
        if time.monotonic() > deadline:
            raise AssertionError(f"processes with {entry} still run after {timeout} s: {pids}")
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)


def marked(entry):
    """The pids of the processes whose environment holds entry ("NAME=value"), but this one."""
    wanted = b"\0" + os.fsencode(entry) + b"\0"
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                if wanted in b"\0" + f.read():
                    pids.append(int(name))
        except OSError:  # gone, or not ours to read
            pass
    return pids


def kill_marked_when_gone(entry):
    """Starts a watcher that runs kill_marked(entry) once this process is gone, unless call_off() was
    given the descriptor this returns first. The watcher leaves this process's tree, so that it outlives
    a kill of the whole tree; it holds no folder and none of the test's standard streams."""
    read_end, write_end = os.pipe()
    try:
        subprocess.run([sys.executable, __file__, entry], stdin=read_end, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, cwd="/", check=True, timeout=60)
    finally:
        os.close(read_end)
    return write_end


def call_off(watch):
    """Ends a watcher of kill_marked_when_gone() without its kill."""
    try:
        os.write(watch, b"x")
    finally:
        os.close(watch)


if __name__ == "__main__":
    # The watcher: its first process exits at once, so that the second is no descendant of the test's.
    if os.fork():
        os._exit(0)
    os.setsid()
    if not sys.stdin.buffer.read(1):  # the end of the pipe without a byte: the test process is gone
        kill_marked(sys.argv[1])
