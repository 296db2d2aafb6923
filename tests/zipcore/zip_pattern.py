"""Deterministic test bytes, the same sequence as Pattern() in ZipTestUtil.h."""

ALPHABET = b"abcdefgh ij\n"


def pattern(seed, size):
    s = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        s = (s * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = ALPHABET[(s >> 16) % 12]
    return bytes(out)
