import os
import unittest

from dictdb.layout import FormMapper, KeyLayout, is_all_upper_case, is_storable_key, trim_word, trim_word_tail

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "layouts")


def layouts():
    return KeyLayout.from_file(os.path.join(DATA, "us.json")), KeyLayout.from_file(os.path.join(DATA, "ru.json"))


class WordRules(unittest.TestCase):
    def test_TrimWordTail_MatchesEngine(self):
        cases = [
            ("", ("", False)),
            ("word", ("word", False)),
            ("word.", ("word", True)),
            ("ht;", ("ht", True)),
            ("a,b", ("a,b", False)),
            ("a-b", ("b", False)),
            ("a b,", ("b", True)),
            (",,,", ("", True)),
            ("'tis", ("'tis", False)),
            ("x-", ("x", True)),
            ("[a]", ("[a]", False)),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(trim_word_tail(text), expected)

    def test_TrimWord_DropsWhatPrecedesTheFirstLetterAsTheEngine(self):
        cases = [
            ('"he', ("he", False)),
            ('"he"', ("he", True)),
            ("'tis", ("tis", False)),
            ("[a]", ("a]", False)),
            ("(c.55", ("c.55", False)),
            ("2nd", ("nd", False)),
            ('"', ("", True)),
            ("?!", ("", True)),
            ("no'", ("no", True)),
            ("a,b", ("a,b", False)),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(trim_word(text), expected)

    def test_IsAllUpperCase_MatchesEngineCaseClass(self):
        cases = [("ABC", True), ("Abc", False), ("A", False), ("AB's", False), ("A1", True), ("1AB", False),
                 ("СССР", True), ("Ёж", False), ("", False)]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(is_all_upper_case(text), expected)

    def test_StorableKey_RefusesWhatTheEngineNeverLooksUp(self):
        cases = [("word", True), (",s", False), ("s,s", True), ("'tis", False), ("don't", True), ("goin'", False), ("a-b", False), ("Word", False),
                 ("", False), ("a b", False)]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(is_storable_key(text), expected)


class Layouts(unittest.TestCase):
    def test_FormMapper_RetypesKeyByKey(self):
        us, ru = layouts()
        cases = [
            (ru, us, "lower", "режим", "ht;bv"),
            (ru, us, "capital", "режим", "ht:bv"),
            (ru, us, "lower", "бэю", ",'."),
            (us, ru, "lower", "don't", "вщтэе"),
            (us, ru, "capital", "nasa", "тфыф"),
            (ru, us, "lower", "ёж", "`;"),
        ]
        for src, dst, how, word, expected in cases:
            with self.subTest(word=word, how=how):
                mapper = FormMapper(src, dst)
                self.assertEqual(getattr(mapper, how + "_form")(word), expected)

    def test_FormMapper_MarksCharactersWithoutKey(self):
        us, ru = layouts()
        self.assertNotEqual(FormMapper(us, ru).lower_form("café")[-1], "é")
        self.assertFalse(is_storable_key(FormMapper(us, ru).lower_form("café")))

    def test_KeyLayout_RefusesBadKeyEntries(self):
        for keys in ({"A": ""}, {"A": "abc"}, {"A": 1}):
            with self.subTest(keys=keys):
                with self.assertRaises(ValueError):
                    KeyLayout("x", keys)


if __name__ == "__main__":
    unittest.main()
