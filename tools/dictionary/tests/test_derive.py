import os
import unittest

from dictdb import dbfile, derive
from dictdb.layout import FormMapper, KeyLayout, is_storable_key
from tests.engine_model import AMBIGUOUS, KEEP, EngineModel

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "layouts")
US = KeyLayout.from_file(os.path.join(DATA, "us.json"))
RU = KeyLayout.from_file(os.path.join(DATA, "ru.json"))

EN_WORDS = ["a", "I", "is", "to", "the", "house", "houses", "hello", "ht", "NASA", "US", "us", "don't",
            "i'll", "goin'", "r's", "café", "Boston", "cert"]
RU_WORDS = ["а", "и", "в", "к", "у", "уж", "аж", "режим", "режимы", "дом", "дома", "между", "кэш", "кэша",
            "шэньси", "СССР", "кто-то", "достопримечательность", "книга", "дрова"]


def english(words=EN_WORDS, lexicon=(), common=("i'll", "hello", "house")):
    rules = derive.LanguageRules("abcdefghijklmnopqrstuvwxyz'", None, 2, ["a", "i", "is", "to", "us", "ht"],
                                 ["^[a-z]'s$"])
    return derive.Language("en", US, rules, words, list(words) + list(lexicon), list(common))


def russian(words=RU_WORDS):
    rules = derive.LanguageRules("абвгдеёжзийклмнопрстуфхцчшщъыьэюя", 11, 2, ["а", "и", "в", "к", "у", "уж"])
    return derive.Language("ru", RU, rules, words, words)


def model_of(lists):
    return EngineModel([("en", US), ("ru", RU)], lists)


def without(lists, name, word):
    changed = {k: set(v) for k, v in lists.items()}
    changed[name].discard(word)
    return changed


class LanguageLists(unittest.TestCase):
    def test_Language_KeepsOnlyWordsTheEngineCanLookUp(self):
        en, ru = english(), russian()
        for word in ("a", "i", "is", "house", "don't", "i'll", "boston", "us"):
            self.assertIn(word, en.i)
        for word in ("goin'", "r's", "café", "nasa"):
            self.assertNotIn(word, en.i)
        self.assertEqual(en.u, {"nasa"})  # "US" is also the ordinary word "us"
        self.assertEqual(ru.u, {"ссср"})
        self.assertNotIn("кто-то", ru.i_all)
        self.assertNotIn("кто", ru.i_all)
        # Too long for the whole list, still there to be caught through its beginning.
        self.assertNotIn("достопримечательность", ru.i)
        self.assertIn("достопримечательность", ru.i_all)

    def test_DecisivePrefixes_StopWhereTheOtherLanguageCannotFollow(self):
        # "книга" typed in the US layout is "rybuf".
        mapper = FormMapper(RU, US)
        cases = [
            ((), {"книг"}),           # the minimum length decides
            (("ryb",), {"книг"}),     # "ryb" begins an English word, "rybu" does not
            (("rybu",), {"книга"[:5]} - {"книга"}),  # only the whole word would be decisive
        ]
        for lexicon, expected in cases:
            with self.subTest(lexicon=lexicon):
                en = english(words=["house"], lexicon=lexicon)
                self.assertEqual(derive.decisive_prefixes(["книга"], mapper.lower_form, en, 4), expected)

    def test_DecisivePrefixes_SkipPlausibleForms(self):
        # Every trigram of "^ryb" is common in this English lexicon, so "rybuf" looks English up to "rybu".
        en = english(words=["house"], lexicon=["rybxx", "rybyy", "xryb", "yryb", "xbuf", "ybuf"])
        mapper = FormMapper(RU, US)
        self.assertEqual(derive.decisive_prefixes(["книга"], mapper.lower_form, en, 3), {"книг"})
        self.assertTrue(en.is_plausible("ryb", False))
        self.assertFalse(en.is_plausible("rybu", False))


class PairDecisions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lists = derive.derive_pair(english(), russian(), derive.PairOptions())

    def test_Pair_WordsTypedInTheirOwnLayoutStay(self):
        model = model_of(self.lists)
        for word in ("house", "hello", "don't", "i'll", "the", "is", "a", "Boston", "NASA"):
            with self.subTest(word=word):
                self.assertEqual(model.type_word(word, "en")[0], None)
        for word in ("режим", "Режим", "РЕЖИМ", "между", "кэш", "кэша", "дом", "аж", "уж", "СССР"):
            with self.subTest(word=word):
                self.assertEqual(model.type_word(word, "ru")[0], None)

    def test_Pair_WordsTypedInTheWrongLayoutConvert(self):
        model = model_of(self.lists)
        cases = [("между", "ru"), ("достопримечательность", "ru"), ("режимы", "ru"), ("house", "en"),
                 ("hello", "en")]
        for word, lang in cases:
            with self.subTest(word=word):
                own = RU if lang == "ru" else US
                strokes = own.strokes(word + " ")
                wrong = "en" if lang == "ru" else "ru"
                results = [model.decide(strokes[:n], wrong)[0] for n in range(1, len(strokes) + 1)]
                self.assertIn(lang, results)

    def test_Pair_ShortWordIsMadeAmbiguous(self):
        # "b" is a name in code; in the Russian layout the same key is the word "и".
        strokes = US.strokes("b ")
        self.assertIn("b", self.lists["en-ru.w.i"])
        self.assertEqual(model_of(self.lists).decide(strokes, "en")[0], AMBIGUOUS)
        bare = derive.derive_pair(english(), russian(), derive.PairOptions(pad_max_letters=0, pad_plausible_letters=0))
        self.assertEqual(model_of(bare).decide(strokes, "en")[0], "ru")

    def test_Pair_TrimTrapOfSeparatorKeysIsClosed(self):
        # "реж" types "ht;" in the US layout, which the engine trims to the completed word "ht".
        self.assertIn("реж", self.lists["ru-en.m.i"])
        self.assertEqual(model_of(self.lists).type_word("режим", "ru")[0], None)
        trapped = without(self.lists, "ru-en.m.i", "реж")
        self.assertEqual(model_of(trapped).type_word("режим", "ru"), ("en", "реж"))

    def test_Pair_TrimTrapOfAWordIsClosedWhenCompleted(self):
        # "аж" types "f;", trimmed to "f", which the padding made an English entry.
        self.assertIn("аж", self.lists["ru-en.w.i"])
        self.assertEqual(model_of(self.lists).type_word("аж", "ru")[0], None)

    def test_Pair_TrimTrapInCapitals(self):
        # "РЕЖ" types "HT:"; here "HT" is only an abbreviation, found through the capitals' lists.
        en = english(words=[w for w in EN_WORDS if w != "ht"] + ["HT"])
        lists = derive.derive_pair(en, russian(), derive.PairOptions())
        self.assertIn("ht", lists["en-ru.w.u"])
        self.assertEqual(model_of(lists).type_word("РЕЖИМ", "ru")[0], None)
        self.assertEqual(model_of(lists).type_word("режим", "ru")[0], None)
        self.assertIn("реж", lists["ru-en.m.u"])
        trapped = without(lists, "ru-en.m.u", "реж")
        self.assertEqual(model_of(trapped).type_word("РЕЖИМ", "ru"), ("en", "РЕЖ"))

    def test_Pair_TrimFixSparesCommonEnglishBeginnings(self):
        # "шэ" would trap as "i'", but an entry for it would turn "i'll" into Russian.
        self.assertNotIn("шэ", self.lists["ru-en.m.i"])
        self.assertEqual(model_of(self.lists).type_word("i'll", "en")[0], None)
        forced = {k: set(v) for k, v in self.lists.items()}
        forced["ru-en.m.i"].add("шэ")
        self.assertEqual(model_of(forced).type_word("i'll", "en")[0], "ru")

    def test_Pair_RussianInitialsStayAmbiguous(self):
        # The US layout types ru "." as "/", a hard separator: en sees only "f", which the padding of
        # "а" made an English word, and would convert "И.А." and "И.Брюсов" (at "И.Б" en has "B/<").
        lists = derive.derive_pair(english(), russian(RU_WORDS + ["брюсов"]), derive.PairOptions())
        model = model_of(lists)
        self.assertIn("f", lists["en-ru.w.i"])
        for text in ("И.А.", "В.И.", "К.И.А.", "И.Брюсов", "А.И.Брюсов", "К.Иэнсен"):
            with self.subTest(text=text):
                self.assertIsNone(model.type_word(text, "ru")[0])
        self.assertIn("и.а", lists["ru-en.w.u"])
        self.assertIn("и.б", lists["ru-en.m.i"])
        self.assertEqual(model_of(without(lists, "ru-en.w.u", "и.а")).type_word("И.А.", "ru")[0], "en")
        self.assertEqual(model_of(without(lists, "ru-en.m.i", "и.б")).type_word("И.Брюсов", "ru")[0], "en")
        self.assertEqual(model_of(without(lists, "ru-en.m.i", "к.иэ")).type_word("К.Иэнсен", "ru")[0], "en")
        # Only runs the other side answers for: "Е." is no English word.
        self.assertNotIn("а.е", lists["ru-en.w.u"])

    def test_Pair_ShortEnglishWordAfterALetterTypedAsASeparatorStaysAmbiguous(self):
        # "Г-жа": the engine looks up en ";f" as "f", which the padding of "а" made English.
        lists = derive.derive_pair(english(), russian(), derive.PairOptions())
        self.assertIn("жа", lists["ru-en.w.i"])
        self.assertIsNone(model_of(lists).type_word("г-жа", "ru")[0])
        self.assertEqual(model_of(without(lists, "ru-en.w.i", "жа")).type_word("г-жа", "ru")[0], "en")

    def test_Pair_DottedAbbreviationsOfTheDataStayAmbiguous(self):
        ru = derive.Language("ru", RU, derive.LanguageRules("абвгдеёжзийклмнопрстуфхцчшщъыьэюя", 11, 2, ["к"]),
                             RU_WORDS, RU_WORDS, dotted=["т.к."])
        lists = derive.derive_pair(english(), ru, derive.PairOptions())
        self.assertIn("т.к", lists["ru-en.w.i"])
        self.assertIsNone(model_of(lists).type_word("т.к.", "ru")[0])
        self.assertEqual(model_of(without(lists, "ru-en.w.i", "т.к")).type_word("т.к.", "ru")[0], "en")

    def test_Pair_TrapEntryOfAShortWordDoesNotConvertEnglishAbbreviations(self):
        # "фю" of "фюзеляж" is en "a." ("a" completed), so it became a Russian partial entry; at the
        # next key of "a.m." it would decide for Russian unless English answers there too.
        lists = derive.derive_pair(english(), russian(RU_WORDS + ["фюзеляж"]), derive.PairOptions())
        self.assertIn("фю", lists["ru-en.m.i"])
        self.assertIn("a.", lists["en-ru.m.i"])
        model = model_of(lists)
        for text in ("a.m.", "A.M.", "a.s."):
            with self.subTest(text=text):
                self.assertIsNone(model.type_word(text, "en")[0])
        self.assertEqual(model_of(without(lists, "en-ru.m.i", "a.")).type_word("a.m.", "en")[0], "ru")
        self.assertIsNone(model.type_word("фюзеляж", "ru")[0])
        # Typed in the wrong layout it still converts.
        strokes = RU.strokes("фюзеляж ")
        self.assertIn("ru", [model.decide(strokes[:n], "en")[0] for n in range(1, len(strokes) + 1)])

    def test_Pair_QuotedWordsOfTheOtherLanguageAreNoDecisiveBeginnings(self):
        # "эруди" types "'helb" in the US layout; the engine drops the "'", so the quoted English
        # "'Hello'" shows en "hel", ru "эруд": "эруд" may not decide for Russian.
        en = english(words=EN_WORDS + ["helm"])
        mapper = FormMapper(RU, US)
        prefixes = derive.decisive_prefixes(["эрудиция"], mapper.lower_form, en, 4)
        self.assertNotIn("эруд", prefixes)
        self.assertTrue(all(len(p) > 4 for p in prefixes))
        # "э" types "'", which the engine drops in en: "nj" of "это" is no beginning of the English "njord".
        ru = russian(RU_WORDS + ["этот", "это"])
        back = FormMapper(US, RU)
        self.assertEqual(derive.decisive_prefixes(["njordx"], back.lower_form, ru, 2), {"nj"})
        self.assertNotIn("nj", derive.decisive_prefixes(["njordx"], back.lower_form, ru, 2, leads=["э"]))

    def test_Pair_EveryElementIsWritable(self):
        self.assertEqual(len(self.lists), 8)
        for name, words in self.lists.items():
            with self.subTest(name=name):
                dbfile.decode_element(dbfile.encode_element(words))
                if ".w." in name:
                    self.assertTrue(all(is_storable_key(w) for w in words))


if __name__ == "__main__":
    unittest.main()
