"""The files a command reads and the places it writes, checked together
before anything runs, so that no command destroys its input: no output may be
a file the command reads (the same device and inode, so also under another
name through a hard or symbolic link), no two outputs may be one place, and a
report folder must be a folder or one that can be made. The same rules and
words as the tool's own check."""

from __future__ import annotations

import os


def _place(path):
    """(device, inode, rest): the file a path names through its links, or for
    one that does not exist yet its nearest existing folder and the rest of
    the path below it."""
    head, rest = os.path.realpath(path), ""
    while True:
        try:
            st = os.stat(head)
            return st.st_dev, st.st_ino, rest
        except OSError:
            head, tail = os.path.split(head)
            rest = tail + ("/" + rest if rest else "")


def _folder_fault(folder):
    parts = os.path.normpath(folder).split(os.sep)
    deepest = "."
    for i in range(1, len(parts) + 1):
        part = os.sep.join(parts[:i]) or os.sep
        if not os.path.exists(part):
            break
        if not os.path.isdir(part):
            return f"report folder '{folder}': '{part}' exists and is not a directory"
        deepest = part
    if not os.access(deepest, os.W_OK | os.X_OK):
        return f"report folder '{folder}' cannot be written: '{deepest}' is not writable"
    return None


def clashes(inputs, outputs, folders=()):
    """One line per clash. inputs: (what, path) of the files read; outputs:
    (what, path, hint) of the files written; folders: report folders."""
    lines = [f for f in (_folder_fault(d) for d in folders if d) if f]
    read = []
    for what, path in inputs:
        if path:
            try:
                st = os.stat(path)
                read.append((what, path, (st.st_dev, st.st_ino, "")))
            except OSError:
                pass
    groups = {}
    for what, path, hint in outputs:
        if path:
            groups.setdefault(_place(path), []).append((what, path, hint))
    for place, group in groups.items():
        what, path, hint = group[0]
        readers = [(w, p) for w, p, i in read if i == place]
        if len(group) < 2 and not readers:
            continue
        clauses = []
        if len(group) > 1:
            clauses.append("is also the " + " and the ".join(f"{w} '{p}'" for w, p, _ in group[1:]))
        if readers:
            names = " and the ".join(f"{w} '{p}'" for w, p in readers)
            clauses.append(f"is the {names}" + ("" if all(p == path for _, p in readers) else " (the same file)"))
        line = f"{what} '{path}' " + ", and ".join(clauses)
        if readers:
            left = f"the {readers[0][0]} is" if len(readers) == 1 else "the inputs are"
            line += f"; {left} left untouched ({hint})"
        else:
            line += f"; nothing was written ({hint})"
        lines.append(line)
    return lines


def replace_atomically(path, write):
    """Calls write(tmp) with a temporary of a fresh name beside path (never a
    name found there, which could be a link to elsewhere), then renames it
    into place; a write that fails leaves neither it nor a changed path."""
    import tempfile
    d = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".tmp-", dir=d)
    os.close(fd)
    try:
        write(tmp)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
