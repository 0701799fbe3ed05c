"""The chain and its stages on NumPy arrays, through the tool's processors."""

from __future__ import annotations

import numbers
import warnings
from dataclasses import dataclass
from typing import Dict, Literal, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import _tavrorec as _core
from ._tuning import TuningLike, as_tuning

ChainName = Literal["standard", "interview", "low-volume"]
StageName = Literal["calibration", "wind", "record", "record-interview", "mbc", "low-volume"]

SUPPORTED_RATES = tuple(_core.supported_rates)
STAGES = tuple(_core.stage_names)
CHAINS = ("standard", "interview", "low-volume")
_DTYPES = (np.dtype(np.int16), np.dtype(np.float32), np.dtype(np.float64))
_MAX_BLOCK = _core.max_block


class InputWarning(UserWarning):
    """Floating-point input that the chain cannot take as it is: samples
    beyond full scale (clipped to it) or NaN samples (processed as 0). One
    warning per kind and call, with the count, in the tool's words."""

    __module__ = "tavrorec"


# ------------------------------------------------------------ arguments
def _frames(audio, what="audio"):
    """The audio as C-ordered int16 frames of shape (n, channels), with the
    dtype and shape to give back."""
    a = np.asarray(audio)
    native = a.dtype.newbyteorder("=")
    if native not in _DTYPES:
        raise TypeError(f"{what} must hold int16, float32 or float64 samples (got {a.dtype})")
    if a.dtype != native:
        a = a.astype(native)
    if a.ndim == 1:
        frames = a.reshape(-1, 1)
    elif a.ndim == 2:
        frames = a
    else:
        raise ValueError(f"{what} must have shape (frames,) or (frames, channels) (got shape {a.shape})")
    if frames.shape[1] not in (1, 2):
        raise ValueError(f"{what} has {frames.shape[1]} channels; supported: 1 (mono) or 2 (stereo)")
    if native == np.int16:
        x = np.ascontiguousarray(frames)
    else:
        x, clipped, nan = _core.to_int16(np.ascontiguousarray(frames))
        # stacklevel 3: the warning names the caller of process, stage or
        # Chain.process.
        if clipped:
            warnings.warn(f"{what}: {clipped} samples beyond full scale were clipped", InputWarning, stacklevel=3)
        if nan:
            warnings.warn(f"{what}: {nan} NaN samples were read as 0", InputWarning, stacklevel=3)
    return x, native, a.shape


def _back(frames16, dtype, shape):
    out = frames16.reshape(shape)
    if dtype == np.int16:
        return out
    return out.astype(dtype) / dtype.type(32768)


def _rate(rate):
    if isinstance(rate, (bool, np.bool_)) or not isinstance(rate, numbers.Integral):
        raise TypeError(f"rate must be an integer number of hertz (got {rate!r})")
    rate = int(rate)
    if rate not in SUPPORTED_RATES:
        raise ValueError(f"a sampling rate of {rate} Hz is not supported; supported rates: {_core.supported_rates_text}")
    return rate


def _integer(name, value, lo, hi, none):
    """An integer option from lo to hi; None gives `none`."""
    if value is None:
        return none
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer from {lo} to {hi} (got {value!r})")
    if not lo <= value <= hi:
        raise ValueError(f"{name} must be an integer from {lo} to {hi} (got {value})")
    return int(value)


def _switch(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False (got {value!r})")
    return bool(value)


def _chain_name(chain):
    if chain not in CHAINS:
        raise ValueError(f"unknown chain {chain!r}; chains: {', '.join(CHAINS)}")
    return chain


def _channels(channels):
    if isinstance(channels, (bool, np.bool_)) or not isinstance(channels, numbers.Integral):
        raise TypeError(f"channels must be 1 or 2 (got {channels!r})")
    if channels not in (1, 2):
        raise ValueError(f"{channels} channels are not supported; supported: 1 (mono) or 2 (stereo)")
    return int(channels)


# ------------------------------------------------------------ trace
@dataclass(frozen=True)
class WindTrace:
    """The wind noise reduction state after every processing frame (512
    pairs) of the chain: arrays of one value per frame."""

    time: np.ndarray              # seconds of input the chain had processed
    decision: np.ndarray          # balance result, + 3 without wind
    sign_test_wind: np.ndarray    # 1 while the sign-imbalance test reports wind
    balance: np.ndarray           # 0 balanced, 1 right microphone weak, 2 left weak
    transition_state: np.ndarray  # 0 dry, 1 warm-up, 2 fade in, 3 processed, 4 refill, 5 fade out
    level: np.ndarray             # transition level, 0..24000 pairs
    strength: np.ndarray          # suppression strength 0..10 while active, else 0
    active: np.ndarray            # 1 while the suppression is switched on


@dataclass(frozen=True)
class Trace:
    """What the tool's report shows, as arrays: level envelopes of input and
    output over 10 ms windows (both channels together), the overall gain, and
    the wind noise reduction state (None when wind noise reduction did not
    run: another chain, wind=False, or a rate other than 48 kHz)."""

    rate: int
    window: int                   # pairs per level window (10 ms)
    time: np.ndarray              # start of each window, seconds
    input_db: np.ndarray          # RMS level, dBFS; -inf for digital silence
    output_db: np.ndarray
    gain_db: np.ndarray           # output minus input; NaN where the input is below -80 dBFS
    wind: Optional[WindTrace]
    latency: int                  # pairs
    latency_parts: Dict[str, int]
    aligned: bool
    description: str              # the settings as the tool's summary names them

    @staticmethod
    def _mean_squares(frames16, window):
        """Mean square of every whole window of frames16 (both channels)."""
        n = frames16.shape[0] // window
        x = frames16[: n * window].astype(np.float64).reshape(n, window * frames16.shape[1])
        return np.einsum("ij,ij->i", x, x) / x.shape[1]

    @classmethod
    def _build(cls, rate, window, ms_in, ms_out, wind, latency, latency_parts, aligned, description):
        with np.errstate(divide="ignore"):
            i = 10.0 * np.log10(ms_in / 32768.0**2)
            o = 10.0 * np.log10(ms_out / 32768.0**2)
        with np.errstate(invalid="ignore"):
            gain = np.where(np.isfinite(i) & np.isfinite(o) & (i > -80.0), o - i, np.nan)
        return cls(rate=rate, window=window, time=np.arange(len(i)) * (window / rate), input_db=i, output_db=o,
                   gain_db=gain, wind=None if wind is None else WindTrace(**wind), latency=latency,
                   latency_parts=dict(latency_parts), aligned=aligned, description=description)

    @classmethod
    def _make(cls, rate, inp16, out16, run, aligned):
        window = rate // 100
        return cls._build(rate, window, cls._mean_squares(inp16, window), cls._mean_squares(out16, window),
                          run["wind"], run["latency"], run["latency_parts"], aligned, run["description"])


class _StreamLevels:
    """The level windows of a stream fed in blocks: the mean squares of the
    whole windows so far, the same values Trace computes over the stream in
    one piece."""

    def __init__(self, window, channels):
        self.window = window
        self._carry = np.zeros((0, channels), dtype=np.int16)
        self._ms = []

    def add(self, frames16):
        x = np.concatenate([self._carry, frames16]) if len(self._carry) else frames16
        whole = (x.shape[0] // self.window) * self.window
        if whole:
            self._ms.append(Trace._mean_squares(x[:whole], self.window))
        self._carry = x[whole:].copy()

    def mean_squares(self):
        return np.concatenate(self._ms) if self._ms else np.zeros(0)


# ------------------------------------------------------------ whole arrays
@overload
def process(audio: npt.ArrayLike, rate: int, chain: ChainName = ..., ns_level: Optional[int] = ...,
            wind: bool = ..., calibration: bool = ..., tuning: TuningLike = ..., block: Optional[int] = ...,
            low_volume_db: Optional[int] = ..., align: bool = ..., trace: Literal[False] = ...) -> np.ndarray: ...


@overload
def process(audio: npt.ArrayLike, rate: int, chain: ChainName = ..., ns_level: Optional[int] = ...,
            wind: bool = ..., calibration: bool = ..., tuning: TuningLike = ..., block: Optional[int] = ...,
            low_volume_db: Optional[int] = ..., align: bool = ...,
            *, trace: Literal[True]) -> Tuple[np.ndarray, Trace]: ...


def process(audio: npt.ArrayLike, rate: int, chain: ChainName = "standard", ns_level: Optional[int] = None,
            wind: bool = True, calibration: bool = True, tuning: TuningLike = None, block: Optional[int] = None,
            low_volume_db: Optional[int] = None, align: bool = True,
            trace: bool = False) -> Union[np.ndarray, Tuple[np.ndarray, Trace]]:
    """Runs audio through a chain as the tool's ``process`` does, with the
    same result to the bit.

    chain: "standard", "interview" or "low-volume". ns_level: noise
    suppression 0..4 (default: the tuning's, else 0). wind, calibration:
    switches (wind noise reduction runs at 48 kHz in the standard chain
    only). tuning: a Tuning, a dict of the file's form or a file name.
    block: host block in pairs, 1..16383 (default 10 ms). low_volume_db:
    gain of the low-volume chain, -15..3 (default: the tuning's, else -5).
    align: trim the chain's delay so that output sample i belongs to input
    sample i (False: the output as the chain produced it). trace: also
    return a :class:`Trace`.

    Returns the output (shape and dtype of the input), or (output, trace).
    """
    rate = _rate(rate)
    chain = _chain_name(chain)
    ns = _integer("ns_level", ns_level, 0, 4, -1)
    lv = _integer("low_volume_db", low_volume_db, -15, 3, 99)
    blk = _integer("block", block, 1, _MAX_BLOCK, 0)
    wind = _switch("wind", wind)
    calibration = _switch("calibration", calibration)
    align = _switch("align", align)
    trace = _switch("trace", trace)
    t = as_tuning(tuning)
    x, dtype, shape = _frames(audio)
    run = _core.run_chain(x, rate, chain, wind, calibration, blk, t._core, ns, lv, align, trace)
    out = _back(run["audio"], dtype, shape)
    if trace:
        return out, Trace._make(rate, x, run["audio"], run, align)
    return out


def stage(name: StageName, audio: npt.ArrayLike, rate: int, tuning: TuningLike = None,
          ns_level: Optional[int] = None, low_volume_db: Optional[int] = None, align: bool = True) -> np.ndarray:
    """Runs one stage alone through its exported functions, as the tool's
    ``stage`` does: "calibration" (filters from the tuning; mono audio uses
    the right microphone's), "wind" (stereo only), "record",
    "record-interview", "mbc" (level from ns_level or the tuning) or
    "low-volume" (gain from low_volume_db or the tuning). align: trim the
    stage's delay. Returns the output in the input's shape and dtype."""
    if name not in STAGES:
        raise ValueError(f"unknown stage {name!r}; stages: {', '.join(STAGES)}")
    rate = _rate(rate)
    ns = _integer("ns_level", ns_level, 0, 4, -1)
    lv = _integer("low_volume_db", low_volume_db, -15, 3, 99)
    align = _switch("align", align)
    t = as_tuning(tuning)
    x, dtype, shape = _frames(audio)
    run = _core.run_stage(name, x, rate, t._core, ns, lv, align)
    return _back(run["audio"], dtype, shape)


# ------------------------------------------------------------ streaming
class Chain:
    """A chain kept open for streaming: each ``process(block)`` is one host
    block of the chain and returns a block of the same length (the chain's
    delay included: the first ``latency`` pairs of the stream are the
    chain's start-up), ``flush()`` returns the tail. Blocks of any lengths
    in any order give the same stream as one call.

    Only one chain can be open in a process (the library's state is global):
    close it with ``close()`` or use it in a ``with`` block.

    trace=True keeps what ``process(..., trace=True)`` returns, for the
    stream: :meth:`trace` gives a :class:`Trace` of the blocks so far (the
    output as the chain produced it, delay included, as with align=False).
    """

    def __init__(self, rate: int, channels: int, chain: ChainName = "standard", ns_level: Optional[int] = None,
                 wind: bool = True, calibration: bool = True, tuning: TuningLike = None,
                 low_volume_db: Optional[int] = None, trace: bool = False) -> None:
        self.rate = _rate(rate)
        self.channels = _channels(channels)
        self.chain = _chain_name(chain)
        ns = _integer("ns_level", ns_level, 0, 4, -1)
        lv = _integer("low_volume_db", low_volume_db, -15, 3, 99)
        self._tracing = _switch("trace", trace)
        t = as_tuning(tuning)
        self._last = (np.dtype(np.int16), 1 if self.channels == 1 else 2)
        self._c = _core._Chain(self.rate, self.channels, self.chain, _switch("wind", wind),
                               _switch("calibration", calibration), t._core, ns, lv, self._tracing)
        self._new_stream()
        self._ended = None  # levels of the stream the last flush() ended

    def _new_stream(self) -> None:
        window = self.rate // 100
        self._levels = (_StreamLevels(window, self.channels), _StreamLevels(window, self.channels))

    def process(self, block: npt.ArrayLike) -> np.ndarray:
        """Processes one block; returns the block's length of output."""
        x, dtype, shape = _frames(block, "block")
        if x.shape[1] != self.channels:
            raise ValueError(f"the block has {x.shape[1]} channels; the chain was made for {self.channels}")
        out = self._c.process(x)
        self._last = (dtype, len(shape))
        if self._tracing:
            self._ended = None
            self._levels[0].add(x)
            self._levels[1].add(out)
        return _back(out, dtype, shape)

    def flush(self) -> np.ndarray:
        """The tail of the stream: ``latency`` pairs (the chain fed with
        silence), in the dtype and layout of the last block. The chain then
        starts a new stream, as after reset()."""
        out = self._c.flush()
        if self._tracing:
            self._levels[0].add(np.zeros_like(out))
            self._levels[1].add(out)
            self._ended = self._levels
            self._new_stream()
        dtype, ndim = self._last
        shape = (out.shape[0],) if ndim == 1 else out.shape
        return _back(out, dtype, shape)

    def trace(self) -> Trace:
        """The :class:`Trace` of the current stream so far; right after
        flush(), of the stream it ended (its tail, the chain fed with
        silence, included), until the next block. Needs trace=True."""
        if not self._tracing:
            raise RuntimeError("this chain keeps no trace: open it with trace=True")
        ended = self._ended is not None
        levels = self._ended if ended else self._levels
        return Trace._build(self.rate, levels[0].window, levels[0].mean_squares(), levels[1].mean_squares(),
                            self._c.wind_trace(ended), self.latency, self.latency_parts, False, self._c.description)

    def reset(self) -> None:
        """Starts a new stream (the chain set up again)."""
        self._c.reset()
        if self._tracing:
            self._ended = None
            self._new_stream()

    def close(self) -> None:
        """Closes the chain; the library is free for other chains again."""
        self._c.close()

    @property
    def closed(self) -> bool:
        return self._c.closed

    @property
    def latency(self) -> int:
        """The chain's delay in pairs."""
        return self._c.latency

    @property
    def latency_parts(self) -> Dict[str, int]:
        """The delay part by part, as the tool prints it: {part: pairs}."""
        return dict(self._c.latency_parts)

    def __enter__(self) -> "Chain":
        return self

    def __exit__(self, *exc: object) -> Literal[False]:
        self.close()
        return False

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"latency {self.latency} pairs"
        return f"<tavrorec.Chain {self.chain}, {self.rate} Hz, {self.channels} channel(s); {state}>"
