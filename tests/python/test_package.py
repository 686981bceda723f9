"""The installed package and its extension module."""
import subprocess
import sys

import vexopy


def test_version_matches_the_library():
    assert vexopy.version() == "0.1.0"
    assert vexopy.__version__ == "0.1.0"


def test_import_in_a_fresh_interpreter():
    out = subprocess.run([sys.executable, "-c", "import vexopy; print(vexopy.version())"],
                         capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "0.1.0"
