"""Writes archives with Python's zipfile for the reader tests, and a manifest.

Manifest lines, tab-separated: archive, entry name (hex of its bytes), method,
size, seed (-1: no data), crc32, DOS date-time fields y-m-d-h-mi-s, expected
modified/accessed/created Unix seconds ("dos": from the DOS fields in local
time, else exact), host system, external attributes, flag.
"""
import io
import os
import struct
import sys
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zip_pattern import pattern  # noqa: E402

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflated": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
    "lzma": zipfile.ZIP_LZMA,
}


class Unseekable(io.RawIOBase):
    """A write-only file without seek, so zipfile writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def writable(self):
        return True

    def write(self, b):
        return self.f.write(b)


def ut_extra(mtime):
    return struct.pack("<HHBi", 0x5455, 5, 1, mtime)


def ntfs_extra(m, a, c):
    ft = lambda t: (t + 11644473600) * 10000000
    return struct.pack("<HHIHHQQQ", 0x000A, 32, 0, 1, 24, ft(m), ft(a), ft(c))


def base_entries():
    """(name, seed, size, date_time, host, attrs, extra, times or None)."""
    return [
        ("empty.txt", 1, 0, (2001, 2, 3, 4, 5, 6), 0, 0x20, b"", None),
        ("small.txt", 2, 37, (1999, 12, 31, 23, 59, 58), 0, 0x21, b"", None),
        ("dir/big.txt", 3, 300000, (2020, 6, 15, 12, 30, 0), 3, 0o100644 << 16, b"", None),
        ("dir/", -1, 0, (2020, 6, 15, 12, 30, 2), 3, (0o40755 << 16) | 0x10, b"", None),
        ("dosdir/", -1, 0, (2010, 1, 1, 0, 0, 0), 0, 0x10, b"", None),
        ("../x", 4, 10, (2015, 5, 5, 5, 5, 4), 0, 0x20, b"", None),
        ("a\\b", 5, 11, (2015, 5, 5, 5, 5, 4), 0, 0x20, b"", None),
        ("Привет/файл.txt", 6, 1000, (2022, 2, 22, 22, 22, 22), 3, 0o100600 << 16, b"", None),
        ("ut.txt", 7, 500, (2021, 1, 1, 0, 0, 0), 3, 0o100444 << 16, ut_extra(1609459201),
         (1609459201, 0, 0)),
        ("ntfs.txt", 8, 500, (2021, 1, 1, 0, 0, 0), 0, 0x01, ntfs_extra(1600000000, 1600000100, 1500000000),
         (1600000000, 1600000100, 1500000000)),
    ]


def write_entries(zf, method, manifest, archive, force_zip64=False):
    for name, seed, size, dt, host, attrs, extra, times in base_entries():
        zi = zipfile.ZipInfo(name, date_time=dt)
        zi.compress_type = method
        zi.create_system = host
        zi.external_attr = attrs
        zi.extra = extra
        data = pattern(seed, size) if seed >= 0 else b""
        if force_zip64:
            with zf.open(zi, "w", force_zip64=True) as w:
                w.write(data)
        else:
            zf.writestr(zi, data)
        manifest.append((archive, zi, seed, size, times))


def main(out):
    os.makedirs(out, exist_ok=True)
    manifest = []
    for label, method in METHODS.items():
        name = "py_%s.zip" % label
        with zipfile.ZipFile(os.path.join(out, name), "w") as zf:
            write_entries(zf, method, manifest, name)
    name = "py_zip64.zip"
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as zf:
        write_entries(zf, zipfile.ZIP_DEFLATED, manifest, name, force_zip64=True)
    for label in ("deflated", "lzma"):
        name = "py_stream_%s.zip" % label
        with open(os.path.join(out, name), "wb") as f:
            with zipfile.ZipFile(Unseekable(f), "w") as zf:
                write_entries(zf, METHODS[label], manifest, name)
    name = "py_comment.zip"
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as zf:
        zf.comment = b"archive comment"
        write_entries(zf, zipfile.ZIP_BZIP2, manifest, name)
    name = "py_empty.zip"
    with zipfile.ZipFile(os.path.join(out, name), "w"):
        pass
    name = "py_many.zip"
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_STORED) as zf:
        for i in range(70000):
            zi = zipfile.ZipInfo("m/%05d" % i, date_time=(2000, 1, 1, 0, 0, 0))
            zf.writestr(zi, b"")
    with open(os.path.join(out, "manifest.txt"), "w", encoding="ascii") as m:
        for archive, zi, seed, size, times in manifest:
            dt = "-".join(str(v) for v in zi.date_time)
            tm = "\t".join(str(t) for t in times) if times else "dos\t0\t0"
            data = pattern(seed, size) if seed >= 0 else b""
            m.write("\t".join([archive, zi.filename.encode("utf-8").hex() or "-", str(zi.compress_type),
                               str(size), str(seed), str(zlib.crc32(data)), dt, tm,
                               str(zi.create_system), str(zi.external_attr), str(zi.flag_bits)]) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
