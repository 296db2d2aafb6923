#!/usr/bin/env python3
"""Writes the engine tests' dictionary files with the dictionary builder's element writer, scrambled
with the key of src/engine/DictionaryKey.h as the builder writes Db.Dat.

    make_db_fixture.py <DictionaryKey.h> <out dir>

Db.Dat          ru-en.w.i = {"привет"}, en-ru.w.i = {"hello"}
DbPartial.Dat   the same, ru-en.m.i = {"приве"} and en-ru.w.u = {"usa"}
DbBoth.Dat      the same as Db.Dat, and ru-en.w.i also holds "руддщ", "hello" typed in ru-RU
DbBadCount.Dat  en-ru.w.i announces more words than it holds
DbBadLength.Dat en-ru.w.i has a word whose length runs past the element's end
DbHuge.Dat      en-ru.w.i of 16 MiB + 1 byte, a well-formed list too large for 24-bit offsets
"""
import os
import struct
import sys
import zipfile
import io

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "dictionary"))
from dictdb import dbfile  # noqa: E402


def write(path, key, elements):
    with open(path, "wb") as f:
        f.write(dbfile.xor_scramble(dbfile.pack_archive(elements), key))


def huge_element():
    words = [b"a" * 255] * 65535 + [b"b" * 252]
    out = bytearray(struct.pack("<I", len(words)))
    for w in words:
        out.append(len(w))
        out += w
    assert len(out) == (1 << 24) + 1
    return bytes(out)


def main():
    key = dbfile.read_key(sys.argv[1])
    out = sys.argv[2]
    base = {
        "ru-en.w.i": dbfile.encode_element(["привет"]),
        "en-ru.w.i": dbfile.encode_element(["hello"]),
    }
    write(os.path.join(out, "Db.Dat"), key, base)
    write(os.path.join(out, "DbPartial.Dat"), key, dict(base, **{"ru-en.m.i": dbfile.encode_element(["приве"]),
                                                                  "en-ru.w.u": dbfile.encode_element(["usa"])}))
    write(os.path.join(out, "DbBoth.Dat"), key, dict(base, **{"ru-en.w.i": dbfile.encode_element(["привет", "руддщ"])}))
    good = dbfile.encode_element(["hello"])
    write(os.path.join(out, "DbBadCount.Dat"), key, dict(base, **{"en-ru.w.i": struct.pack("<I", 2) + good[4:]}))
    write(os.path.join(out, "DbBadLength.Dat"), key, dict(base, **{"en-ru.w.i": good[:4] + bytes([9]) + good[5:]}))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
        zf.writestr("en-ru.w.i", huge_element())
    with open(os.path.join(out, "DbHuge.Dat"), "wb") as f:
        f.write(dbfile.xor_scramble(buf.getvalue(), key))


if __name__ == "__main__":
    main()
