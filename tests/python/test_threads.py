"""Threads: long calls release the interpreter lock; the System lock keeps
concurrent calls on one system apart."""
import gc
import threading
import time

import numpy as np

import vexopy


def shell_answers(points):
    """Cell numbers of the Shells fixture from its radii and box (-1 outside)."""
    r2 = (points ** 2).sum(axis=1)
    inside_box = (np.abs(points) <= 3.0).all(axis=1)
    cells = np.where(r2 < 1.0, 1, np.where(r2 < 4.0, 2, 3))
    return np.where(inside_box, cells, -1)


def random_points(n, seed):
    return np.random.default_rng(seed).uniform(-3.5, 3.5, size=(n, 3))


def test_python_threads_run_while_find_cells_works(shells):
    s = shells.system
    points = random_points(10_000_000, 1)
    entered = threading.Event()
    loop_done = threading.Event()
    result = {}

    def locate():
        entered.set()
        result["cells"] = s.find_cells(points)[0]
        result["loop_done_before_return"] = loop_done.is_set()

    a = threading.Thread(target=locate)
    a.start()
    entered.wait()
    # Thread B: a plain Python loop, which can only run while A's call does
    # not hold the interpreter lock.
    total = 0
    for i in range(300_000):
        total += i
    loop_done.set()
    a.join()
    assert total == 300_000 * 299_999 // 2
    assert result["loop_done_before_return"]
    assert np.array_equal(result["cells"], shell_answers(points))


def test_an_edit_waits_for_a_running_query(shells):
    s = shells.system
    points = random_points(10_000_000, 2)  # about 1 s of work
    result = {}

    def locate():
        result["cells"] = s.find_cells(points)[0]
        result["returned"] = time.monotonic()

    a = threading.Thread(target=locate)
    a.start()
    time.sleep(0.2)
    # reset() needs the system exclusively: it waits for find_cells instead
    # of emptying the system under it.
    reset_called = time.monotonic()
    s.reset()
    a.join()
    assert reset_called < result["returned"], "reset() came too late to test anything"
    assert np.array_equal(result["cells"], shell_answers(points))
    assert s.cell_count == 0
    assert s.find_cell(0, 0, 0) is None


def test_dropping_the_last_name_during_a_call(shells):
    points = random_points(10_000_000, 3)
    system = shells.system
    result = {}

    def locate(s):
        result["cells"] = s.find_cells(points)[0]

    a = threading.Thread(target=locate, args=(system,))
    a.start()
    time.sleep(0.2)
    # The call holds its own reference: the system must outlive it.
    del system
    shells.system = None
    gc.collect()
    a.join()
    assert np.array_equal(result["cells"], shell_answers(points))


def test_crosswise_merges_finish(shells):
    # a.merge(b) and b.merge(a) lock the two systems in opposite roles;
    # queries on both keep the locks contended.
    a, b = shells.system, shells.system.clone()
    points = random_points(20_000, 4)
    stop = threading.Event()
    errors = []

    def run(f):
        try:
            f()
        except Exception as e:  # reported below
            errors.append(e)

    def query():
        while not stop.is_set():
            a.find_cells(points)
            b.find_cells(points)

    def merge(target, source, base):
        for k in range(4):
            target.merge(source, base * (k + 1))

    threads = [threading.Thread(target=run, args=(query,)),
               threading.Thread(target=run, args=(lambda: merge(a, b, 1000),)),
               threading.Thread(target=run, args=(lambda: merge(b, a, 100000),))]
    for t in threads:
        t.start()
    for t in threads[1:]:
        t.join(timeout=120)
    stop.set()
    threads[0].join(timeout=120)
    assert not any(t.is_alive() for t in threads), "a thread is stuck"
    assert errors == []
    assert a.validate() == 0 and b.validate() == 0
    assert a.cell_count > 3 and b.cell_count > 3
