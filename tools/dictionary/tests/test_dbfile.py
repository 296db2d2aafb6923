import io
import os
import struct
import tempfile
import unittest
import zipfile

from dictdb import dbfile

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_HEADER = os.path.join(HERE, "..", "..", "..", "src", "engine", "DictionaryKey.h")


def parse_raw(data):
    """Count and (length, bytes) pairs, read without any of the decoder's checks."""
    (count,) = struct.unpack_from("<I", data, 0)
    pos, out = 4, []
    for _ in range(count):
        n = data[pos]
        out.append((n, data[pos + 1:pos + 1 + n]))
        pos += 1 + n
    return count, out, pos


class ElementFormat(unittest.TestCase):
    def test_Element_RoundTripsCountLengthsAndReaderOrder(self):
        words = ["режим", "b", "aaa", "я", "zz", "ab", "ёж", "режим"]
        data = dbfile.encode_element(words)
        count, entries, end = parse_raw(data)
        self.assertEqual(end, len(data))
        self.assertEqual(count, 7)  # the repeated word is stored once
        for n, raw in entries:
            self.assertEqual(n, len(raw))
        # Byte length first, not characters: "я" has two bytes, so it follows "b" and sorts with "ab".
        self.assertEqual([raw.decode() for _, raw in entries], ["b", "ab", "zz", "я", "aaa", "ёж", "режим"])
        self.assertEqual(dbfile.decode_element(data), ["b", "ab", "zz", "я", "aaa", "ёж", "режим"])

    def test_Element_EmptyListIsCountZero(self):
        self.assertEqual(dbfile.encode_element([]), b"\0\0\0\0")
        self.assertEqual(dbfile.decode_element(b"\0\0\0\0"), [])

    def test_Element_RefusesWordsTheEngineCannotHold(self):
        self.assertEqual(dbfile.decode_element(dbfile.encode_element(["a" * 255])), ["a" * 255])
        for bad in (["a" * 256], ["я" * 128], [""], ["Word"], ["ПРИВЕТ"]):
            with self.subTest(word=bad[0][:10]):
                with self.assertRaises(dbfile.FormatError):
                    dbfile.encode_element(bad)

    def test_Element_RefusesSizeBeyond24BitOffsets(self):
        # 4 + 65535 * 256 + (1 + 250) bytes is the largest element an entry's 24-bit offset reaches.
        words = ["%06d" % i + "a" * 249 for i in range(65535)]
        fits = dbfile.encode_element(words + ["b" * 250])
        self.assertEqual(len(fits), dbfile.MAX_ELEMENT_BYTES)
        with self.assertRaises(dbfile.FormatError):
            dbfile.encode_element(words + ["b" * 251])

    def test_Decode_RefusesDamagedElements(self):
        good = dbfile.encode_element(["ab", "abc"])
        cases = {
            "count beyond the data": struct.pack("<I", 3) + good[4:],
            "word past the end": good[:-1],
            "trailing bytes": good + b"x",
            "out of order": struct.pack("<I", 2) + b"\x03abc\x02ab",
            "repeated word": struct.pack("<I", 2) + b"\x02ab\x02ab",
            "short count": b"\x01\x00",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(dbfile.FormatError):
                    dbfile.decode_element(data)


class Scrambling(unittest.TestCase):
    KEY = bytes([0xA5, 0x00, 0x3C, 0xFF, 0x01, 0x80, 0x7E, 0x42])

    def test_Xor_UsesKeyByteOfEachAbsolutePositionAndUndoesExactly(self):
        for n in (0, 1, 7, 8, 9, 1000):
            data = bytes((i * 37 + 5) & 0xFF for i in range(n))
            scrambled = dbfile.xor_scramble(data, self.KEY)
            self.assertEqual(scrambled, bytes(b ^ self.KEY[i % 8] for i, b in enumerate(data)))
            self.assertEqual(dbfile.xor_scramble(scrambled, self.KEY), data)

    def test_Xor_KeepsLeadingAndTrailingZeroBytes(self):
        # The bytes-to-integer shortcut must not lose zeros at either end.
        data = b"\0\0abc\0\0\0"
        self.assertEqual(len(dbfile.xor_scramble(data, self.KEY)), len(data))
        self.assertEqual(dbfile.xor_scramble(dbfile.xor_scramble(data, self.KEY), self.KEY), data)
        self.assertEqual(dbfile.xor_scramble(bytes(self.KEY), self.KEY), bytes(8))

    def test_Key_IsReadFromTheEngineHeader(self):
        key = dbfile.read_key(KEY_HEADER)
        self.assertEqual(len(key), 8)

    def test_Key_RefusesMalformedHeaders(self):
        cases = {
            "seven bytes": "constexpr unsigned char kDictionaryXorKey[8] = {1, 2, 3, 4, 5, 6, 7};",
            "byte over 255": "constexpr unsigned char kDictionaryXorKey[8] = {1, 2, 3, 4, 5, 6, 7, 0x100};",
            "not a number": "constexpr unsigned char kDictionaryXorKey[8] = {1, 2, 3, 4, 5, 6, 7, x};",
            "two definitions": "kDictionaryXorKey[8] = {1,2,3,4,5,6,7,8}; kDictionaryXorKey[8] = {1,2,3,4,5,6,7,8};",
            "none": "// nothing here",
        }
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in cases.items():
                path = os.path.join(tmp, "k.h")
                with open(path, "w") as f:
                    f.write(text)
                with self.subTest(name):
                    with self.assertRaises(dbfile.FormatError):
                        dbfile.read_key(path)


class Archive(unittest.TestCase):
    KEY = bytes(range(1, 9))

    def elements(self):
        return {"en-ru.w.i": dbfile.encode_element(["house", "a"]), "ru-en.m.u": dbfile.encode_element([]),
                "ru-en.w.i": dbfile.encode_element(["дом", "режим"] * 100)}

    def test_Archive_OpensWithZipfileAfterUnscrambling(self):
        db = dbfile.xor_scramble(dbfile.pack_archive(self.elements()), self.KEY)
        self.assertFalse(zipfile.is_zipfile(io.BytesIO(db)))
        with zipfile.ZipFile(io.BytesIO(dbfile.xor_scramble(db, self.KEY))) as zf:
            self.assertIsNone(zf.testzip())
            infos = zf.infolist()
            self.assertEqual([i.filename for i in infos], sorted(self.elements()))
            for info in infos:
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
                # No data descriptors: the reader takes sizes from the headers.
                self.assertEqual(info.flag_bits & 0x08, 0)
                self.assertEqual(zf.read(info), self.elements()[info.filename])

    def test_Archive_IsByteForByteReproducible(self):
        self.assertEqual(dbfile.pack_archive(self.elements()), dbfile.pack_archive(dict(reversed(self.elements().items()))))


if __name__ == "__main__":
    unittest.main()
