#!/usr/bin/env python3
"""Builds the typing engine's dictionary file Db.Dat from the installed Debian word lists.

    build_db.py --pair en-ru --key-header src/engine/DictionaryKey.h --out-dir build/bin
                [--cache-dir ~/.cache/tavrel/dictionary]

The result depends only on the word-list packages' versions and on this builder's own files, so it
is kept in the cache under a key made of both; a later build with the same key only copies it.
The builder prints the word count of every list element and fails when a count leaves the range
that the pair's data file expects, or when an element breaks the file format's limits.
"""

import argparse
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from dictdb import dbfile, derive, lexicon, notices  # noqa: E402
from dictdb.layout import KeyLayout  # noqa: E402

DB_NAME = "Db.Dat"
NOTICE_NAME = "Db.Dat.NOTICE.txt"
COUNTS_NAME = "counts.json"
DATA_DIR = os.path.join(HERE, "data")


class BuildError(RuntimeError):
    pass


def _load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise BuildError("cannot read %s: %s" % (path, e))


class PairConfig:
    """A language pair as its data files describe it."""

    def __init__(self, name, data_dir=DATA_DIR):
        self.name = name
        self.data = _load_json(os.path.join(data_dir, name + ".json"))
        self.languages = []
        for code in self.data["languages"]:
            cfg = _load_json(os.path.join(data_dir, code + ".json"))
            if cfg.get("code") != code:
                raise BuildError("%s.json describes language %r" % (code, cfg.get("code")))
            layout = KeyLayout.from_file(os.path.join(data_dir, cfg["layout"]))
            self.languages.append((cfg, layout))
        if len(self.languages) != 2:
            raise BuildError("a pair has two languages")

    def sources(self):
        for cfg, _ in self.languages:
            for field in ("list_sources", "capital_sources", "lexicon_sources", "common_sources"):
                yield from cfg.get(field) or []
            yield from cfg.get("short_words", {}).get("sources", [])

    def packages(self):
        names = set()
        for src in self.sources():
            names.update(lexicon.source_packages(src))
        for cfg, _ in self.languages:
            names.update(n["package"] for n in cfg.get("notices", []))
        return sorted(names)


def builder_digest():
    """A hash of the builder's own files (code and data; the tests do not change the output)."""
    h = hashlib.sha256()
    for root, dirs, files in os.walk(HERE):
        dirs[:] = sorted(d for d in dirs if d not in ("tests", "__pycache__"))
        for name in sorted(files):
            if name.endswith((".py", ".json")):
                path = os.path.join(root, name)
                h.update(os.path.relpath(path, HERE).encode() + b"\0")
                with open(path, "rb") as f:
                    h.update(f.read())
                h.update(b"\0")
    return h.hexdigest()


def cache_key(pair_name, versions, key):
    h = hashlib.sha256()
    h.update(("pair %s\n" % pair_name).encode())
    for package in sorted(versions):
        h.update(("package %s %s\n" % (package, versions[package])).encode())
    h.update(("builder %s\n" % builder_digest()).encode())
    h.update(b"key " + key.hex().encode() + b"\n")
    # Another zlib may deflate to other bytes; keep the file byte-for-byte reproducible.
    h.update(("zlib %s\n" % zlib.ZLIB_RUNTIME_VERSION).encode())
    return h.hexdigest()[:24]


def make_language(cfg, layout, sources, min_count):
    short = cfg.get("short_words", {})
    short_words = set(short.get("words", []))
    short_words.update(w.lower() for w in sources.union(short.get("sources", [])))
    rules = derive.LanguageRules(cfg["alphabet"], cfg.get("max_letters"), short.get("max_letters", 0),
                                 short_words, cfg.get("drop", []))
    common = sources.union(cfg["common_sources"]) if cfg.get("common_sources") else None
    return derive.Language(cfg["code"], layout, rules, sources.union(cfg["list_sources"]),
                           sources.union(cfg["lexicon_sources"]), common, min_count,
                           sources.union(cfg.get("capital_sources", [])), cfg.get("dotted_words", []))


def make_languages(pair, log):
    # The raw source lists die with this frame, before the pair's lists are derived.
    sources = lexicon.SourceCache()
    langs = []
    for cfg, layout in pair.languages:
        started = time.monotonic()
        langs.append(make_language(cfg, layout, sources, pair.data.get("plausible_min_count", 2)))
        log("  %s: %d list words, %d lexicon words (%.1f s)"
            % (cfg["code"], len(langs[-1].i_all) + len(langs[-1].u), len(langs[-1].lexicon),
               time.monotonic() - started))
    return langs


def build_lists(pair, log):
    langs = make_languages(pair, log)
    options = derive.PairOptions(pair.data.get("prefix_min_letters", 4), pair.data.get("pad_max_letters", 2),
                                 pair.data.get("pad_plausible_letters", 3))
    started = time.monotonic()
    lists = derive.derive_pair(langs[0], langs[1], options)
    log("  lists derived (%.1f s)" % (time.monotonic() - started))
    return lists


def check_counts(counts, expect):
    """Messages for the elements whose word counts leave the expected range."""
    errors = []
    for name in sorted(set(counts) | set(expect)):
        if name not in expect:
            errors.append("%s: no expected range" % name)
        elif name not in counts:
            errors.append("%s: element missing" % name)
        else:
            lo, hi = expect[name]
            n = counts[name]["words"]
            if not lo <= n <= hi:
                errors.append("%s: %d words, expected %d to %d" % (name, n, lo, hi))
    return errors


def build(pair, key, versions, log):
    """Returns (Db.Dat bytes, notice text, counts)."""
    lists = build_lists(pair, log)
    elements, counts = {}, {}
    for name in sorted(lists):
        try:
            elements[name] = dbfile.encode_element(lists[name])
        except dbfile.FormatError as e:
            raise BuildError("%s: %s" % (name, e))
        counts[name] = {"words": len(lists[name]), "bytes": len(elements[name])}
    errors = check_counts(counts, pair.data.get("expect", {}))
    if errors:
        print_counts(counts, log)
        raise BuildError("unexpected word counts:\n  " + "\n  ".join(errors))
    db = dbfile.xor_scramble(dbfile.pack_archive(elements), key)
    # Read the file back the way the engine will before anyone ships it.
    back = dbfile.unpack_archive(dbfile.xor_scramble(db, key))
    if back != elements:
        raise BuildError("the archive does not read back")
    for name, data in back.items():
        if dbfile.decode_element(data) != sorted(lists[name], key=lambda w: dbfile.sort_key(w.encode())):
            raise BuildError("%s does not read back" % name)
    entries = []
    for cfg, _ in pair.languages:
        for n in cfg.get("notices", []):
            text = notices.extract_notice(notices.read_copyright(n["package"]), n.get("files"))
            entries.append((n.get("title", n["package"]), n["package"], text))
    # It ships beside a Windows program: CRLF, so that every Notepad shows its lines.
    notice = notices.render(pair.name, entries, versions).replace("\n", "\r\n")
    return db, notice, counts


def print_counts(counts, log):
    for name in sorted(counts):
        c = counts[name]
        log("  %-12s %9d words %12d bytes" % (name, c["words"], c["bytes"]))


def _umask():
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _write_atomic(path, data):
    """Writes the whole file or nothing: a half-written Db.Dat must never look up to date."""
    directory = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".tmp-", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def _store_in_cache(cache_root, key_name, db, notice, counts):
    os.makedirs(cache_root, exist_ok=True)
    final = os.path.join(cache_root, key_name)
    tmp = tempfile.mkdtemp(prefix=".tmp-", dir=cache_root)
    try:
        os.chmod(tmp, 0o777 & ~_umask())
        _write_atomic(os.path.join(tmp, DB_NAME), db)
        _write_atomic(os.path.join(tmp, NOTICE_NAME), notice.encode("utf-8"))
        _write_atomic(os.path.join(tmp, COUNTS_NAME), json.dumps(counts, indent=1, sort_keys=True).encode())
        try:
            os.rename(tmp, final)
        except OSError:
            # Another build stored the same key first; its files are the same.
            if not os.path.isfile(os.path.join(final, COUNTS_NAME)):
                raise
    finally:
        if os.path.isdir(tmp):
            shutil.rmtree(tmp, ignore_errors=True)


def _load_cached(cache_root, key_name):
    folder = os.path.join(cache_root, key_name)
    try:
        with open(os.path.join(folder, COUNTS_NAME), encoding="utf-8") as f:
            counts = json.load(f)
        with open(os.path.join(folder, DB_NAME), "rb") as f:
            db = f.read()
        with open(os.path.join(folder, NOTICE_NAME), "rb") as f:
            notice = f.read().decode("utf-8")
    except (OSError, ValueError):
        return None
    return db, notice, counts


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pair", default="en-ru", help="pair data file name in data/ (default en-ru)")
    parser.add_argument("--key-header", required=True, help="header that defines kDictionaryXorKey")
    parser.add_argument("--out-dir", required=True, help="folder that receives Db.Dat and its notice")
    parser.add_argument("--cache-dir", help="cache root; without it every run builds")
    args = parser.parse_args(argv)

    def log(text):
        print(text, flush=True)

    try:
        key = dbfile.read_key(args.key_header)
        pair = PairConfig(args.pair)
        versions = {p: lexicon.package_version(p) for p in pair.packages()}
        key_name = cache_key(pair.name, versions, key)
        cached = _load_cached(args.cache_dir, key_name) if args.cache_dir else None
        if cached:
            log("dictionary %s: cached build %s" % (pair.name, key_name))
            db, notice, counts = cached
        else:
            log("dictionary %s: building from %s" % (pair.name, ", ".join("%s %s" % kv for kv in sorted(versions.items()))))
            started = time.monotonic()
            db, notice, counts = build(pair, key, versions, log)
            log("  built in %.1f s" % (time.monotonic() - started))
            if args.cache_dir:
                _store_in_cache(args.cache_dir, key_name, db, notice, counts)
        print_counts(counts, log)
        log("  %s: %d bytes" % (DB_NAME, len(db)))
        os.makedirs(args.out_dir, exist_ok=True)
        _write_atomic(os.path.join(args.out_dir, DB_NAME), db)
        _write_atomic(os.path.join(args.out_dir, NOTICE_NAME), notice.encode("utf-8"))
    except KeyError as e:
        print("build_db: error: a data file lacks the field %s" % e, file=sys.stderr)
        return 1
    except (BuildError, ValueError, lexicon.SourceError, notices.NoticeError, OSError) as e:
        print("build_db: error: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
