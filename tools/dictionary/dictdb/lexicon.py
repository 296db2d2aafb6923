"""Word sources read from installed Debian packages.

A source is described by a small JSON object in a language file; its "type" picks the reader:
  scowl    - SCOWL's split lists, by spelling, kind and level (package scowl);
  hunspell - a .dic/.aff pair expanded by unmunch (package hunspell-tools);
  aspell   - an aspell dictionary dumped and expanded by aspell itself.
Every source names the packages it reads, so that the build can check and record their versions.
"""

import os
import re
import subprocess

_SCOWL_NAME = re.compile(r"^([a-z0-9_]+)-([a-z-]+)\.(\d+)$")


class SourceError(RuntimeError):
    pass


def _run(cmd, stdin=None):
    try:
        proc = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    except FileNotFoundError:
        raise SourceError("%s is not installed" % cmd[0])
    if proc.returncode != 0:
        raise SourceError("%s failed (exit %d): %s" % (" ".join(cmd), proc.returncode,
                                                      proc.stderr.decode("utf-8", "replace")[-500:]))
    return proc.stdout


def package_version(package):
    """The installed version of a Debian package; an error names the package when it is missing."""
    try:
        proc = subprocess.run(["dpkg-query", "-W", "-f", "${Version}\t${db:Status-Status}", package],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    except FileNotFoundError:
        raise SourceError("dpkg-query not found: the word lists come from Debian packages")
    fields = proc.stdout.decode("utf-8", "replace").strip().split("\t")
    if proc.returncode != 0 or len(fields) != 2 or fields[1] != "installed":
        raise SourceError("package %s is not installed (see tools/packages/dictionary.txt)" % package)
    return fields[0]


def package_files(package):
    out = _run(["dpkg", "-L", package]).decode("utf-8", "replace")
    return [line for line in out.splitlines() if line.startswith("/")]


def find_package_file(package, name):
    """The file of the package whose path ends with /name."""
    suffix = "/" + name
    hits = [p for p in package_files(package) if p.endswith(suffix) and os.path.isfile(p)]
    if len(hits) != 1:
        raise SourceError("package %s: expected one file %s, found %d" % (package, name, len(hits)))
    return hits[0]


def _read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def scowl_files(paths, spellings, kinds, max_level, min_level=0):
    """The SCOWL files among paths that match the selection (names spelling-kind.level)."""
    chosen = []
    for path in paths:
        m = _SCOWL_NAME.match(os.path.basename(path))
        if not m:
            continue
        spelling, kind, level = m.group(1), m.group(2), int(m.group(3))
        if spellings != "*" and spelling not in spellings:
            continue
        if kinds != "*" and kind not in kinds:
            continue
        if min_level <= level <= max_level:
            chosen.append(path)
    return sorted(chosen)


def read_scowl(src, files=None):
    paths = files if files is not None else package_files(src.get("package", "scowl"))
    chosen = scowl_files(paths, src.get("spellings", "*"), src.get("kinds", "*"),
                         src["max_level"], src.get("min_level", 0))
    if not chosen:
        raise SourceError("no SCOWL list matches %r" % (src,))
    words = []
    for path in chosen:
        words.extend(_read_lines(path))
    return words


def read_hunspell(src):
    dic = find_package_file(src["package"], src["dic"])
    aff = find_package_file(src["package"], src["aff"])
    # unmunch writes its parse trace to stderr and the forms, one a line, to stdout.
    out = _run(["unmunch", dic, aff]).decode("utf-8")
    return [line.strip() for line in out.splitlines() if line.strip()]


def read_aspell(src):
    lang = src["dict"]
    # Left alone, aspell speaks the locale's encoding (KOI8-R for ru under LC_ALL=C), and the
    # build must not depend on the caller's locale.
    dump = _run(["aspell", "--encoding=utf-8", "-d", lang, "dump", "master"])
    out = _run(["aspell", "--encoding=utf-8", "-l", lang, "expand"], stdin=dump).decode("utf-8")
    # expand prints all forms of one stem on one line.
    return out.split()


READERS = {"scowl": read_scowl, "hunspell": read_hunspell, "aspell": read_aspell}

# Packages whose programs a source runs, besides the package that holds its data.
TOOL_PACKAGES = {"hunspell": ["hunspell-tools"], "aspell": ["aspell"]}


def source_packages(src):
    return [src["package"]] + TOOL_PACKAGES.get(src["type"], [])


def _filtered(words, src):
    lo = src.get("min_letters", 0)
    hi = src.get("max_letters", 1 << 30)
    return [w for w in words if lo <= len(w) <= hi]


class SourceCache:
    """Reads each distinct source once; the same expansion feeds several lists."""

    def __init__(self, readers=None):
        self._readers = readers or READERS
        self._raw = {}

    def words(self, src):
        reader_def = {k: v for k, v in src.items() if k not in ("min_letters", "max_letters")}
        key = repr(sorted(reader_def.items()))
        if key not in self._raw:
            reader = self._readers.get(src.get("type"))
            if reader is None:
                raise SourceError("unknown source type %r" % src.get("type"))
            self._raw[key] = reader(reader_def)
        return _filtered(self._raw[key], src)

    def union(self, sources):
        out = []
        for src in sources:
            out.extend(self.words(src))
        return out
