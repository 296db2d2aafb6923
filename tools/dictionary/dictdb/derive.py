"""The word lists of a language pair, derived from the two languages' lexicons and key tables.

Element A-B.x.y holds words of language A in A's characters; a hit tells the engine "this is A".
B matters only for filtering: an entry is worth keeping when a user typing B text with the wrong
layout cannot produce it by accident. Every step below is generic; a pair is described by data.
"""

import bisect
import collections
import re

from .layout import (FormMapper, NO_CHAR, SEPARATORS, HARD_SEPARATORS, is_all_upper_case, is_storable_key,
                     trim_word, trim_word_head)

MAX_WORD_BYTES = 255


def element_name(a, b, whole, kind):
    return "%s-%s.%s.%s" % (a, b, "w" if whole else "m", kind)


class LanguageRules:
    """Which entries of the sources a language's lists keep."""

    def __init__(self, alphabet, max_letters=None, short_max_letters=0, short_words=(), drop=()):
        self.alphabet = frozenset(alphabet)
        self.max_letters = max_letters
        self.short_max_letters = short_max_letters
        self.short_words = frozenset(short_words)
        self.drop = [re.compile(p) for p in drop]

    def matcher(self, typeable):
        """A test for lower-case entries: only letters of the alphabet that the layout types, a letter
        first and no separator at the end (the engine trims both ends), not too long for a length
        byte, not dropped."""
        chars = sorted((self.alphabet & typeable) - HARD_SEPARATORS)
        if not chars:
            return lambda low: False
        whole = re.compile("[%s]+" % "".join(re.escape(ch) for ch in chars))
        drop = self.drop

        def keeps(low):
            return (whole.fullmatch(low) is not None and low[0].isalpha() and low[-1] not in SEPARATORS
                    and len(low.encode("utf-8")) <= MAX_WORD_BYTES
                    and not any(p.search(low) for p in drop))
        return keeps


class Language:
    """One language's list words and the lexicon its partner filters against."""

    def __init__(self, code, layout, rules, entries, lexicon, common=None, plausible_min_count=2,
                 capital_entries=(), dotted=()):
        self.code = code
        # Abbreviations written with full stops ("т.е"), stored without the last one.
        self.dotted = sorted({w.lower().rstrip(".") for w in dotted})
        self.layout = layout
        self.alphabet = rules.alphabet
        keeps = rules.matcher(layout.typeable)
        i_all, u_all = set(), set()
        for entry in set(entries):
            low = entry.lower()
            if not keeps(low):
                continue
            if is_all_upper_case(entry):
                u_all.add(low)
            elif len(low) > rules.short_max_letters or low in rules.short_words:
                i_all.add(low)
        # Sources such as abbreviation lists give words in capitals only; their other entries ("Mr",
        # "etc") are not taken.
        for entry in set(capital_entries):
            low = entry.lower()
            if is_all_upper_case(entry) and keeps(low):
                u_all.add(low)
        # Words in capitals that are also ordinary words need no second entry: capitals look in "i" first.
        u_all -= i_all
        self.i_all = i_all
        cap = rules.max_letters
        self.i = i_all if cap is None else {w for w in i_all if len(w) <= cap}
        self.u = u_all if cap is None else {w for w in u_all if len(w) <= cap}
        self.lexicon = {w.lower() for w in set(lexicon)} | i_all | u_all
        self.lexicon_sorted = sorted(self.lexicon)
        if common is None:
            self.common_sorted = self.lexicon_sorted
        else:
            # The same entries as the lists keep: "r's" is no common beginning of an English word.
            self.common_sorted = sorted({low for low in (w.lower() for w in set(common)) if keeps(low)})
        self.plausible_min_count = plausible_min_count
        self.trigrams = collections.Counter(
            m[j:j + 3] for w in self.lexicon for m in ("^" + w + "$",) for j in range(len(m) - 2))

    def is_plausible(self, text, at_end):
        """True when every trigram of text (with a start marker) is common in this language."""
        marked = "^" + text + ("$" if at_end else "")
        counts, need = self.trigrams, self.plausible_min_count
        return all(counts[marked[j:j + 3]] >= need for j in range(len(marked) - 2))

    def implausible_from(self, text):
        """The shortest prefix length of text from which on it is no longer plausible, or None."""
        marked = "^" + text
        counts, need = self.trigrams, self.plausible_min_count
        for j in range(len(marked) - 2):
            if counts[marked[j:j + 3]] < need:
                return j + 2
        return None

    def common_prefix_length(self, text):
        """The length of the longest prefix of text that begins some lexicon word."""
        return _longest_prefix_in(self.lexicon_sorted, text)

    def begins_common_word(self, text):
        return _longest_prefix_in(self.common_sorted, text) == len(text)


def _longest_prefix_in(sorted_words, text):
    pos = bisect.bisect_left(sorted_words, text)
    best = 0
    # The words sharing the longest prefix with text sort right beside it.
    for idx in (pos - 1, pos):
        if 0 <= idx < len(sorted_words):
            other = sorted_words[idx]
            n = min(len(other), len(text))
            k = 0
            while k < n and other[k] == text[k]:
                k += 1
            best = max(best, k)
    return best


def _after_last_hard(text):
    for pos in range(len(text) - 1, -1, -1):
        if text[pos] in HARD_SEPARATORS:
            return text[pos + 1:]
    return text


def decisive_prefixes(words, form_of, other, min_letters, leads=()):
    """For each word, its shortest prefix (at least min_letters, shorter than the word) whose retyped
    form neither begins a word of the other language nor looks like one.

    The engine drops what precedes a word's first letter, so the same prefix is also seen in the other
    language's text after punctuation (the form without its leading non-letters: "'hel" of "эруд" is
    the "hel" of a quoted "Hello") and after one of leads, the other language's letters whose keys type
    no letter here ("э" before the form: the "'" of "'nj" is trimmed away, "nj" stays)."""
    out = set()
    for word in words:
        if len(word) <= min_letters:
            continue
        form = form_of(word)
        skip = 0
        while skip < len(form) and not form[skip].isalpha():
            skip += 1
        # (text of the other language, letters of it that come before the prefix's form)
        variants = [(form, 0)]
        if skip:
            variants.append((form[skip:], -skip))
        variants += [(lead + form, 1) for lead in leads]
        length = min_letters
        for text, before in variants:
            if not text:
                continue
            length = max(length, other.common_prefix_length(text) + 1 - before)
            implausible = other.implausible_from(text)
            if implausible is None:
                length = len(word)
                break
            length = max(length, implausible - before)
        if length < len(word):
            out.add(word[:length])
    return out


class PairOptions:
    def __init__(self, prefix_min_letters=4, pad_max_letters=2, pad_plausible_letters=3):
        self.prefix_min_letters = prefix_min_letters
        self.pad_max_letters = pad_max_letters
        self.pad_plausible_letters = pad_plausible_letters


def derive_pair(first, second, options):
    """The eight elements of the pairs (first, second) and (second, first), as {name: set of words}."""
    langs = ((first, second), (second, first))
    lists = {}
    mappers = {a.code: FormMapper(a.layout, b.layout) for a, b in langs}
    letters_of = {a.code: a.alphabet & a.layout.typeable for a in (first, second)}
    for a, b in langs:
        mapper = mappers[a.code]
        leads = sorted(c for c in letters_of[b.code] if not mappers[b.code].lower_form(c).isalpha())
        lists[element_name(a.code, b.code, True, "i")] = set(a.i)
        lists[element_name(a.code, b.code, True, "u")] = set(a.u)
        lists[element_name(a.code, b.code, False, "i")] = decisive_prefixes(
            a.i_all, mapper.lower_form, b, options.prefix_min_letters, leads)
        lists[element_name(a.code, b.code, False, "u")] = decisive_prefixes(
            a.u, mapper.capital_form, b, options.prefix_min_letters, leads)

    # Both ways of typing a word: without Shift, looked up in the "i" lists, and in capitals, looked up
    # in "i" and then "u".
    cases = (("i", "lower_form", ("i",)), ("u", "capital_form", ("i", "u")))

    # Short words: make their retyped forms known to the other language too, so that they come out
    # ambiguous and wait for the next word instead of converting alone (variables in code, "a", "b").
    for a, b in langs:
        for kind, form_name, _ in cases:
            target = lists[element_name(b.code, a.code, True, kind)]
            form_of = getattr(mappers[a.code], form_name)
            for word in (a.i if kind == "i" else a.u):
                n = len(word)
                if n > options.pad_plausible_letters:
                    continue
                form = form_of(word)
                if n > options.pad_max_letters and not b.is_plausible(form, True):
                    continue
                trimmed, completed = trim_word(form)
                if trimmed == form and not completed and is_storable_key(form):
                    target.add(form)

    # Keys that type a letter in A and a separator in B end B's word early: B sees a completed short
    # word while A's word goes on (ru "реж" of "режим" in capitals is en "HT:", trimmed to "HT"). Such
    # a prefix is put into A's partial list so that A answers too and the decision stays ambiguous.
    dotted_answers = collections.defaultdict(set)
    for a, b in langs:
        letters = letters_of[a.code]
        for kind, form_name, kinds in cases:
            form_of = getattr(mappers[a.code], form_name)
            trap_chars = {ch for ch in letters if form_of(ch) in SEPARATORS}
            if not trap_chars:
                continue
            b_whole = set().union(*(lists[element_name(b.code, a.code, True, k)] for k in kinds))
            b_part = set().union(*(lists[element_name(b.code, a.code, False, k)] for k in kinds))
            a_parts = [lists[element_name(a.code, b.code, False, k)] for k in kinds]
            a_part = lists[element_name(a.code, b.code, False, kind)]
            a_whole_i = lists[element_name(a.code, b.code, True, "i")]
            a_whole = lists[element_name(a.code, b.code, True, kind)]
            answers = dotted_answers[element_name(b.code, a.code, False, kind)]
            for word in a.lexicon:
                if not any(ch in trap_chars for ch in word) or any(ch not in letters for ch in word):
                    continue
                for pos, ch in enumerate(word):
                    if ch not in trap_chars:
                        continue
                    q = word[:pos + 1]
                    if any(q in p or q[:-1] in p for p in a_parts):
                        continue
                    raw = form_of(q)
                    piece, completed = trim_word(raw)
                    if not completed or not piece:
                        continue
                    if piece not in b_whole and not (len(piece) > 1 and piece[:-1] in b_part):
                        continue
                    if b.begins_common_word(raw):
                        continue
                    a_part.add(q)
                    if q in a.lexicon and q not in a_whole_i and is_storable_key(q):
                        a_whole.add(q)
                    # The entry decides for A at the next key, whatever it is; B's text then begins
                    # with raw. Where that is a short word and a full stop, B answers too ("фю" is en
                    # "a.": "a.m.", "e.g." and "c.55" stay English instead of converting at their
                    # third key).
                    view = trim_word_head(_after_last_hard(raw))
                    if 1 < len(view) <= options.pad_max_letters and view[-1] == "." and NO_CHAR not in view:
                        answers.add(view)

    for name, words in dotted_answers.items():
        lists[name].update(words)

    # Initials ("А.С.", "И.Бродский"): where A's full stop is a hard separator in B, B sees only the
    # last initial, a one-letter word that the padding made known to it, and would convert the
    # initials with the surname glued to them. A knows the runs of two or three initials for which B
    # answers: completed ("А.С.") in its whole list for capitals, while typed ("И.Б", whose B text
    # ends in separators) in its partial list, where it also decides for A at the next key ("Ф.Бэ").
    for a, b in langs:
        mapper = mappers[a.code]
        if "." not in a.layout.by_char or mapper.lower_form(".") not in HARD_SEPARATORS:
            continue
        b_whole = set().union(*(lists[element_name(b.code, a.code, True, k)] for k in ("i", "u")))
        whole_u = lists[element_name(a.code, b.code, True, "u")]
        part_i = lists[element_name(a.code, b.code, False, "i")]
        letters = sorted(c for c in letters_of[a.code] if c.isalpha())
        runs = [x + "." + y for x in letters for y in letters]
        runs += [run + "." + z for run in runs for z in letters]
        # A surname glued to an initial whose second letter B types as a separator ("К.Сэндберг",
        # en "R/C'") gives B the initial alone as well.
        trap_chars = [c for c in letters if mapper.lower_form(c) in SEPARATORS]
        for run in runs:
            capitals = mapper.capital_form(run)
            cases_of_run = [(capitals + mapper.lower_form("."), run, whole_u), (capitals, run, part_i)]
            if len(run) == 3:
                cases_of_run += [(capitals + mapper.lower_form(t), run + t, part_i) for t in trap_chars]
            for typed, entry, target in cases_of_run:
                piece, completed = trim_word(typed)
                if completed and piece in b_whole:
                    target.add(entry)
    # The engine drops what precedes a word's first letter, so B's short words show also in A's text
    # after a letter that B types as a separator ("Г-жа" is en ";f", looked up as "f"): A knows such
    # pieces, so that they stay ambiguous.
    for a, b in langs:
        mapper = mappers[a.code]
        to_a = mappers[b.code]
        leads = [c for c in letters_of[a.code] if c.isalpha() and not mapper.lower_form(c).isalpha()]
        whole_i = lists[element_name(a.code, b.code, True, "i")]
        for word in lists[element_name(b.code, a.code, True, "i")]:
            if len(word) > options.pad_max_letters:
                continue
            form = to_a.lower_form(word)
            for lead in leads:
                if is_storable_key(lead + form) and lead + form not in a.lexicon:
                    whole_i.add(lead + form)

    for a, b in langs:
        mapper = mappers[a.code]
        if "." not in a.layout.by_char or mapper.lower_form(".") not in HARD_SEPARATORS:
            continue
        letters = letters_of[a.code]
        # Dotted abbreviations typed in lower case ("т.к."), from the language's data.
        whole_i = lists[element_name(a.code, b.code, True, "i")]
        for word in a.dotted:
            if is_storable_key(word) and all(ch in letters or ch == "." for ch in word):
                whole_i.add(word)

    for name, words in lists.items():
        whole = ".w." in name
        for w in words:
            if whole and not is_storable_key(w) or any(ch in HARD_SEPARATORS for ch in w):
                raise AssertionError("%s: %r can never be looked up" % (name, w))
    return lists
