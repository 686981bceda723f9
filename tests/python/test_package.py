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


def test_log_levels_map_to_the_python_logger():
    import logging
    import pytest
    with pytest.raises(ValueError, match="Invalid log level"):
        vexopy.set_log_level(6)
    vexopy.set_log_level(4)
    assert vexopy.get_log_level() == 4
    assert logging.getLogger("vexopy").level == logging.DEBUG
    vexopy.set_log_level(2)
    assert vexopy.get_log_level() == 2


def test_config_round_trip_and_range_checks():
    import pytest
    s = vexopy.System()
    config = s.get_config()
    assert config["abs_tol"] == 1e-14 and config["void_max_depth"] == 8
    s.set_tolerance()
    assert s.get_config()["abs_tol"] == 1e-6
    with pytest.raises(ValueError, match="abs_tol"):
        s.set_config({"abs_tol": 0.0})
    with pytest.raises(KeyError):
        s.set_config({"no_such_key": 1})
    assert s.get_config()["abs_tol"] == 1e-6
