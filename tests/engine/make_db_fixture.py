#!/usr/bin/env python3
"""Writes the engine tests' dictionary file: a small zip archive scrambled with
the key of src/app/DictionaryKey.h, as the dictionary builder writes Db.Dat.

    make_db_fixture.py <DictionaryKey.h> <out Db.Dat>
"""
import io
import re
import sys
import zipfile


def main():
    text = open(sys.argv[1], encoding="utf-8").read()
    m = re.search(r"kDictionaryXorKey\[8\] = \{([^}]*)\}", text)
    key = bytes(int(v, 16) for v in m.group(1).split(","))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        z.writestr("Langs.Json", '{"langs": []}')
    data = buf.getvalue()
    out = bytes(b ^ key[i % len(key)] for i, b in enumerate(data))
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
