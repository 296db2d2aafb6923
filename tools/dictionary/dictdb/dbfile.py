"""Bytes of Db.Dat: list elements, the zip archive and its scrambling."""

import io
import re
import struct
import zipfile

# The reader keeps a word's offset in 24 bits of a list entry and its length in 8.
MAX_ELEMENT_BYTES = (1 << 24) - 1
MAX_WORD_BYTES = 255

KEY_LENGTH = 8
_KEY_RE = re.compile(r"kDictionaryXorKey\s*\[\s*8\s*\]\s*=\s*\{([^}]*)\}")

# Fixed entry metadata, so that the same lists always give the same file.
_ZIP_TIME = (1980, 1, 1, 0, 0, 0)


class FormatError(ValueError):
    pass


def sort_key(word_bytes):
    """The reader's order: shorter words first, equal lengths by bytes."""
    return (len(word_bytes), word_bytes)


def encode_element(words):
    """One list element: u32 count, then a length byte and the UTF-8 bytes of each word."""
    encoded = set()
    for word in words:
        if not isinstance(word, str) or not word:
            raise FormatError("empty or non-text word %r" % (word,))
        if word != word.lower():
            raise FormatError("word %r is not lower case" % word)
        data = word.encode("utf-8")
        if len(data) > MAX_WORD_BYTES:
            raise FormatError("word of %d bytes exceeds %d bytes" % (len(data), MAX_WORD_BYTES))
        encoded.add(data)
    ordered = sorted(encoded, key=sort_key)
    size = 4 + sum(1 + len(w) for w in ordered)
    if size > MAX_ELEMENT_BYTES:
        raise FormatError("element of %d bytes exceeds the %d bytes that 24-bit offsets reach" % (size, MAX_ELEMENT_BYTES))
    out = bytearray(struct.pack("<I", len(ordered)))
    for w in ordered:
        out.append(len(w))
        out += w
    return bytes(out)


def decode_element(data):
    """Reads an element back as the engine does and checks what the builder promises about it."""
    if len(data) < 4:
        raise FormatError("element shorter than its count")
    if len(data) > MAX_ELEMENT_BYTES:
        raise FormatError("element of %d bytes exceeds %d bytes" % (len(data), MAX_ELEMENT_BYTES))
    (count,) = struct.unpack_from("<I", data, 0)
    pos = 4
    words = []
    previous = None
    for _ in range(count):
        if pos >= len(data):
            raise FormatError("element ends before its %d words" % count)
        length = data[pos]
        pos += 1
        if length == 0 or pos + length > len(data):
            raise FormatError("word at byte %d is empty or runs past the element" % (pos - 1))
        word = data[pos:pos + length]
        pos += length
        if previous is not None and sort_key(word) <= sort_key(previous):
            raise FormatError("words out of order or repeated at byte %d" % (pos - length))
        previous = word
        words.append(word.decode("utf-8"))
    if pos != len(data):
        raise FormatError("%d bytes after the last word" % (len(data) - pos))
    return words


def xor_scramble(data, key):
    """XOR with the key repeated from the file's first byte; applying it twice gives the data back."""
    if not key:
        raise ValueError("empty key")
    reps, rest = divmod(len(data), len(key))
    stream = bytes(key) * reps + bytes(key[:rest])
    value = int.from_bytes(data, "little") ^ int.from_bytes(stream, "little")
    return value.to_bytes(len(data), "little")


def pack_archive(elements):
    """A deflate zip of {name: bytes}, entries in name order with fixed metadata."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        for name in sorted(elements):
            info = zipfile.ZipInfo(name, date_time=_ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0
            zf.writestr(info, elements[name], compresslevel=9)
    return buf.getvalue()


def unpack_archive(data):
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        return {info.filename: zf.read(info) for info in zf.infolist()}


def read_key(header_path):
    """The scrambling key from the engine's header, the one place where it is defined."""
    with open(header_path, encoding="utf-8") as f:
        text = f.read()
    matches = _KEY_RE.findall(text)
    if len(matches) != 1:
        raise FormatError("%s: expected one kDictionaryXorKey[8] initializer" % header_path)
    items = [item.strip() for item in matches[0].split(",") if item.strip()]
    try:
        key = bytes(int(item, 0) for item in items)
    except ValueError as e:
        raise FormatError("%s: bad key byte (%s)" % (header_path, e))
    if len(key) != KEY_LENGTH:
        raise FormatError("%s: key has %d bytes, expected %d" % (header_path, len(key), KEY_LENGTH))
    return key
