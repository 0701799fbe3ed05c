"""Tuning files: the calibration filters of the two microphones and the three
tuning words, read, checked and written by the tool's own code."""

from __future__ import annotations

import json
import os
import tempfile
import warnings
from collections.abc import Mapping
from typing import Any, Dict, List, Optional, Union

import numpy as np

from . import _tavrorec as _core


#: A file name, as open() takes it.
PathName = Union[str, os.PathLike[str]]


def _json_value(v: Any) -> Any:
    # NumPy values as a filter designer produces them.
    if isinstance(v, np.ndarray):
        return v.tolist()
    if isinstance(v, np.bool_):
        return bool(v)
    if isinstance(v, np.integer):
        return int(v)
    if isinstance(v, np.floating):
        return float(v)
    raise TypeError(f"tuning: a value of type {type(v).__name__} cannot be part of a tuning ({v!r})")


def _too_deep(d: Any) -> Optional[str]:
    """The field path of the first value nested deeper than the tuning
    files allow, in the checker's form, or None (walked without recursion,
    for a dictionary too deep for json.dumps)."""
    limit = _core.max_tuning_depth
    todo = [(d, "", 1)]
    while todo:
        v, path, depth = todo.pop()
        if not isinstance(v, (Mapping, list, tuple)):
            continue
        if depth > limit:
            return path
        items = v.items() if isinstance(v, Mapping) else enumerate(v)
        for k, x in reversed(list(items)):
            step = f"[{k}]" if not isinstance(v, Mapping) else (str(k) if not path else f".{k}")
            todo.append((x, path + step, depth + 1))
    return None


class Tuning:
    """A tuning: calibration filters (an FIR and three biquad sections per
    microphone, one coefficient row or set per sampling rate) and the tuning
    words ``right_polarity``, ``low_volume_gain_db`` and ``ns_level``.

    ``Tuning()`` is the default (filters off, polarity 1, -5 dB, level 0).
    The dictionary form is the tuning-file JSON (see the README); invalid
    content raises ValueError naming the field, as the tool does. What loads
    but may not do what is meant (an FIR whose accumulator can wrap for loud
    input) gives a UserWarning with the tool's message, and stays listed in
    :attr:`warnings`.
    """

    def __init__(self) -> None:
        self._core: Any = _core._Tuning()

    @classmethod
    def _wrap(cls, core: Any) -> Tuning:
        t = cls.__new__(cls)
        t._core = core
        for w in core.warnings:
            warnings.warn(w, UserWarning, stacklevel=3)
        return t

    @classmethod
    def load(cls, path: PathName) -> Tuning:
        """Reads and checks a tuning file."""
        return cls._wrap(_core._Tuning.read(os.fspath(path)))

    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> Tuning:
        """Checks a tuning given as a dictionary of the file's form (rates as
        keys may be strings or integers; NumPy arrays and numbers are taken
        as lists and numbers)."""
        if not isinstance(d, Mapping):
            raise TypeError(f"tuning must be a dict of the tuning-file form (got {type(d).__name__})")
        try:
            text = json.dumps(d, default=_json_value)
        except RecursionError:
            path = _too_deep(d)
            if path is None:
                raise
            if len(path) > 120:
                path = path[:117] + "..."
            raise ValueError(f"tuning: {path}: nested deeper than {_core.max_tuning_depth} levels of objects and "
                             "arrays (a tuning nests 7); is this the right file?") from None
        return cls._wrap(_core._Tuning.parse(text, ""))

    def to_dict(self) -> Dict[str, Any]:
        """The tuning in the file's form, every field written out."""
        return json.loads(self._core.text())

    def to_json(self) -> str:
        """The text that :meth:`save` writes."""
        return self._core.text()

    def save(self, path: PathName) -> None:
        """Writes the tuning file (through a temporary file in the same
        folder, so an existing file is replaced only once all is written)."""
        path = os.fspath(path)
        folder = os.path.dirname(os.path.abspath(path))
        fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".tmp-", dir=folder)
        try:
            with os.fdopen(fd, "w", encoding="utf-8") as f:
                f.write(self._core.text())
            os.chmod(tmp, 0o666 & ~_umask())
            os.replace(tmp, path)
        except BaseException:
            if os.path.exists(tmp):
                os.unlink(tmp)
            raise

    @property
    def warnings(self) -> List[str]:
        """What the checker warned about when the tuning was read (a list of
        messages, each naming the field)."""
        return list(self._core.warnings)

    @property
    def source(self) -> Optional[str]:
        """The file it was loaded from, or None."""
        return self._core.source or None

    @property
    def ns_level(self) -> int:
        return self._core.ns_level

    @property
    def low_volume_gain_db(self) -> int:
        return self._core.low_volume_gain_db

    @property
    def right_polarity(self) -> int:
        return self._core.right_polarity

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Tuning) and self._core.text() == other._core.text()

    def __repr__(self) -> str:
        src = f" from {self.source!r}" if self.source else ""
        return (f"<tavrorec.Tuning{src}: right_polarity {self.right_polarity}, "
                f"low_volume_gain_db {self.low_volume_gain_db}, ns_level {self.ns_level}>")


#: What a ``tuning`` argument takes: a Tuning, a dict of the file's form, a
#: file name, or None (the default tuning).
TuningLike = Union[Tuning, Mapping[str, Any], PathName, None]


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def as_tuning(tuning: TuningLike) -> Tuning:
    """None, a Tuning, a dict of the file's form or a file name, as a Tuning."""
    if tuning is None:
        return Tuning()
    if isinstance(tuning, Tuning):
        return tuning
    if isinstance(tuning, Mapping):
        return Tuning.from_dict(tuning)
    if isinstance(tuning, (str, os.PathLike)):
        return Tuning.load(tuning)
    raise TypeError(f"tuning must be a tavrorec.Tuning, a dict, a file name or None (got {type(tuning).__name__})")
