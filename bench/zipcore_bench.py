"""Python's zipfile on the data zipcore_bench left in the work folder: the
same 50 entries of 1 MiB, deflated at the same level, written and read back.

    zipcore_bench.py <work-folder> [level]
"""
import os
import sys
import time
import zipfile

ENTRY = 1 << 20
ROUNDS = 3


def main(folder, level):
    data = open(os.path.join(folder, "zipcore_bench_input.bin"), "rb").read()
    count = len(data) // ENTRY
    path = os.path.join(folder, "zipcore_bench_py.zip")
    best_w = best_r = 1e9
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as zf:
            for i in range(count):
                with zf.open("entry%d.txt" % i, "w") as w:
                    piece = data[i * ENTRY:(i + 1) * ENTRY]
                    for off in range(0, ENTRY, 65536):
                        w.write(piece[off:off + 65536])
        best_w = min(best_w, time.perf_counter() - t0)
        t0 = time.perf_counter()
        with zipfile.ZipFile(path) as zf:
            for i, info in enumerate(zf.infolist()):
                got = bytearray()
                with zf.open(info) as f:
                    while True:
                        b = f.read(65536)
                        if not b:
                            break
                        got += b
                if got != data[i * ENTRY:(i + 1) * ENTRY]:
                    raise SystemExit("read back differs")
        best_r = min(best_r, time.perf_counter() - t0)
    mib = len(data) / ENTRY
    print("python zipfile: %.0f MiB, archive %.1f MiB" % (mib, os.path.getsize(path) / ENTRY))
    print("python zipfile: write %.3f s (%.1f MiB/s), read %.3f s (%.1f MiB/s), best of %d"
          % (best_w, mib / best_w, best_r, mib / best_r, ROUNDS))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 6)
