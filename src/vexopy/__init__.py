"""vexopy: constructive-solid-geometry models of Monte Carlo transport codes."""

from ._vexo import version

__version__ = version()
__all__ = ["version"]
