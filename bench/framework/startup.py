#!/usr/bin/env python3
"""Start-up and idle memory of vornel against a bare WebKitGTK window.

Alternates runs of the two programs under one Xvfb display; each run gets a
fresh HOME. Start-up is the time from exec to the page's first-render
announcement ("kestrix-ready" on standard error). Idle memory is the summed
proportional set size of the program and its web processes, 5 s after ready.

    startup.py BUILD DIST [RUNS]

Each run waits at most STARTUP_TIMEOUT seconds (default 60) for the
announcement; a run that does not get it ends the benchmark with a message
naming the window, the run and what it waited for, and a non-zero status.
Every process started here (Xvfb, the programs and their web processes) is
ended on the way out, whatever the way out is.
"""
import collections
import ctypes
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build, dist = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
timeout = float(os.environ.get("STARTUP_TIMEOUT", "60"))
vornel = os.path.join(build, "core", "vornel")
minimal = os.path.join(build, "bench", "framework", "bench_minimal_webview")
READY = b"kestrix-ready"
XVFB_TIMEOUT = 20


class RunFailed(Exception):
    pass


def become_subreaper():
    # A web process whose program has died is handed to us rather than to
    # init, so the clean-up still finds it among our descendants.
    PR_SET_CHILD_SUBREAPER = 36
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def on_signal(signum, _frame):
    # Turned into an exception, so the finally blocks end what was started.
    raise SystemExit(128 + signum)


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def descendants(pid):
    out = [pid]
    i = 0
    while i < len(out):
        out += [c for c in children(out[i]) if c not in out]
        i += 1
    return out


def end_tree(proc):
    """Kills the process, its process group and everything below it, and
    reaps what was ours to reap."""
    for _ in range(5):
        roots = [proc.pid] + [c for c in children(os.getpid()) if c != proc.pid and c not in others]
        pids = [p for root in roots for p in descendants(root) if p != proc.pid and p not in others]
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        for p in [proc.pid] + pids:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        proc.wait()
        for p in pids:
            try:
                os.waitpid(p, 0)
            except ChildProcessError:
                pass
        if not [c for c in children(os.getpid()) if c not in others]:
            return


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(w)
    # The number and its newline come in two writes. Closing our end after
    # the first makes the second fail, and Xvfb then ends itself: read on
    # to the newline (or the end, if Xvfb gave up).
    text = b""
    deadline = time.monotonic() + XVFB_TIMEOUT
    try:
        while b"\n" not in text:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([r], [], [], left)[0]:
                break
            chunk = os.read(r, 16)
            if not chunk:
                break
            text += chunk
    finally:
        os.close(r)
    display = text.decode().strip() if b"\n" in text else ""
    if not display:
        proc.kill()
        status = proc.wait()
        if status == -signal.SIGKILL:
            raise RunFailed(f"Xvfb named no display within {XVFB_TIMEOUT} s; ended it")
        raise RunFailed(f"Xvfb exited with status {status} before it named its display")
    return proc, ":" + display


def one_run(name, label, cmd, display, measure_memory=False):
    home = tempfile.mkdtemp(prefix="kestrix-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_CONFIG_HOME=home + "/config", NO_AT_BRIDGE="1")
    ready_at = []
    announced = threading.Event()
    tail = collections.deque(maxlen=8)

    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, start_new_session=True)

    def read_stderr():
        # Drained to the end, so a chatty program never blocks on a full pipe.
        for line in proc.stderr:
            if not announced.is_set() and READY in line:
                ready_at.append(time.monotonic())
                announced.set()
            else:
                tail.append(line.decode(errors="replace").rstrip())

    reader = threading.Thread(target=read_stderr, daemon=True)
    reader.start()
    memory = None
    failure = None
    wanted = f"the page's first-render announcement (\"{READY.decode()}\" on standard error)"
    try:
        deadline = t0 + timeout
        while not announced.wait(0.05):
            if proc.poll() is not None:
                failure = f"exited with status {proc.returncode} before {wanted}"
                break
            if time.monotonic() > deadline:
                failure = f"waited {timeout:g} s for {wanted} and got none; ended it"
                break
        if failure is None and measure_memory:
            time.sleep(5)
            memory = pss_kib(proc.pid)
    finally:
        end_tree(proc)
        reader.join(5)
        shutil.rmtree(home, ignore_errors=True)
    if failure is not None:
        lines = [line for line in list(tail) if line]
        if lines:
            failure += "; its last lines on standard error:\n  " + "\n  ".join(lines)
        raise RunFailed(f"{name}, {label}: {failure}")
    return ready_at[0] - t0, memory


become_subreaper()
for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
    signal.signal(s, on_signal)
others = set()  # processes of ours that a run's clean-up must leave alone
xvfb = None
try:
    xvfb, display = start_xvfb()
    others.add(xvfb.pid)
    ours_cmd, ref_cmd = [vornel], [minimal, dist]
    ours_name, ref_name = "vornel", "bare WebKitGTK window (bench_minimal_webview)"
    one_run(ours_name, "warm-up run", ours_cmd, display)  # warm the page cache for both
    one_run(ref_name, "warm-up run", ref_cmd, display)
    ours, ref = [], []
    for i in range(runs):
        ours.append(one_run(ours_name, f"run {i + 1} of {runs}", ours_cmd, display)[0])
        ref.append(one_run(ref_name, f"run {i + 1} of {runs}", ref_cmd, display)[0])
    _, mem_ours = one_run(ours_name, "memory run", ours_cmd, display, measure_memory=True)
    _, mem_ref = one_run(ref_name, "memory run", ref_cmd, display, measure_memory=True)
except RunFailed as e:
    print(f"startup: {e}", file=sys.stderr)
    sys.exit(1)
finally:
    if xvfb is not None:
        others.discard(xvfb.pid)
        end_tree(xvfb)

m_ours, m_ref = statistics.median(ours), statistics.median(ref)
print(f"start-up to first render: vornel median {m_ours*1000:.0f} ms, bare WebKitGTK window {m_ref*1000:.0f} ms, "
      f"ratio {m_ours/m_ref:.2f} (goal <= 1.15; {runs} runs each)")
print(f"idle memory (PSS, app + web processes, 5 s after ready): vornel {mem_ours/1024:.0f} MiB, "
      f"bare window {mem_ref/1024:.0f} MiB")
