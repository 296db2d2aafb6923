"""Reads the built Db.Dat back, as the engine will, when the build names it (YX_DB_DAT)."""

import io
import os
import unittest
import zipfile

from dictdb import dbfile
from dictdb.layout import KeyLayout
from tests.engine_model import EngineModel

DB = os.environ.get("YX_DB_DAT")
HERE = os.path.dirname(os.path.abspath(__file__))
KEY_HEADER = os.environ.get("YX_DICTIONARY_KEY_HEADER",
                            os.path.join(HERE, "..", "..", "..", "src", "engine", "DictionaryKey.h"))
LAYOUTS = os.path.join(HERE, "..", "data", "layouts")
NAMES = ["%s.%s.%s" % (pair, wm, kind) for pair in ("en-ru", "ru-en") for wm in "wm" for kind in "iu"]


@unittest.skipUnless(DB and os.path.isfile(DB), "no built Db.Dat named by YX_DB_DAT")
class BuiltDictionary(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(DB, "rb") as f:
            plain = dbfile.xor_scramble(f.read(), dbfile.read_key(KEY_HEADER))
        with zipfile.ZipFile(io.BytesIO(plain)) as zf:
            cls.names = sorted(zf.namelist())
            cls.lists = {name: set(dbfile.decode_element(zf.read(name))) for name in cls.names}
        us = KeyLayout.from_file(os.path.join(LAYOUTS, "us.json"))
        ru = KeyLayout.from_file(os.path.join(LAYOUTS, "ru.json"))
        cls.model = EngineModel([("en", us), ("ru", ru)], cls.lists)

    def test_BuiltDb_HoldsTheEightElementsOfThePair(self):
        self.assertEqual(self.names, sorted(NAMES))
        self.assertGreater(len(self.lists["en-ru.w.i"]), 100000)
        self.assertGreater(len(self.lists["ru-en.w.i"]), 500000)

    def test_BuiltDb_KeepsRightWordsAndConvertsWrongOnes(self):
        stays = [("режим", "ru"), ("РЕЖИМ", "ru"), ("между", "ru"), ("кэш", "ru"), ("уже", "ru"), ("аж", "ru"),
                 ("b", "en"), ("d", "en"), ("i'll", "en"), ("house", "en"), ("the", "en")]
        for word, current in stays:
            with self.subTest(word=word):
                self.assertIsNone(self.model.type_word(word, current)[0])
        converts = [("ghbdtn", "en", "ru"), ("rjvgm.nth", "en", "ru"), ("руддщ", "ru", "en"),
                    ("ьфтфпуьуте", "ru", "en")]
        for typed, current, expected in converts:
            with self.subTest(typed=typed):
                self.assertEqual(self.model.type_word(typed, current)[0], expected)


if __name__ == "__main__":
    unittest.main()
