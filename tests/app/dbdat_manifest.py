"""Writes the manifest of Db.Dat as the dictionary builder's own reader sees
the file: one line per element, tab-separated name, uncompressed size and
CRC-32 (decimal).

    dbdat_manifest.py <Db.Dat> <DictionaryKey.h> <manifest>
"""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "dictionary"))
from dictdb import dbfile  # noqa: E402


def main(db, header, out):
    key = dbfile.read_key(header)
    with open(db, "rb") as f:
        plain = dbfile.xor_scramble(f.read(), key)
    with zipfile.ZipFile(io.BytesIO(plain)) as zf:
        lines = ["%s\t%d\t%d\n" % (i.filename, i.file_size, i.CRC) for i in zf.infolist()]
    with open(out, "w", encoding="utf-8") as m:
        m.writelines(lines)


if __name__ == "__main__":
    main(*sys.argv[1:4])
