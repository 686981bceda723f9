"""Ctrl-C during long calls, in child processes so the signals stay there.

The long call is find_overlaps over 20000 disjoint spheres in a row: every
pair of boxes is compared, which takes about 3 s on the development machine
(measured: 10000 spheres 0.4 s, 20000 3.3 s), far longer than the 0.2 s
after which SIGINT arrives.
"""
import subprocess
import sys
import textwrap

PRELUDE = textwrap.dedent("""
    import os, signal, sys, threading, time
    import vexopy

    def spheres(n=20000):
        s = vexopy.System()
        for i in range(n):
            s.add_cell(i + 1, s.sphere_surface(i + 1, 3.0 * i, 0, 0, 1)[2])
        return s

    def sigint_after(seconds):
        threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT)).start()

    def python_handles_sigint():
        # The OS-level handler is Python's again when SIGINT raises here.
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(5)
        except KeyboardInterrupt:
            return True
        return False
""")


def run_child(body):
    script = PRELUDE + textwrap.dedent(body)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.split()


def test_sigint_interrupts_a_long_call_and_restores_the_handler():
    out = run_child("""
        s = spheres()
        before = signal.getsignal(signal.SIGINT)
        sigint_after(0.2)
        start = time.monotonic()
        try:
            s.find_overlaps()
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - start < 2.0)
        print(signal.getsignal(signal.SIGINT) is before, python_handles_sigint())
        # The flag was cleared: the same call now runs to the end.
        print(s.find_overlaps() == [])
    """)
    assert out == ["interrupted", "True", "True", "True", "True"]


def test_sigint_during_a_call_off_the_main_thread_goes_to_python():
    # Only the main thread swaps the handler: a long call in another thread
    # leaves Ctrl-C to Python, which raises in the main thread.
    out = run_child("""
        s = spheres()
        result = {}
        worker = threading.Thread(target=lambda: result.setdefault("pairs", s.find_overlaps()))
        worker.start()
        time.sleep(0.3)
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(30)
            print("missed")
        except KeyboardInterrupt:
            print("main-interrupted")
        worker.join()
        print(result["pairs"] == [], python_handles_sigint())
    """)
    assert out == ["main-interrupted", "True", "True"]


def test_overlapping_calls_on_two_threads():
    # The main thread's call owns the handler; the flag is process-wide, so
    # the worker may stop as well, but only ever with KeyboardInterrupt.
    out = run_child("""
        a, b = spheres(), spheres()
        outcome = {}
        def work():
            try:
                outcome["worker"] = "done" if b.find_overlaps() == [] else "wrong"
            except KeyboardInterrupt:
                outcome["worker"] = "interrupted"
        worker = threading.Thread(target=work)
        worker.start()
        time.sleep(0.05)
        sigint_after(0.2)
        try:
            a.find_overlaps()
            print("finished")
        except KeyboardInterrupt:
            print("interrupted")
        worker.join()
        print(outcome["worker"] in ("done", "interrupted"), python_handles_sigint())
        print(a.find_overlaps(5) == [])
    """)
    assert out == ["interrupted", "True", "True", "True"]


def test_sigint_stops_find_cells():
    # find_cells locates about 2.6 million points a second here: 10^7 points
    # take about 4 s.
    out = run_child("""
        import numpy as np
        s = spheres(10)
        points = np.zeros((10_000_000, 3))
        sigint_after(0.2)
        start = time.monotonic()
        try:
            s.find_cells(points)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", time.monotonic() - start < 2.0)
        cells, _ = s.find_cells(points[:1000])
        print((cells == 1).all(), python_handles_sigint())
    """)
    assert out == ["interrupted", "True", "True", "True"]
