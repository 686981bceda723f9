"""The `vexo` command line."""
import importlib.metadata
import subprocess
import sys

import pytest


def vexo(*args):
    return subprocess.run([sys.executable, "-m", "vexopy.cli", *args], capture_output=True, text=True,
                          timeout=300)


def test_console_script_is_registered():
    scripts = importlib.metadata.entry_points(group="console_scripts")
    assert [e.value for e in scripts if e.name == "vexo"] == ["vexopy.cli:main"]


@pytest.mark.parametrize("args, words", [
    ((), ["info", "convert", "check"]),
    (("info",), ["DECK", "bounding box"]),
    (("convert",), ["IN", "OUT", ".imcnp"]),
    (("check",), ["DECK", "--max-overlaps"]),
])
def test_help(args, words):
    done = vexo(*args, "--help")
    assert done.returncode == 0
    for word in words:
        assert word in done.stdout


@pytest.mark.parametrize("args, message", [
    (("info", "/no/such/deck.i"), "vexo: error: no such file: '/no/such/deck.i'"),
    (("check", "/no/such/deck.inp"), "vexo: error: no such file: '/no/such/deck.inp'"),
    (("convert", "/no/such/deck.i", "out.i"), "vexo: error: no such file: '/no/such/deck.i'"),
    (("info", "model.xyz"), "vexo: error: cannot tell the format of 'model.xyz' from its extension "
                            "(known: .i, .inp, .mcnp, .imcnp)"),
    (("convert", "in.i", "out.stl"), "vexo: error: cannot tell the format of 'out.stl' from its extension "
                                     "(known: .i, .inp, .mcnp, .imcnp)"),
    (("frobnicate",), None),
    ((), None),
])
def test_bad_input_is_one_line_and_status_1(args, message):
    done = vexo(*args)
    assert done.returncode == 1
    assert done.stdout == ""
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and "Traceback" not in done.stderr, done.stderr
    if message:
        assert lines[0] == message
    else:
        assert lines[0].startswith("vexo: error: ")
