#!/usr/bin/env python3
"""Loading MCNP decks: vexopy against MontePy, in one process.

Times vexopy.load_mcnp and montepy.read_input on the largest decks of the
corpus (or on the decks named on the command line) and prints, per deck, the
median and best time of each reader and the ratio of the medians. Each
reader loads every deck once untimed first, so that imports and first-call
set-up stay out of the figures. Both readers must agree on the cell count,
or the deck is reported as a mismatch: timing two different readings would
compare nothing.

Exit status 1 when a deck is loaded less than --min-ratio times faster by
vexopy than by MontePy, or when the readers disagree; 0 otherwise.

    python3 bench/parse_vs_montepy.py                  # the 5 largest decks
    python3 bench/parse_vs_montepy.py --largest 3 --montepy-repeats 5
    python3 bench/parse_vs_montepy.py deck1.i deck2.i
"""
import argparse
import gc
import logging
import os
import pathlib
import statistics
import sys
import time
import warnings

ROOT = pathlib.Path(__file__).resolve().parents[1]


def corpus_dir():
    """The MCNP decks of the shared test data (VEXO_TESTDATA_DIR, or shared/testdata beside the checkout)."""
    given = os.environ.get("VEXO_TESTDATA_DIR")
    candidates = [pathlib.Path(given)] if given else [p / "shared" / "testdata" for p in ROOT.parents]
    for c in candidates:
        if (c / "mcnp").is_dir():
            return c / "mcnp"
    sys.exit("parse_vs_montepy: test data not found (set VEXO_TESTDATA_DIR); looked in %s"
             % ", ".join(map(str, candidates)))


def timings(load, path, repeats):
    """(median, best) seconds of `repeats` timed loads after one untimed one, and the last result."""
    result = load(path)
    times = []
    for _ in range(repeats):
        # Garbage from the previous load is collected outside the timed
        # region, so that neither reader pays for the other's objects.
        result = None
        gc.collect()
        start = time.perf_counter()
        result = load(path)
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times), result


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("decks", nargs="*", type=pathlib.Path, help="decks to time (default: the largest of the corpus)")
    parser.add_argument("--largest", type=int, default=5, help="how many of the corpus's largest decks (default 5)")
    parser.add_argument("--repeats", type=int, default=9, help="timed vexopy loads per deck (default 9)")
    parser.add_argument("--montepy-repeats", type=int, default=3, help="timed MontePy loads per deck (default 3)")
    parser.add_argument("--min-ratio", type=float, default=20.0, help="speed-up vexopy must reach (default 20)")
    args = parser.parse_args(argv)
    if args.repeats < 1 or args.montepy_repeats < 1 or args.largest < 1:
        parser.error("--largest, --repeats and --montepy-repeats must be at least 1")

    import montepy
    import vexopy

    # Both readers report on the decks (MontePy by warnings, vexopy through
    # its logger); the notes are not what is timed here.
    warnings.simplefilter("ignore")
    logging.getLogger("vexopy").setLevel(logging.CRITICAL + 1)

    decks = args.decks or sorted(corpus_dir().iterdir(), key=lambda p: p.stat().st_size, reverse=True)[:args.largest]

    def read_montepy(path):
        return montepy.read_input(str(path))

    print("vexopy %s, MontePy %s; medians of %d (vexopy) and %d (MontePy) loads"
          % (vexopy.version(), montepy.__version__, args.repeats, args.montepy_repeats))
    header = "%-38s %8s %6s %11s %11s %12s %12s %8s" % (
        "deck", "size kB", "cells", "vexopy ms", "(best)", "MontePy ms", "(best)", "ratio")
    print(header)
    print("-" * len(header))
    failures = []
    for path in decks:
        name = path.name
        ours_median, ours_best, system = timings(vexopy.load_mcnp, path, args.repeats)
        try:
            theirs_median, theirs_best, problem = timings(read_montepy, path, args.montepy_repeats)
        except Exception as e:  # MontePy refuses some decks of the corpus
            print("%-38s MontePy refuses it: %s" % (name, type(e).__name__))
            continue
        if system.cell_count != len(problem.cells):
            failures.append("%s: vexopy reads %d cells, MontePy %d" % (name, system.cell_count, len(problem.cells)))
        ratio = theirs_median / ours_median
        if ratio < args.min_ratio:
            failures.append("%s: %.1fx is below %.0fx" % (name, ratio, args.min_ratio))
        print("%-38s %8.1f %6d %11.2f %11.2f %12.1f %12.1f %7.0fx" % (
            name, path.stat().st_size / 1e3, system.cell_count, ours_median * 1e3, ours_best * 1e3,
            theirs_median * 1e3, theirs_best * 1e3, ratio))
        del system, problem
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
