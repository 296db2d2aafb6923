import os
import shutil
import tempfile
import unittest
from unittest import mock

from dictdb import lexicon, notices

DEP5 = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: dictionaries

Files: *
Copyright: The Project
License: MPL-2.0

Files: dictionaries/ru_RU/*
Copyright: 1997-2008 A. Author
License: custom-bsd
 Redistribution must reproduce this notice.
 .
 Modified versions must be clearly marked as such.

Files: debian/* dictionaries/xx/*
Copyright: 2020 Packager
License: BSD-3+X

License: BSD-3+X
 The stand-alone text of the licence.
"""


class Notices(unittest.TestCase):
    def test_Notice_TakesTheParagraphOfTheFilesUsedWithItsLicenceText(self):
        ru = notices.extract_notice(DEP5, "dictionaries/ru_RU/*")
        self.assertIn("1997-2008 A. Author", ru)
        self.assertIn("Modified versions must be clearly marked", ru)
        self.assertNotIn("The Project", ru)
        xx = notices.extract_notice(DEP5, "dictionaries/xx/*")
        self.assertIn("2020 Packager", xx)
        self.assertIn("The stand-alone text of the licence.", xx)
        self.assertEqual(notices.extract_notice("Free-form text.\n", None), "Free-form text.\n")

    def test_Notice_RefusesWhatItCannotFind(self):
        for files in ("dictionaries/en/*", "*"):  # no paragraph; a licence only named, never given
            with self.subTest(files=files):
                with self.assertRaises(notices.NoticeError):
                    notices.extract_notice(DEP5, files)

    def test_Notice_MarksTheListsAsModified(self):
        text = notices.render("en-ru", [("Lists", "pkg", "NOTICE TEXT")], {"pkg": "1.0-1"})
        self.assertIn("MODIFIED VERSION", text)
        self.assertIn("pkg 1.0-1", text)
        self.assertIn("NOTICE TEXT", text)


class Sources(unittest.TestCase):
    def test_ScowlFiles_SelectBySpellingKindAndLevel(self):
        paths = ["/d/english-words.10", "/d/english-words.80", "/d/american-proper-names.50",
                 "/d/british_variant_1-words.35", "/d/english-upper.70", "/d/README", "/d/special-hacker.50"]
        cases = [
            ((["english", "american"], ["words", "proper-names"], 70), ["/d/american-proper-names.50", "/d/english-words.10"]),
            (("*", "*", 50), ["/d/american-proper-names.50", "/d/british_variant_1-words.35",
                              "/d/english-words.10", "/d/special-hacker.50"]),
            ((["english"], "*", 95), ["/d/english-upper.70", "/d/english-words.10", "/d/english-words.80"]),
        ]
        for (spellings, kinds, level), expected in cases:
            with self.subTest(spellings=spellings, kinds=kinds, level=level):
                self.assertEqual(lexicon.scowl_files(paths, spellings, kinds, level), expected)

    def test_ReadScowl_ReadsTheChosenFilesOnly(self):
        with tempfile.TemporaryDirectory() as tmp:
            files = {"english-words.10": "a\nable\n", "english-words.80": "zymurgy\n", "english-upper.10": "NASA\n"}
            for name, text in files.items():
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            paths = [os.path.join(tmp, n) for n in files]
            src = {"type": "scowl", "spellings": ["english"], "kinds": ["words", "upper"], "max_level": 50}
            self.assertEqual(sorted(lexicon.read_scowl(src, files=paths)), ["NASA", "a", "able"])
            with self.assertRaises(lexicon.SourceError):
                lexicon.read_scowl(dict(src, kinds=["abbreviations"]), files=paths)

    def test_SourceCache_ReadsEachSourceOnceAndFiltersByLength(self):
        calls = []

        def reader(src):
            calls.append(src)
            return ["a", "ab", "abc"]

        cache = lexicon.SourceCache({"fake": reader})
        self.assertEqual(cache.words({"type": "fake", "max_letters": 2}), ["a", "ab"])
        self.assertEqual(cache.words({"type": "fake", "min_letters": 2}), ["ab", "abc"])
        self.assertEqual(len(calls), 1)
        with self.assertRaises(lexicon.SourceError):
            cache.words({"type": "unknown"})

    @unittest.skipUnless(shutil.which("aspell"), "aspell is not installed")
    def test_ReadAspell_GivesTheSameWordsWhateverTheBuildsLocale(self):
        # Without being told, aspell writes in the locale's encoding: KOI8-R bytes under LC_ALL=C.
        src = {"type": "aspell", "package": "aspell-ru", "dict": "ru"}
        with mock.patch.dict(os.environ, {"LC_ALL": "C.UTF-8"}):
            expected = lexicon.read_aspell(src)
        with mock.patch.dict(os.environ, {"LC_ALL": "C"}):
            words = lexicon.read_aspell(src)
        self.assertGreater(len(words), 100000)
        self.assertEqual(words, expected)

    def test_PackageVersion_NamesAMissingPackage(self):
        with self.assertRaisesRegex(lexicon.SourceError, "no-such-package-tavrel"):
            lexicon.package_version("no-such-package-tavrel")


if __name__ == "__main__":
    unittest.main()
