"""The `vexo` command: summarise, convert and check geometry decks.

    vexo info DECK        cells, surfaces, universes, materials, bounding box
    vexo convert IN OUT   rewrite a deck; formats follow the file extensions
    vexo check DECK       load, validate, report problems with their cards

Errors are one line on standard error and exit status 1.
"""
import argparse
import logging
import os
import sys

from . import _vexo

# Boxes reaching this far are the library's stand-ins for "unbounded"
# (complements carry 1e6, the infinite box 1e10).
UNBOUNDED = 1e6

# Formats by file extension (lower case). MCNP is the only one so far.
MCNP_EXTENSIONS = (".i", ".inp", ".mcnp", ".imcnp")


class CliError(Exception):
    """A problem with the user's input, reported as one line."""


def _format_of(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in MCNP_EXTENSIONS:
        return "mcnp"
    raise CliError("cannot tell the format of '%s' from its extension (known: %s)"
                   % (path, ", ".join(MCNP_EXTENSIONS)))


def _load(path):
    _format_of(path)
    if not os.path.isfile(path):
        raise CliError("no such file: '%s'" % path)
    return _vexo.load_mcnp(path)


def _write(system, path):
    _format_of(path)
    system.export_mcnp(path)


class _Collect(logging.Handler):
    """Keeps the library's warnings while a check runs."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def _quiet_library():
    # The library reports through the "vexopy" logger; with no handler
    # configured Python would echo its warnings to stderr, next to our own
    # one-line reports.
    logger = logging.getLogger("vexopy")
    logger.propagate = False
    logger.addHandler(logging.NullHandler())
    return logger


def cmd_info(args, out):
    system = _load(args.deck)
    print("deck:        %s" % args.deck, file=out)
    print("cells:       %d" % system.cell_count, file=out)
    print("surfaces:    %d" % system.surface_count, file=out)
    print("universes:   %d" % system.universe_count, file=out)
    print("materials:   %d" % system.material_count(), file=out)
    # The outermost cells (a graveyard, the world outside) are usually
    # unbounded: their boxes reach the library's "infinite" extent (1e10) or
    # a complement's (1e6). The box shown is that of the other top-level
    # cells.
    boxes = [system.get_cell_by_index(i)["bbox"] for i in system.get_cells_by_universe(0)]
    bounded = [b for b in boxes if max(abs(v) for v in b) < UNBOUNDED]
    if bounded:
        # (xmin, xmax, ymin, ymax, zmin, zmax): minima at even positions.
        box = tuple((min if k % 2 == 0 else max)(b[k] for b in bounded) for k in range(6))
        print("bounding box: x [%g, %g]  y [%g, %g]  z [%g, %g]" % box, file=out)
        print("              (%d bounded top-level cells, %d unbounded)" % (len(bounded), len(boxes) - len(bounded)),
              file=out)
    else:
        print("bounding box: none (no bounded cells in universe 0)", file=out)
    return 0


def cmd_convert(args, out):
    _format_of(args.output)
    system = _load(args.input)
    _write(system, args.output)
    print("wrote %s (%d cells, %d surfaces)" % (args.output, system.cell_count, system.surface_count), file=out)
    return 0


def cmd_check(args, out):
    system = _load(args.deck)
    collect = _Collect()
    logger = logging.getLogger("vexopy")
    logger.addHandler(collect)
    try:
        structural = system.validate()
    finally:
        logger.removeHandler(collect)
    problems = list(collect.messages)
    if structural and not problems:
        problems.append("%d structural problem(s) in the CSG trees" % structural)
    for i, j in system.find_overlaps(args.max_overlaps):
        problems.append("cells %d and %d overlap" % (system.get_cell_id(i), system.get_cell_id(j)))
    for line in problems:
        print("%s: %s" % (args.deck, line), file=out)
    if problems:
        print("%s: %d problem(s)" % (args.deck, len(problems)), file=out)
        return 1
    print("%s: OK (%d cells, %d surfaces)" % (args.deck, system.cell_count, system.surface_count), file=out)
    return 0


class _Parser(argparse.ArgumentParser):
    """Usage errors are input errors too: one line and status 1."""

    def error(self, message):
        self.exit(1, "%s: error: %s\n" % (self.prog, message))


def build_parser():
    parser = _Parser(
        prog="vexo", description="Summarise, convert and check Monte Carlo geometry decks.")
    parser.add_argument("--version", action="version", version="vexo " + _vexo.version())
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    info = sub.add_parser("info", help="summarise a deck",
                          description="Print the counts of cells, surfaces, universes and materials of a deck "
                                      "and the bounding box of its top-level cells.")
    info.add_argument("deck", metavar="DECK", help="input deck (MCNP: %s)" % " ".join(MCNP_EXTENSIONS))
    info.set_defaults(run=cmd_info)

    convert = sub.add_parser("convert", help="rewrite a deck in the format of OUT's extension",
                             description="Read IN and write it as OUT; each file's format follows its "
                                         "extension (MCNP: %s)." % " ".join(MCNP_EXTENSIONS))
    convert.add_argument("input", metavar="IN", help="input deck")
    convert.add_argument("output", metavar="OUT", help="output deck")
    convert.set_defaults(run=cmd_convert)

    check = sub.add_parser("check", help="load and validate a deck, listing problems",
                           description="Load a deck (a card that cannot be read stops here), validate its CSG "
                                       "trees and screen its top-level cells for overlaps. Exit status 1 when "
                                       "any problem is found.")
    check.add_argument("deck", metavar="DECK", help="input deck (MCNP: %s)" % " ".join(MCNP_EXTENSIONS))
    check.add_argument("--max-overlaps", type=int, default=100, metavar="N",
                       help="report at most N overlapping pairs (default 100)")
    check.set_defaults(run=cmd_check)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    _quiet_library()
    try:
        return args.run(args, sys.stdout)
    except CliError as e:
        message = str(e)
    except (OSError, ValueError, RuntimeError) as e:
        # The library's messages already name the file, card and reason.
        message = str(e)
    except KeyboardInterrupt:
        message = "interrupted"
    first_line = message.splitlines()[0] if message else "failed"
    print("vexo: error: %s" % first_line, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
