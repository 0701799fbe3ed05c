"""TavroRec on NumPy arrays: the recording chain, each of its stages and the
tuning files, with the same results to the bit as the ``tavrorec`` tool.

Audio is an array of shape ``(frames,)`` (mono) or ``(frames, channels)``
with one or two channels, as soundfile and SciPy use it, and the sampling
rate is given in hertz. ``int16`` stays ``int16``; ``float32`` and
``float64`` come back in the same type (1.0 = full scale; the chain works on
16-bit samples, so input beyond full scale is clipped and NaN samples are
processed as 0, as the tool reads float files, each with an
:class:`InputWarning` giving the count).

The library keeps its state globally, one chain per process: while a
:class:`Chain` is open, no other chain, :func:`process` or :func:`stage` call
can run in the same process. Use separate processes to work on files in
parallel. Calls hold a lock, so threads never interleave inside the library.

``python -m tavrorec ARGS`` (and the ``tavrorec`` command that pip installs)
runs the command-line tool that belongs to the package.
"""

from . import _tavrorec
from ._tuning import Tuning
from ._processing import CHAINS, STAGES, SUPPORTED_RATES, Chain, InputWarning, Trace, WindTrace, process, stage

__version__: str = _tavrorec.version

__all__ = ["__version__", "process", "stage", "Chain", "Trace", "WindTrace", "Tuning", "InputWarning", "CHAINS", "STAGES", "SUPPORTED_RATES"]

# Judging tunings over a corpus (tavrorec evaluate; tavrorec.metrics and
# tavrorec.corpus beside it): SciPy, pandas and Dask are imported only when
# it runs.
from .evaluation import evaluate  # noqa: E402

__all__ += ["evaluate"]
