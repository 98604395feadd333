#!/usr/bin/env python3
"""Start-up and idle memory of vornel against a bare WebKitGTK window.

Alternates runs of the two programs under one Xvfb display; each run gets a
fresh HOME. Start-up is the time from exec to the page's first-render
announcement ("kestrix-ready" on standard error). Idle memory is the summed
proportional set size of the program and its web processes, 5 s after ready.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

build, dist = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
vornel = os.path.join(build, "core", "vornel")
minimal = os.path.join(build, "bench", "framework", "bench_minimal_webview")


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    display = os.read(r, 16).decode().strip()
    os.close(r)
    return proc, ":" + display


def descendants(pid):
    out = [pid]
    for p in list(out):
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                out += [int(c) for c in f.read().split()]
        except OSError:
            pass
    i = 1
    while i < len(out):
        try:
            with open(f"/proc/{out[i]}/task/{out[i]}/children") as f:
                out += [int(c) for c in f.read().split() if int(c) not in out]
        except OSError:
            pass
        i += 1
    return out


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


def one_run(cmd, display, measure_memory=False):
    home = tempfile.mkdtemp(prefix="kestrix-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home, XDG_DATA_HOME=home + "/data",
               XDG_CACHE_HOME=home + "/cache", XDG_CONFIG_HOME=home + "/config", NO_AT_BRIDGE="1")
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, start_new_session=True)
    elapsed = None
    memory = None
    try:
        for line in proc.stderr:
            if b"kestrix-ready" in line:
                elapsed = time.monotonic() - t0
                break
        if measure_memory and elapsed is not None:
            time.sleep(5)
            memory = pss_kib(proc.pid)
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    if elapsed is None:
        raise SystemExit(f"{cmd[0]} never announced ready")
    return elapsed, memory


xvfb, display = start_xvfb()
try:
    one_run([vornel], display)  # warm the page cache for both
    one_run([minimal, dist], display)
    ours, ref = [], []
    for _ in range(runs):
        ours.append(one_run([vornel], display)[0])
        ref.append(one_run([minimal, dist], display)[0])
    _, mem_ours = one_run([vornel], display, measure_memory=True)
    _, mem_ref = one_run([minimal, dist], display, measure_memory=True)
finally:
    xvfb.kill()
    xvfb.wait()

m_ours, m_ref = statistics.median(ours), statistics.median(ref)
print(f"start-up to first render: vornel median {m_ours*1000:.0f} ms, bare WebKitGTK window {m_ref*1000:.0f} ms, "
      f"ratio {m_ours/m_ref:.2f} (goal <= 1.15; {runs} runs each)")
print(f"idle memory (PSS, app + web processes, 5 s after ready): vornel {mem_ours/1024:.0f} MiB, "
      f"bare window {mem_ref/1024:.0f} MiB")
