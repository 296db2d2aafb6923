#!/usr/bin/env python3
"""Writes the expected layout decisions over the shipped Db.Dat, from the dictionary builder's model
of the engine (tools/dictionary/tests/engine_model.py), for the engine's differential test.

    make_decision_table.py <Db.Dat> <DictionaryKey.h> <out table>

Words sampled from the whole lists, as typed, capitalised and in capitals, with a trailing "." or
space, some after an opening quote, bracket or digit, are typed under en-US and under ru-RU (their
own layout and the other), prefix by prefix.
One line per prefix: current layout code, expected result (0, -1 or a code), completed flag, then
the strokes as hexadecimal mod:vk pairs. The words themselves are not written.
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "..", "..")
sys.path.insert(0, os.path.join(root, "tools", "dictionary"))
sys.path.insert(0, os.path.join(root, "src", "engine"))
from dictdb import dbfile  # noqa: E402
from dictdb.layout import KeyLayout  # noqa: E402
from tests.engine_model import EngineModel  # noqa: E402
from gen_fake_layouts import vk_of  # noqa: E402

SAMPLES_PER_LIST = 150


def main():
    key = dbfile.read_key(sys.argv[2])
    with open(sys.argv[1], "rb") as f:
        elements = dbfile.unpack_archive(dbfile.xor_scramble(f.read(), key))
    lists = {name: set(dbfile.decode_element(data)) for name, data in elements.items()}
    layouts_dir = os.path.join(root, "tools", "dictionary", "data", "layouts")
    layouts = [("en", KeyLayout.from_file(os.path.join(layouts_dir, "us.json"))),
               ("ru", KeyLayout.from_file(os.path.join(layouts_dir, "ru.json")))]
    model = EngineModel(layouts, lists)
    by_code = dict(layouts)

    words = []
    for name in ("en-ru.w.i", "ru-en.w.i", "en-ru.m.i", "ru-en.m.i", "en-ru.w.u", "ru-en.w.u"):
        ordered = sorted(lists.get(name, ()), key=lambda w: (len(w), w))
        step = max(1, len(ordered) // SAMPLES_PER_LIST)
        words += ordered[::step][:SAMPLES_PER_LIST]
    texts = []
    for i, w in enumerate(words):
        form = (w, w.capitalize(), w.upper())[i % 3]
        # Every fifth word after an opening quote, bracket or digit, which each layout's lookup drops.
        opening = ("", "", "", "", "\"", "", "", "", "", "'", "", "", "", "", "(", "", "", "", "", "2")[i % 20]
        texts.append(opening + form + (" ", ".", ". ")[i % 3])
    texts += ["a-b ", "\"hello ", "(test) ", "A.C. ", "e.g. ", "a.m. ", "B.C. ", "А.С. ", "И.А. ", "\"Я ", "\"He "]

    lines = []
    for text in texts:
        for code, layout in layouts:
            # The same keys typed under either layout: the word in its own layout and in the other.
            for typing_code in ("en", "ru"):
                strokes = by_code[typing_code].strokes(text)
                if strokes is None:
                    continue
                for n in range(1, len(strokes) + 1):
                    result, completed = model.decide(strokes[:n], code)
                    keys = " ".join("%02X:%02X" % (4 if shift else 0, vk_of(vk)) for vk, shift in strokes[:n])
                    lines.append("%s %s %d %s" % (code, result, 1 if completed else 0, keys))
    with open(sys.argv[3], "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
