"""What the typing engine does to a word before it looks it up, and keyboard key tables.

The separator sets, the tail trimming and the case class must match the engine exactly: a list entry
the engine can never produce is dead weight, and a filter that trims differently from the engine
lets false conversions through.
"""

import json

# Hard separators always end a word; soft ones only at its tail, because the same keys type letters
# in other layouts.
HARD_SEPARATORS = frozenset(
    [chr(c) for c in range(0x09, 0x0E)]
    + [" "]
    + [chr(c) for c in range(0x23, 0x27)]
    + [chr(c) for c in range(0x28, 0x2C)]
    + ["-", "/", "=", "@", "\\", "^", "|"]
)
SOFT_SEPARATORS = frozenset(["!", '"', "'", ",", ".", ":", ";", "<", ">", "?", "`", "{", "}", "~"])
SEPARATORS = HARD_SEPARATORS | SOFT_SEPARATORS

# Stands for a key that the other layout types nothing with; no list word ever contains it.
NO_CHAR = "\uffff"


def trim_word_tail(piece):
    """Returns (trimmed piece, completed) as the engine trims the text typed so far."""
    if not piece:
        return piece, False
    end = len(piece)
    while end and piece[end - 1] in SEPARATORS:
        end -= 1
    completed = end < len(piece)
    piece = piece[:end]
    if not piece:
        return piece, True
    for pos in range(len(piece) - 1, -1, -1):
        if piece[pos] in HARD_SEPARATORS:
            piece = piece[pos + 1:]
            break
    return piece, completed


def trim_word_head(piece):
    """Drops what precedes the piece's first letter, as the engine does before each lookup."""
    start = 0
    while start < len(piece) and not piece[start].isalpha():
        start += 1
    return piece[start:]


def trim_word(piece):
    """Returns (looked-up piece, completed): the engine's tail trimming, then its head trimming."""
    piece, completed = trim_word_tail(piece)
    return trim_word_head(piece), completed


def is_all_upper_case(text):
    """Case class 1: at least two characters, the first upper case, none of the others lower case."""
    if len(text) < 2 or not text[0].isupper():
        return False
    return not any(ch.islower() for ch in text[1:])


def is_storable_key(word):
    """True for a lower-case text that the engine can look up after trimming."""
    if not word or word != word.lower() or NO_CHAR in word or not word[0].isalpha():
        return False
    if word[-1] in SEPARATORS:
        return False
    return not any(ch in HARD_SEPARATORS for ch in word)


class KeyLayout:
    """The characters one keyboard layout types on each key, without and with Shift.

    Keys are named by their virtual-key names (A-Z, 0-9, OEM_1 ...), the engine's stroke identity, so
    that two layouts' tables line up key by key.
    """

    def __init__(self, name, keys):
        self.name = name
        self.by_stroke = {}
        self.by_char = {}
        for shift in (0, 1):
            for vk, chars in keys.items():
                if not isinstance(chars, str) or not 1 <= len(chars) <= 2:
                    raise ValueError("layout %s: key %s must give one or two characters" % (name, vk))
                if shift < len(chars):
                    ch = chars[shift]
                    self.by_stroke[(vk, shift)] = ch
                    # The unshifted stroke wins: lower-case words are typed without Shift.
                    self.by_char.setdefault(ch, (vk, shift))
        self.typeable = frozenset(ch.lower() for ch in self.by_char)

    @classmethod
    def from_file(cls, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        return cls(data["name"], data["keys"])

    def strokes(self, text):
        """The strokes that type text, or None when a character has no key."""
        try:
            return [self.by_char[ch] for ch in text]
        except KeyError:
            return None

    def text(self, strokes):
        return "".join(self.by_stroke.get(stroke, NO_CHAR) for stroke in strokes)

    def table_to(self, other):
        """A str.translate table that retypes this layout's characters with the other layout."""
        table = _StrictTable()
        for ch, stroke in self.by_char.items():
            table[ord(ch)] = other.by_stroke.get(stroke, NO_CHAR)
        return table


class _StrictTable(dict):
    # A character without a key must not slip through str.translate unchanged.
    def __missing__(self, key):
        return NO_CHAR


class FormMapper:
    """Retypes words of language A with layout B, the way a user in the wrong layout produces them."""

    def __init__(self, src, dst):
        self._table = src.table_to(dst)

    def lower_form(self, word):
        """B-text of a lower-case word typed without Shift (the engine lower-cases it anyway)."""
        return word.translate(self._table)

    def capital_form(self, word):
        """B-text, lower-cased as the engine does, of a word typed in capitals."""
        return word.upper().translate(self._table).lower()
