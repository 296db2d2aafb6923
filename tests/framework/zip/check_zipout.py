"""Checks the archives that the zip storage tests wrote (ArcZipInterop.*),
with independent tools: `python3 -m zipfile -t`, Info-ZIP's `unzip -t`, and
zipfile reading every entry back against the list the tests left beside the
archives (name, size, CRC-32 of the expected bytes).

    check_zipout.py <folder>
"""
import os
import subprocess
import sys
import zipfile
import zlib


def fail(msg):
    print("FAIL: " + msg)
    return 1


def check_unzip(archive, path, want):
    """unzip -t; Debian's unzip 6.0 has no LZMA (it skips those entries as
    "need PK compat. v6.3"), so every other entry must test OK."""
    u = subprocess.run(["unzip", "-t", path], capture_output=True, text=True, encoding="utf-8", errors="replace")
    if u.returncode == 0:
        return 0
    if u.returncode == 1 and not want:
        return 0  # "zipfile is empty"
    lzma = [w for w in want if w[3] == 14]
    if u.returncode == 81 and lzma:
        lines = u.stdout.splitlines()
        tested = sum(1 for l in lines if l.strip().startswith("testing:") and l.rstrip().endswith("OK"))
        skipped = sum(1 for l in lines if "need PK compat. v6.3" in l)
        if tested == len(want) - len(lzma) and skipped == len(lzma):
            return 0
    return fail("%s: unzip -t exit %d: %s %s" % (archive, u.returncode, u.stdout, u.stderr))


def main(folder):
    lists = {}
    listing = os.path.join(folder, "expected.txt")
    if not os.path.exists(listing):
        return fail("no %s: the writing test did not run" % listing)
    with open(listing, encoding="ascii") as m:
        for line in m:
            archive, name, size, crc, method = line.rstrip("\n").split("\t")
            name = bytes.fromhex(name).decode("utf-8") if name != "-" else None
            entries = lists.setdefault(archive, [])
            if name is not None:
                entries.append((name, int(size), int(crc), int(method)))
    errors = 0
    for archive in sorted(lists):
        path = os.path.join(folder, archive)
        want = lists[archive]
        t = subprocess.run([sys.executable, "-m", "zipfile", "-t", path], capture_output=True, text=True, encoding="utf-8", errors="replace")
        if t.returncode != 0 or "Done testing" not in t.stdout or "corrupted" in t.stdout:
            errors += fail("%s: python -m zipfile -t: %s %s" % (archive, t.stdout, t.stderr))
        errors += check_unzip(archive, path, want)
        try:
            with zipfile.ZipFile(path) as zf:
                infos = zf.infolist()
                names = sorted(i.filename for i in infos)
                if names != sorted(w[0] for w in want):
                    errors += fail("%s: names %r, expected %r" % (archive, names, sorted(w[0] for w in want)))
                by_name = {w[0]: w for w in want}
                for info in infos:
                    w = by_name.get(info.filename)
                    if not w:
                        continue
                    data = zf.read(info)
                    if len(data) != w[1] or zlib.crc32(data) != w[2]:
                        errors += fail("%s/%s: %d bytes crc %08x, expected %d crc %08x" %
                                       (archive, info.filename, len(data), zlib.crc32(data), w[1], w[2]))
                    if w[3] >= 0 and info.compress_type != w[3]:
                        errors += fail("%s/%s: method %d, expected %d" % (archive, info.filename,
                                                                       info.compress_type, w[3]))
        except Exception as e:  # anything that cannot be read back is a finding
            errors += fail("%s: %s" % (archive, e))
        print("ok: %s (%d entries)" % (archive, len(want)))
    print("checked %d archives, %d problems" % (len(lists), errors))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
