"""Checks the archives that zipcore_interop_write made, with independent tools:
`python3 -m zipfile -t`, Info-ZIP's `unzip -t`, and zipfile reading every
entry back against the manifest (bytes, method, DOS time).

    check_archives.py <folder>
"""
import os
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zip_pattern import pattern  # noqa: E402


def fail(msg):
    print("FAIL: " + msg)
    return 1


def check_unzip(archive, path, want):
    """unzip -t; Debian's Info-ZIP unzip 6.0 has no LZMA (it skips those
    entries as "need PK compat. v6.3"), so every other entry must test OK."""
    u = subprocess.run(["unzip", "-t", path], capture_output=True, text=True)
    if u.returncode == 0:
        return 0
    # unzip reports an empty archive with exit code 1 ("zipfile is empty").
    if u.returncode == 1 and not want:
        return 0
    lzma = [w[0] for w in want if w[1] == 14]
    if u.returncode == 81 and lzma:
        ok = [w[0] for w in want if w[1] != 14]
        lines = u.stdout.splitlines()
        tested = sum(1 for l in lines if l.strip().startswith("testing:") and l.rstrip().endswith("OK"))
        skipped = sum(1 for l in lines if "need PK compat. v6.3" in l)
        if tested == len(ok) and skipped == len(lzma):
            return 0
    return fail("%s: unzip -t exit %d: %s %s" % (archive, u.returncode, u.stdout, u.stderr))


def main(folder):
    entries = {}
    with open(os.path.join(folder, "manifest.txt"), encoding="ascii") as m:
        for line in m:
            archive, name, method, size, seed, modified = line.rstrip("\n").split("\t")
            name = bytes.fromhex(name).decode("utf-8") if name != "-" else ""
            entries.setdefault(archive, []).append((name, int(method), int(size), int(seed), int(modified)))
    errors = 0
    archives = sorted(f for f in os.listdir(folder) if f.endswith(".zip"))
    if not archives:
        return fail("no archives in " + folder)
    for archive in archives:
        path = os.path.join(folder, archive)
        t = subprocess.run([sys.executable, "-m", "zipfile", "-t", path], capture_output=True, text=True)
        if t.returncode != 0 or "Done testing" not in t.stdout or "corrupted" in t.stdout:
            errors += fail("%s: python -m zipfile -t: %s %s" % (archive, t.stdout, t.stderr))
        errors += check_unzip(archive, path, entries.get(archive, []))
        try:
            errors += check_contents(archive, path, entries.get(archive, []))
        except Exception as e:  # any failure to read back is a finding, e.g. LZMAError
            errors += fail("%s: %s" % (archive, e))
        print("ok: %s (%d entries)" % (archive, len(entries.get(archive, []))))
    print("checked %d archives, %d problems" % (len(archives), errors))
    return 1 if errors else 0


def check_contents(archive, path, want):
    errors = 0
    with zipfile.ZipFile(path) as zf:
        infos = zf.infolist()
        if [i.filename for i in infos] != [w[0] for w in want]:
            return fail("%s: names differ" % archive)
        for info, (name, method, size, seed, modified) in zip(infos, want):
            if info.compress_type != method or info.file_size != size:
                errors += fail("%s/%s: method %d size %d" % (archive, name, info.compress_type, info.file_size))
            lt = time.localtime(modified)
            expect = (lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec // 2 * 2)
            if info.date_time != expect:
                errors += fail("%s/%s: date_time %r, expected %r" % (archive, name, info.date_time, expect))
            if seed == -2:
                crc, n = 0, 0
                with zf.open(info) as f:
                    while True:
                        b = f.read(1 << 24)
                        if not b:
                            break
                        if b.count(0) != len(b):
                            errors += fail("%s/%s: not zeros" % (archive, name))
                            break
                        n += len(b)
                if n != size:
                    errors += fail("%s/%s: %d bytes" % (archive, name, n))
                continue
            data = zf.read(info)
            expect_data = pattern(seed, size) if seed >= 0 else b""
            if data != expect_data:
                errors += fail("%s/%s: bytes differ" % (archive, name))
    return errors


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
