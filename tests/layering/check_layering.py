#!/usr/bin/env python3
"""The layering check: every production file includes only what its folder's row may use.

It reads the folder table of ARCHITECTURE.md ("## Folders": folder | what lives there | may use)
and every C and C++ file of the tree outside tests/, testing/, bench/ and fuzz/ folders, and fails,
naming the file, the line and the include, where a file includes

- a header of another folder whose row its own row's "may use" cell does not name, or
- a library header whose library (LIBRARIES below) the cell does not name, or
- a header that is neither of the tree, nor of a library below, nor of the standard library and
  the system's C interfaces (which every folder may use).

A file belongs to the row of the longest folder that holds it (`shell/app/` before `shell/`); a
folder without a row of its own belongs to the row above it. A cell is a comma-separated list.
An item names a folder when it begins with the folder's name ("store", "media's name rule"); when
it also names headers of that folder in backquotes, only those headers ("export's ZIP writer
(`export/zip_writer.h`)"). An item names a library when it begins with the library's name as
LIBRARIES spells it ("Boost.Beast", "GTK 3", "zlib (PNG chunk CRCs)"). Other items (the page's
packages, prose) name nothing the check knows.

    check_layering.py [--root DIR] [--map FILE]

Exit status 0 when every include is named, 1 with one line per include that is not, 2 when the
map cannot be read or a cell of its table is longer than MAX_CELL characters.
"""
from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field
from pathlib import Path

# Library header prefixes and the names the cells give them. A prefix ending in "/" matches a
# folder of headers, any other the one header.
LIBRARIES: dict[str, tuple[str, ...]] = {
    "nlohmann": ("nlohmann/",),
    "simdjson": ("simdjson.h",),
    "PCRE2": ("pcre2.h",),
    "brotli": ("brotli/",),
    "Boost.Asio": ("boost/asio/", "boost/asio.hpp"),
    "Boost.Beast": ("boost/beast/", "boost/beast.hpp"),
    "libsodium": ("sodium.h", "sodium/"),
    "libargon2": ("argon2.h",),
    "libb2": ("blake2.h",),
    "zlib": ("zlib.h",),
    "minizip": ("minizip/",),
    "libarchive": ("archive.h", "archive_entry.h"),
    "libcurl": ("curl/",),
    "SQLite": ("sqlite3.h",),
    "GLib": ("glib.h", "glib/", "gio/", "glib-object.h"),
    "GTK": ("gtk/", "gdk/"),
    "WebKitGTK": ("webkit2/", "JavaScriptCore/", "jsc/"),
    "libsecret": ("libsecret/",),
    "libecal": ("libecal/", "libedataserver/", "libical/", "libical-glib/"),
    "FFmpeg": ("libavcodec/", "libavformat/", "libavfilter/", "libavutil/", "libswscale/",
               "libswresample/"),
    "GoogleTest": ("gtest/", "gmock/"),
}

# C and POSIX headers (and the compiler's intrinsics) every folder may include, beside the C++
# standard library's headers, which have no extension.
SYSTEM_HEADERS = {
    "assert.h", "ctype.h", "dirent.h", "dlfcn.h", "emmintrin.h", "endian.h", "errno.h", "fcntl.h",
    "fnmatch.h", "glob.h", "grp.h", "ifaddrs.h", "immintrin.h", "inttypes.h", "limits.h",
    "locale.h", "math.h", "netdb.h", "poll.h", "pthread.h", "pwd.h", "sched.h", "semaphore.h",
    "signal.h", "spawn.h", "stdarg.h", "stddef.h", "stdint.h", "stdio.h", "stdlib.h", "string.h",
    "strings.h", "syslog.h", "termios.h", "time.h", "unistd.h", "wchar.h", "xmmintrin.h",
}
SYSTEM_PREFIXES = ("sys/", "linux/", "arpa/", "netinet/", "net/")

# Folders whose files are no production code.
LEFT_OUT = {"tests", "testing", "bench", "fuzz"}
# Folders of the checkout that hold no source of the tree.
NOT_SOURCE = {".git", "node_modules", "build", "dist", "ci-artifacts"}
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


# A row is read at a glance: a folder that needs more words gets a section under the table or a
# README of its own.
MAX_CELL = 600


class MapError(Exception):
    pass


@dataclass
class Row:
    folder: str                                 # "shell/app/"
    folders: set[str] = field(default_factory=set)  # named folders, whole
    headers: set[str] = field(default_factory=set)  # named headers of a folder named only in part
    libraries: set[str] = field(default_factory=set)


def split_cell(cell: str) -> list[str]:
    """The cell's items: its text split at commas and semicolons outside parentheses."""
    items, depth, current = [], 0, []
    for ch in cell:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth = max(0, depth - 1)
        if ch in ",;" and depth == 0:
            items.append("".join(current).strip())
            current = []
        else:
            current.append(ch)
    items.append("".join(current).strip())
    return [i for i in items if i]


def begins_with(item: str, name: str) -> bool:
    """True when `item` begins with `name` as a whole word ("media's name rule" with "media")."""
    plain = item.replace("`", "")
    if not plain.startswith(name):
        return False
    rest = plain[len(name):]
    return rest == "" or not (rest[0].isalnum() or rest[0] in "_-./")


def read_map(text: str) -> dict[str, Row]:
    """The folder table of the map: folder → its row."""
    lines = text.splitlines()
    try:
        start = lines.index("## Folders")
    except ValueError:
        raise MapError('no section "## Folders"') from None
    table = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("|"):
            table.append(line)
    if len(table) < 3:
        raise MapError("the folder table has no rows")
    raw: list[tuple[list[str], str]] = []
    for line in table[2:]:
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            raise MapError(f"a row of the folder table has {len(cells)} cells: {line}")
        folders = re.findall(r"`([^`]+/)`", cells[0])
        if not folders:
            raise MapError(f"a row of the folder table names no folder: {line}")
        for cell in cells:
            if len(cell) > MAX_CELL:
                raise MapError(f"a cell of the row {cells[0]} has {len(cell)} characters, more "
                               f"than {MAX_CELL}: say the rest in a section under the table")
        raw.append((folders, cells[2]))
    names = {f.rstrip("/"): f for folders, _ in raw for f in folders}
    rows: dict[str, Row] = {}
    for folders, cell in raw:
        for folder in folders:
            row = Row(folder)
            for item in split_cell(cell):
                for name, prefix in names.items():
                    if begins_with(item, name):
                        parts = [h for h in re.findall(r"`([^`]+)`", item)
                                 if h.startswith(prefix) and not h.endswith("/")]
                        if parts:
                            row.headers.update(parts)
                        else:
                            row.folders.add(prefix)
                for library in LIBRARIES:
                    if begins_with(item, library):
                        row.libraries.add(library)
            rows[folder] = row
    return rows


def row_of(path: str, rows: dict[str, Row]) -> str | None:
    """The longest folder of the table that holds `path`."""
    best = None
    for folder in rows:
        if path.startswith(folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def library_of(header: str) -> str | None:
    for name, prefixes in LIBRARIES.items():
        for prefix in prefixes:
            if header == prefix or (prefix.endswith("/") and header.startswith(prefix)):
                return name
    return None


def is_system(header: str) -> bool:
    return ("." not in header and "/" not in header) or header in SYSTEM_HEADERS or \
        header.startswith(SYSTEM_PREFIXES)


def production_files(root: Path):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = Path(dirpath).relative_to(root)
        dirnames[:] = sorted(d for d in dirnames
                             if d not in LEFT_OUT and d not in NOT_SOURCE and not d.startswith("."))
        if rel_dir == Path("."):
            continue  # files beside the map belong to no folder
        for name in sorted(filenames):
            if Path(name).suffix in SOURCE_SUFFIXES:
                yield (rel_dir / name).as_posix()


def check(root: Path, map_text: str) -> list[str]:
    """One line per include of a production file that its row does not name."""
    rows = read_map(map_text)
    faults = []
    for path in production_files(root):
        own = row_of(path, rows)
        if own is None:
            faults.append(f"{path}: no row of the folder table holds this file")
            continue
        row = rows[own]
        with open(root / path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, header = m.groups()
                where = f"{path}:{number}: #include {quote}{header}{'>' if quote == '<' else quote}"
                if quote == '"':
                    target = row_of(header, rows)
                    if target is None:
                        faults.append(f"{where}: names no folder of the table")
                    elif target != own and target not in row.folders and header not in row.headers:
                        faults.append(f"{where}: {own} may not use {target}")
                    continue
                library = library_of(header)
                if library is not None:
                    if library not in row.libraries:
                        faults.append(f"{where}: {own} may not use {library}")
                elif not is_system(header):
                    faults.append(f"{where}: a header of no known library")
    return faults


def main(argv: list[str]) -> int:
    here = Path(__file__).resolve().parent.parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=here, help="the tree (default: this checkout)")
    parser.add_argument("--map", type=Path, help="the map (default: ROOT/ARCHITECTURE.md)")
    args = parser.parse_args(argv)
    map_path = args.map or args.root / "ARCHITECTURE.md"
    try:
        faults = check(args.root, map_path.read_text(encoding="utf-8"))
    except (OSError, MapError) as e:
        print(f"check_layering: {map_path}: {e}", file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layering: {len(faults)} include(s) the folder table of {map_path.name} "
              "does not name", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
