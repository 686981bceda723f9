"""vexopy: constructive-solid-geometry models of Monte Carlo transport codes.

The native library's log goes to the Python logger named "vexopy".
"""

from ._vexo import *  # noqa: F401,F403
from ._vexo import System, version

__version__ = version()
