"""TavroRec on NumPy arrays: the recording chain, each of its stages and the
tuning files, with the same results to the bit as the ``tavrorec`` tool.

Audio is an array of shape ``(frames,)`` (mono) or ``(frames, channels)``
with one or two channels, as soundfile and SciPy use it, and the sampling
rate is given in hertz. ``int16`` stays ``int16``; ``float32`` and
``float64`` come back in the same type (1.0 = full scale; the chain works on
16-bit samples, so input beyond full scale is clipped as the tool clips float
files).

The library keeps its state globally, one chain per process: while a
:class:`Chain` is open, no other chain, :func:`process` or :func:`stage` call
can run in the same process. Use separate processes to work on files in
parallel. Calls hold a lock, so threads never interleave inside the library.
"""

from ._tuning import Tuning
from ._processing import CHAINS, STAGES, SUPPORTED_RATES, Chain, Trace, WindTrace, process, stage

__all__ = ["process", "stage", "Chain", "Trace", "WindTrace", "Tuning", "CHAINS", "STAGES", "SUPPORTED_RATES"]

# Judging tunings over a corpus (tavrorec evaluate; tavrorec.metrics and
# tavrorec.corpus beside it): SciPy, pandas and Dask are imported only when
# it runs.
from .evaluation import evaluate  # noqa: E402

__all__ += ["evaluate"]
