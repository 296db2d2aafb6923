"""A model of the typing engine's layout decision over built lists, to test what the lists make it do.

It replays key strokes under every layout, trims and lower-cases the text and looks it up in whole
and partial lists exactly as the engine does; excluded words and the focused-field probe are left out.
"""

from dictdb.layout import NO_CHAR, is_all_upper_case, trim_word

KEEP, AMBIGUOUS = 0, -1


class EngineModel:
    def __init__(self, layouts, lists):
        """layouts: [(code, KeyLayout)] in installed order; lists: {element name: set of words}."""
        self.layouts = layouts
        self.lists = lists

    def is_exist(self, code, word, kind, whole):
        if not word:
            return False
        for other, _ in self.layouts:
            if other != code:
                name = "%s-%s.%s.%s" % (code, other, "w" if whole else "m", kind)
                if word in self.lists.get(name, ()):
                    return True
        return False

    def decide(self, strokes, current):
        """Returns (result, completed): KEEP, AMBIGUOUS or the code of the layout to switch to."""
        whole = finished = partial = KEEP

        def merge(var, code):
            return code if var == KEEP else AMBIGUOUS

        for code, layout in self.layouts:
            text = layout.text(strokes).replace(NO_CHAR, "")
            if not text:
                continue
            piece, completed = trim_word(text)
            kinds = ("i", "u") if is_all_upper_case(piece) else ("i",)
            piece = piece.lower()
            matched = False
            for kind in kinds:
                if completed and self.is_exist(code, piece, kind, True):
                    matched = True
                    break
                if piece:
                    if self.is_exist(code, piece[:-1], kind, False):
                        matched = True
                        break
                    if not completed and self.is_exist(code, piece, kind, False):
                        partial = merge(partial, code)
                        break
            if matched:
                if completed:
                    finished = merge(finished, code)
                else:
                    whole = merge(whole, code)
        completed_flag = False
        if finished != KEEP:
            if whole != KEEP:
                whole = AMBIGUOUS
            else:
                completed_flag = True
                whole = AMBIGUOUS if partial != KEEP else finished
        if partial != KEEP:
            if whole == KEEP:
                return KEEP, completed_flag
            whole = AMBIGUOUS
        if whole == KEEP or whole == current:
            return KEEP, completed_flag
        return whole, completed_flag

    def type_word(self, text, current):
        """Types text key by key in the current layout, then a space. Returns the first switch the
        engine would make, as (code, typed so far), or (None, text) when it keeps the word."""
        layout = dict(self.layouts)[current]
        strokes = layout.strokes(text + " ")
        if strokes is None:
            raise ValueError("%r cannot be typed in %s" % (text, current))
        for n in range(1, len(strokes) + 1):
            result, _ = self.decide(strokes[:n], current)
            if result not in (KEEP, AMBIGUOUS):
                return result, (text + " ")[:n]
        return None, text
