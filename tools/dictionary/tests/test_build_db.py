import os
import tempfile
import unittest

import build_db


class Cache(unittest.TestCase):
    VERSIONS = {"scowl": "2020.12.07-2", "hunspell-ru": "1:7.5.0-1"}
    KEY = bytes(8)

    def test_CacheKey_ChangesWithPackagesAndScramblingKeyOnly(self):
        base = build_db.cache_key("en-ru", self.VERSIONS, self.KEY)
        self.assertEqual(base, build_db.cache_key("en-ru", dict(reversed(list(self.VERSIONS.items()))), self.KEY))
        changed = [
            build_db.cache_key("en-ru", dict(self.VERSIONS, scowl="2020.12.07-3"), self.KEY),
            build_db.cache_key("en-ru", dict(self.VERSIONS, aspell="0.60"), self.KEY),
            build_db.cache_key("en-ru", self.VERSIONS, bytes([1] + [0] * 7)),
            build_db.cache_key("en-de", self.VERSIONS, self.KEY),
        ]
        self.assertNotIn(base, changed)

    def test_Cache_StoresAndReturnsTheSameFiles(self):
        counts = {"en-ru.w.i": {"words": 3, "bytes": 20}}
        with tempfile.TemporaryDirectory() as tmp:
            self.assertIsNone(build_db._load_cached(tmp, "k1"))
            build_db._store_in_cache(tmp, "k1", b"\x01\x02", "notice\r\nж", counts)
            # A second build that stored the same key meanwhile is no error.
            build_db._store_in_cache(tmp, "k1", b"\x01\x02", "notice\r\nж", counts)
            self.assertEqual(build_db._load_cached(tmp, "k1"), (b"\x01\x02", "notice\r\nж", counts))
            self.assertEqual(sorted(os.listdir(tmp)), ["k1"])

    def test_CheckCounts_ReportsEveryElementOutOfRange(self):
        counts = {"a.w.i": {"words": 5, "bytes": 0}, "a.w.u": {"words": 50, "bytes": 0},
                  "a.m.i": {"words": 1, "bytes": 0}}
        expect = {"a.w.i": [1, 10], "a.w.u": [1, 10], "a.m.u": [0, 5]}
        errors = build_db.check_counts(counts, expect)
        self.assertEqual(len(errors), 3)
        self.assertTrue(any(e.startswith("a.w.u: 50 words") for e in errors))
        self.assertTrue(any(e.startswith("a.m.i") for e in errors))
        self.assertTrue(any(e.startswith("a.m.u") for e in errors))


if __name__ == "__main__":
    unittest.main()
